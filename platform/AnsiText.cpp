/*
 * Converts bytes to UTF-16 text and back so that bytes which are not valid UTF-8 survive the round
 * trip. Both directions scan the input, hand whole runs of ordinary content to Qt, and treat what
 * lies between the runs one unit at a time. FromAnsi turns a stray byte into a lone low surrogate,
 * which ToAnsi recognises and writes out as that byte.
 */
#include "AnsiText.h"

#include <QStringDecoder>

namespace platform {

namespace {

constexpr char16_t kByteStandIn = 0xDC00;

bool inRange(QByteArrayView bytes, qsizetype at, unsigned low, unsigned high)
{
    // A position past the end counts as a mismatch, so a sequence cut off by the end of the input
    // is refused without reading beyond it.
    if (at >= bytes.size())
        return false;
    const auto b = static_cast<unsigned char>(bytes[at]);
    return b >= low && b <= high;
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong form, no surrogate, nothing
// above U+10FFFF), or 0 when the byte there does not begin one.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    // Only the second byte needs a range that depends on the lead: E0 80 would be overlong, ED A0
    // a surrogate, F4 90 above U+10FFFF.
    auto tail = [&](qsizetype length, unsigned low, unsigned high) -> qsizetype {
        if (!inRange(bytes, at + 1, low, high))
            return 0;
        for (qsizetype i = 2; i < length; ++i) {
            if (!inRange(bytes, at + i, 0x80, 0xBF))
                return 0;
        }
        return length;
    };
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return tail(2, 0x80, 0xBF);
    if (lead == 0xE0)
        return tail(3, 0xA0, 0xBF);
    if (lead == 0xED)
        return tail(3, 0x80, 0x9F);
    if (lead >= 0xE1 && lead <= 0xEF)
        return tail(3, 0x80, 0xBF);
    if (lead == 0xF0)
        return tail(4, 0x90, 0xBF);
    if (lead >= 0xF1 && lead <= 0xF3)
        return tail(4, 0x80, 0xBF);
    if (lead == 0xF4)
        return tail(4, 0x80, 0x8F);
    return 0;
}

bool isStandIn(QStringView text, qsizetype at)
{
    // A low surrogate after a high one is half of a real character: U+1F480 is D83D DC80, and its
    // DC80 must not become byte 0x80.
    const char16_t c = text[at].unicode();
    return c >= kByteStandIn + 0x80 && c <= kByteStandIn + 0xFF
           && (at == 0 || !text[at - 1].isHighSurrogate());
}

} // namespace

QString FromAnsi(QByteArrayView bytes)
{
    // Qt's decoder takes the valid runs; told to, it keeps a leading byte-order mark.
    QStringDecoder utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text;
    // No sequence yields more UTF-16 units than it has bytes, so this is enough.
    text.reserve(bytes.size());
    qsizetype runStart = 0;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = sequenceLength(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        // The valid run before the stray byte goes out first, to keep the order. Bytes 41 E9 42
        // give "A", U+DCE9, "B".
        text += QString(utf8.decode(bytes.sliced(runStart, at - runStart)));
        text += QChar(char16_t(kByteStandIn + static_cast<unsigned char>(bytes[at])));
        runStart = ++at;
    }
    text += QString(utf8.decode(bytes.sliced(runStart)));
    return text;
}

QByteArray ToAnsi(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (!isStandIn(text, at))
            continue;
        bytes += text.sliced(runStart, at - runStart).toUtf8();
        bytes += static_cast<char>(text[at].unicode() - kByteStandIn);
        runStart = at + 1;
    }
    bytes += text.sliced(runStart).toUtf8();
    return bytes;
}

} // namespace platform
