/*
 * Checks that decoding bytes to text and encoding text to bytes undo each other, for valid UTF-8
 * and for other bytes alike. Tables of chosen cases pin down the exact characters; a generated set
 * of sequences then tests the round trip broadly and compares validity with Qt's own decoder.
 */
#include "platform/AnsiText.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::FromAnsi;
using platform::ToAnsi;

QString standIns(std::initializer_list<unsigned> bytes)
{
    QString s;
    for (unsigned b : bytes)
        s += QChar(char16_t(0xDC00 + b));
    return s;
}

// Reads up to the terminating null, so a null character inside a text has to be added as QChar(0).
QString w(const char16_t* text)
{
    return QString::fromUtf16(text);
}

struct Case {
    QByteArray bytes;
    QString text;
};

// Both directions: the bytes read as this text, and the text written as these bytes.
TEST(AnsiText, ValidUtf8IsItsCharactersAndEveryOtherByteItsOwnStandIn)
{
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {QByteArray("a\0b", 3), w(u"a") + QChar(0) + w(u"b")},
        {"Caf\xC3\xA9", w(u"Caf\u00E9")},
        {"Caf\xE9", "Caf" + standIns({0xE9})},                        // Latin-1
        {"\xD6\xD0\xCE\xC4", standIns({0xD6, 0xD0, 0xCE, 0xC4})},          // GBK
        {"\xEF\xBB\xBFnt=1", QChar(0xFEFF) + w(u"nt=1")}, // a byte-order mark is a character
        {"\xE9\xEF\xBB\xBF", standIns({0xE9}) + QChar(0xFEFF)},
        {"\xF0\x9F\x98\x80", w(u"\U0001F600")},
        {"\xEF\xBF\xBF", QString(QChar(0xFFFF))},
        {"\x80", standIns({0x80})},
        {"\xFF\xFE", standIns({0xFF, 0xFE})},
        {"\xE2\x82", standIns({0xE2, 0x82})},               // cut short
        {"\xE2\x82x", standIns({0xE2, 0x82}) + w(u"x")},
        {"\xC0\xAF", standIns({0xC0, 0xAF})},               // overlong
        {"\xE0\x80\xAF", standIns({0xE0, 0x80, 0xAF})},
        {"\xED\xA0\x80", standIns({0xED, 0xA0, 0x80})},     // a surrogate's code
        {"\xED\xB3\xA9", standIns({0xED, 0xB3, 0xA9})},     // ... even that of a stand-in
        {"\xF4\x90\x80\x80", standIns({0xF4, 0x90, 0x80, 0x80})}, // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", standIns({0xF8, 0x88, 0x80, 0x80, 0x80})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromAnsi(c.bytes), c.text) << c.bytes.toHex().constData();
        EXPECT_EQ(ToAnsi(c.text), c.bytes) << c.bytes.toHex().constData();
    }
}

TEST(AnsiText, TypedTextGoesOutAsUtf8)
{
    const Case cases[] = {
        {"Caf\xC3\xA9", w(u"Caf\u00E9")},
        {"\xE4\xB8\xAD\xE6\x96\x87", w(u"\u4E2D\u6587")},
        // The low half of a pair is a character's, not a stand-in.
        {"\xF0\x90\x82\x80", QString(QChar(0xD800)) + QChar(0xDC80)},
        {"\xEF\xBB\xBF", QString(QChar(0xFEFF))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToAnsi(c.text), c.bytes) << c.bytes.toHex().constData();
}

// Builds all 65,792 sequences of one or two bytes, then 6,400 of three and 64,000 of four.
std::vector<QByteArray> sequences()
{
    std::vector<QByteArray> all;
    for (int a = 0; a < 256; ++a) {
        all.push_back(QByteArray(1, char(a)));
        for (int b = 0; b < 256; ++b)
            all.push_back(QByteArray(1, char(a)) + char(b));
    }
    // Longer ones from every lead byte with tails around each boundary of the rules.
    const unsigned char tails[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (int lead = 0xC0; lead < 256; ++lead)
        for (unsigned char t1 : tails)
            for (unsigned char t2 : tails) {
                const QByteArray three = QByteArray(1, char(lead)) + char(t1) + char(t2);
                all.push_back(three);
                for (unsigned char t3 : tails)
                    all.push_back(three + char(t3));
            }
    return all;
}

TEST(AnsiText, EveryByteSequenceComesBackAndValidityAgreesWithQt)
{
    for (const QByteArray& bytes : sequences()) {
        const QString text = FromAnsi(bytes);
        ASSERT_EQ(ToAnsi(text), bytes) << bytes.toHex().constData();
        // A fresh stateless decoder for each sequence reports a character cut short as an error at
        // once, and carries nothing over to the next sequence.
        QStringDecoder qt(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = qt.decode(bytes);
        const bool standIn = std::any_of(text.begin(), text.end(), [](QChar c) {
            return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF;
        });
        ASSERT_EQ(standIn, qt.hasError()) << bytes.toHex().constData();
        // Qt's decoder skips a leading byte-order mark, whereas FromAnsi keeps it as a character,
        // so the two texts would differ.
        if (!standIn && !bytes.startsWith("\xEF\xBB\xBF")) {
            ASSERT_EQ(text, decoded) << bytes.toHex().constData();
        }
    }
}

} // namespace
