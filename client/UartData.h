#pragma once

#include <QString>
#include <QStringList>

#include <array>

// The second UART's setting: what the operator sees, and what goes to the module.
struct TUartData {
    QString Text;
    qint32 Value = 0;
};

// The five parameters in the order of the display text.
enum UartParam { upBaudrate, upDatabits, upParity, upStopbits, upFlowCtrl, UartParamCount };

// One list index per parameter, indexed by UartParam; -1 stands for no selection.
using UartIndexes = std::array<int, UartParamCount>;

// The items of a parameter's list, index 0 first.
const QStringList& UartItems(UartParam param);

// The parameter's number as packed in bits 0-15 of `value`, whether or not its list holds it.
int UartField(qint32 value, UartParam param);

// The list index of every parameter of `value`; -1 where the number lies beyond the list.
UartIndexes UartIndexesOf(qint32 value);

// The weighted sum of the indexes; each must lie within its parameter's bits, or it spills over
// into the neighbouring field.
qint32 EncodeUartIndexes(const UartIndexes& indexes);

// The texts of the five parameters, in display order, joined by "-".
QString JoinUartTexts(const std::array<QString, UartParamCount>& texts);

// The display text of the items at `indexes`; empty parts where an index is -1.
QString UartTextOf(const UartIndexes& indexes);
