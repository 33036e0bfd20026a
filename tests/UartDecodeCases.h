/*
 * Supplies one table of packed UART values with the text and list indexes each must decode to,
 * including fields that run past their list.
 */
#pragma once

#include "client/UartData.h"

#include <vector>

struct UartDecodeCase {
    qint32 value;
    QString text;
    UartIndexes indexes; // -1: the list is left without a selection
};

inline const std::vector<UartDecodeCase>& uartDecodeCases()
{
    // Stop bits come before flow control in the indexes but sit lowest in the value: 2888 = 1 *
    // 2048 + 3 * 256 + 2 * 32 + 2 * 4 + 0 gives {1, 3, 2, 0, 2}.
    static const std::vector<UartDecodeCase> cases{
        {0, "921600-5-Odd-1-Xon/Xoff", {0, 0, 0, 0, 0}},
        {1, "921600-5-Odd-1.5-Xon/Xoff", {0, 0, 0, 1, 0}},
        {3, "921600-5-Odd--Xon/Xoff", {0, 0, 0, -1, 0}},
        {4, "921600-5-Odd-1-Hardware", {0, 0, 0, 0, 1}},
        {2888, "115200-8-None-1-None", {1, 3, 2, 0, 2}},
        {8 * 2048 + 3 * 256 + 2 * 32 + 2 * 4 + 2, "1200-8-None-2-None", {8, 3, 2, 2, 2}},
        {2888 - 1 * 2048 + 9 * 2048, "-8-None-1-None", {-1, 3, 2, 0, 2}},
        {65535, "----", {-1, -1, -1, -1, -1}},
        {-1, "----", {-1, -1, -1, -1, -1}},
        {2888 | 0x10000, "115200-8-None-1-None", {1, 3, 2, 0, 2}},
    };
    return cases;
}
