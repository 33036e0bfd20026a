#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The one conversion between the system's 8-bit texts and wide text. Valid UTF-8 becomes the
// characters it encodes; every other byte B becomes the lone low surrogate U+DC00 + B, which no
// typed or pasted text holds, and turns back into B. A byte-order mark is an ordinary character.
QString FromAnsi(QByteArrayView bytes);

// Characters go out as UTF-8, and each stand-in of FromAnsi as its own byte again.
QByteArray ToAnsi(QStringView text);

} // namespace platform
