/*
 * Checks that a packed UART value and its list indexes convert both ways. The shared table drives
 * decoding and, for rows with a full selection, encoding; nested loops then try every selectable
 * combination, and a value with all bits set pins each field's width.
 */
#include "UartDecodeCases.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

TEST(UartData, DecodesEachFieldIntoItsList)
{
    for (const UartDecodeCase& c : uartDecodeCases()) {
        SCOPED_TRACE(c.value);
        const UartIndexes indexes = UartIndexesOf(c.value);
        EXPECT_EQ(indexes, c.indexes);
        EXPECT_EQ(UartTextOf(indexes), c.text);
    }
}

TEST(UartData, EncodesSelectionsToTheLow16Bits)
{
    for (const UartDecodeCase& c : uartDecodeCases()) {
        // A -1 no longer tells which out-of-range number the field held, so such a row cannot be
        // encoded back to its value.
        if (std::find(c.indexes.begin(), c.indexes.end(), -1) != c.indexes.end())
            continue;
        SCOPED_TRACE(c.value);
        EXPECT_EQ(EncodeUartIndexes(c.indexes), c.value & 0xFFFF);
    }
}

TEST(UartData, EveryChoiceOfItemsSurvivesEncodingAndDecoding)
{
    UartIndexes i{};
    for (i[upBaudrate] = 0; i[upBaudrate] < UartItems(upBaudrate).size(); ++i[upBaudrate])
        for (i[upDatabits] = 0; i[upDatabits] < UartItems(upDatabits).size(); ++i[upDatabits])
            for (i[upParity] = 0; i[upParity] < UartItems(upParity).size(); ++i[upParity])
                for (i[upStopbits] = 0; i[upStopbits] < UartItems(upStopbits).size(); ++i[upStopbits])
                    for (i[upFlowCtrl] = 0; i[upFlowCtrl] < UartItems(upFlowCtrl).size(); ++i[upFlowCtrl]) {
                        const qint32 value = EncodeUartIndexes(i);
                        ASSERT_EQ(UartIndexesOf(value), i) << value;
                        // The largest choice is 8 * 2048 + 3 * 256 + 2 * 32 + 2 * 4 + 2 = 17226.
                        ASSERT_LE(value, 17226);
                    }
}

TEST(UartData, FieldsBeyondTheListsAreReadWithinTheirOwnBits)
{
    const qint32 value = -1;
    EXPECT_EQ(UartField(value, upBaudrate), 31);
    EXPECT_EQ(UartField(value, upDatabits), 7);
    EXPECT_EQ(UartField(value, upParity), 7);
    EXPECT_EQ(UartField(value, upStopbits), 3);
    EXPECT_EQ(UartField(value, upFlowCtrl), 7);
    // The full fields take 5, 3, 3, 2 and 3 bits, filling all 16 without overlap.
    EXPECT_EQ(EncodeUartIndexes({31, 7, 7, 3, 7}), 65535);
}

} // namespace
