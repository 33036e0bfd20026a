/*
 * Parses small delimited texts and asks a Yes/No question. Key look-ups take byte strings but
 * split and trim them as decoded text, then encode the value again. The integer look-up builds on
 * the textual one and turns a missing or malformed value into 0. No state is kept between calls.
 */
#include "RylBase.h"

#include "platform/AnsiText.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QWidget>

#include <optional>

namespace {

// Takes in the space and the control characters below it, so tabs and line ends go too; a no-break
// space (160) stays.
bool isTrimmed(QChar c)
{
    return c.unicode() <= 32;
}

// The result is a view into the caller's characters and is valid only as long as they are.
QStringView trimControls(QStringView s)
{
    while (!s.isEmpty() && isTrimmed(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && isTrimmed(s.back()))
        s.chop(1);
    return s;
}

// Bytes outside a-z, such as those of multi-byte characters, pass unchanged, so no locale plays a
// part.
QByteArray asciiUpper(QByteArray bytes)
{
    for (char& c : bytes) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return bytes;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One optional sign, then decimal digits in the 32-bit range or a hexadecimal pattern of at most
// 32 significant bits (read as two's complement); anything else is no number.
std::optional<std::int32_t> parseInteger(QByteArrayView s)
{
    bool negative = false;
    // The sign comes before the prefix: "-$10" gives -16, while "$-10" fails because '-' is no
    // digit.
    if (!s.isEmpty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s = s.sliced(1);
    }

    bool hex = false;
    if (s.startsWith("0x") || s.startsWith("0X")) {
        hex = true;
        s = s.sliced(2);
    } else if (s.startsWith('$') || s.startsWith('x') || s.startsWith('X')) {
        hex = true;
        s = s.sliced(1);
    }
    if (s.isEmpty())
        return std::nullopt;

    if (hex) {
        std::uint32_t pattern = 0;
        for (char c : s) {
            const int d = hexDigit(c);
            // The top four bits must be free before the shift, so leading zeros do no harm:
            // "$0FFFFFFFF" passes, "$100000000" fails at its last digit.
            if (d < 0 || (pattern >> 28) != 0)
                return std::nullopt;
            pattern = (pattern << 4) | static_cast<std::uint32_t>(d);
        }
        // Negation wraps in unsigned arithmetic: "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1.
        return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    }

    std::int64_t magnitude = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the input is.
        // 2147483648 itself passes here because it is valid behind a minus sign.
        if (magnitude > 2147483648LL)
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

QString SplitHead(QString& text, const QString& delimiter)
{
    const qsizetype at = text.indexOf(delimiter, 0, Qt::CaseSensitive);
    // An empty delimiter would match at 0 and cut nothing off; treated as absent, it lets a loop
    // that runs until `text` is empty come to its end.
    if (at < 0 || delimiter.isEmpty()) {
        QString head = text;
        text.clear();
        return head;
    }
    QString head = text.left(at);
    text = text.mid(at + delimiter.size());
    return head;
}

QByteArray GetKeyValue(const QByteArray& list, const QByteArray& key, const QByteArray& separator)
{
    const QString wide = platform::FromAnsi(list);
    const QString sep = platform::FromAnsi(separator);
    if (sep.isEmpty())
        return {};
    const QByteArray wanted = asciiUpper(key);

    QStringView rest(wide);
    while (!rest.isEmpty()) {
        const qsizetype comma = rest.indexOf(u',');
        const QStringView item = comma < 0 ? rest : rest.left(comma);
        rest = comma < 0 ? QStringView() : rest.mid(comma + 1);

        // The first separator splits the item: with "=", "k=a=b" has the value "a=b".
        const qsizetype at = item.indexOf(sep);
        if (at < 0)
            continue;
        const QStringView keyPart = trimControls(item.left(at));
        if (asciiUpper(platform::ToAnsi(keyPart)) == wanted)
            return platform::ToAnsi(trimControls(item.mid(at + sep.size())));
    }
    return {};
}

std::int32_t GetKeyValueInt(const QByteArray& list, const QByteArray& key,
                            const QByteArray& separator)
{
    const QByteArray value = GetKeyValue(list, key, separator);
    if (value.isEmpty())
        return 0;
    return parseInteger(value).value_or(0);
}

bool IntToBool(std::int32_t value)
{
    return value != 0;
}

bool ConfirmBox(const QByteArray& question)
{
    using platform::MessageBox;
    QWidget* owner = QApplication::activeWindow();
    return MessageBox::show(owner, MessageBox::Kind::Question, QStringLiteral("Confirm"),
                            platform::FromAnsi(question))
           == MessageBox::Answer::Yes;
}
