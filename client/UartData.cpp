/*
 * Turns a packed UART number into list indexes and display text, and indexes back into the number.
 * Decoding and encoding share one table of shifts and masks; that table and the item lists must
 * both follow the order of UartParam.
 */
#include "UartData.h"

namespace {

struct FieldLayout {
    int shift;
    int mask;
};

// Flow control sits above stop bits in the packing, though the text names it last.
constexpr std::array<FieldLayout, UartParamCount> layouts{{
    {11, 31}, // baud rate
    {8, 7},   // data bits
    {5, 7},   // parity
    {0, 3},   // stop bits
    {2, 7},   // flow control
}};

} // namespace

const QStringList& UartItems(UartParam param)
{
    static const std::array<QStringList, UartParamCount> items{{
        {"921600", "115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200"},
        {"5", "6", "7", "8"},
        {"Odd", "Even", "None"},
        {"1", "1.5", "2"},
        {"Xon/Xoff", "Hardware", "None"},
    }};
    return items[param];
}

int UartField(qint32 value, UartParam param)
{
    const FieldLayout& f = layouts[param];
    // The unsigned cast makes a negative value shift in zeros. For 2888 the baud rate is 2888 >>
    // 11 = 1 and the data bits are (2888 >> 8) & 7 = 3.
    return static_cast<int>((static_cast<quint32>(value) >> f.shift) & static_cast<quint32>(f.mask));
}

UartIndexes UartIndexesOf(qint32 value)
{
    UartIndexes indexes{};
    for (int p = 0; p < UartParamCount; ++p) {
        const auto param = static_cast<UartParam>(p);
        const int field = UartField(value, param);
        // A field can hold more than its list: baud numbers 9 to 31 fit five bits but not nine
        // items, so they become -1.
        indexes[p] = field < UartItems(param).size() ? field : -1;
    }
    return indexes;
}

qint32 EncodeUartIndexes(const UartIndexes& indexes)
{
    // Indexes 1, 3, 2, 0, 2 give 2048 + 768 + 64 + 0 + 8 = 2888.
    qint32 value = 0;
    for (int p = 0; p < UartParamCount; ++p)
        value += indexes[p] * (1 << layouts[p].shift);
    return value;
}

QString JoinUartTexts(const std::array<QString, UartParamCount>& texts)
{
    return QStringList(texts.begin(), texts.end()).join('-');
}

QString UartTextOf(const UartIndexes& indexes)
{
    std::array<QString, UartParamCount> texts;
    // value() answers -1 with an empty string; the separators stay, so five of them give "----".
    for (int p = 0; p < UartParamCount; ++p)
        texts[p] = UartItems(static_cast<UartParam>(p)).value(indexes[p]);
    return JoinUartTexts(texts);
}
