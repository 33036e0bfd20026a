/*
 * Pins down how the text helpers split strings, look up keys in comma-separated lists and read
 * integers from them. Each table row is one input with its expected result, and the loops print
 * the input on failure. The integer reader is tested through whole lists, so its cases also pass
 * through the key lookup.
 */
#include "support/RylBase.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct SplitCase {
    const char* text;
    const char* head;
    const char* rest;
};

TEST(SplitHead, CutsAtTheFirstDelimiterOnly)
{
    const SplitCase cases[] = {
        {"rsp_search:sn=1", "rsp_search", "sn=1"},
        {"a:b:c", "a", "b:c"},
        {":abc", "", "abc"},
        {"abc:", "abc", ""},
        {"abc", "abc", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // SplitHead returns the head and cuts it, with the delimiter, from its argument, so each
        // case needs its own modifiable string. Without a delimiter the whole text is the head and
        // nothing remains.
        QString text = QString::fromUtf8(c.text);
        const QString head = SplitHead(text, QStringLiteral(":"));
        EXPECT_EQ(head, QString::fromUtf8(c.head)) << c.text;
        EXPECT_EQ(text, QString::fromUtf8(c.rest)) << c.text;
    }
}

struct LookupCase {
    QByteArray list;
    QByteArray key;
    QByteArray value;
};

TEST(GetKeyValue, FollowsTheListRules)
{
    // Blanks and control characters are trimmed around the list's keys and values, but not from
    // the key asked for, so " a" finds nothing. The first match wins, and a value runs from the
    // first separator to the next comma: "a=b=c" gives "b=c", while "my,net" is cut to "my".
    const LookupCase cases[] = {
        {" SN \t= 12 ", "sn", "12"},
        {"sn=1,sn=2", "sn", "1"},
        {"a=b=c", "a", "b=c"},
        {"ssid=my,net", "ssid", "my"},
        {"ssid=my,net", "net", ""},
        {",a=1,,b=2,", "b", "2"},
        {"flag,x=1", "flag", ""},
        {"a=", "a", ""},
        {"a=1", " a", ""},
        {"a=1", "a ", ""},
        {"a=1,=5", "", "5"},
        {"a=1,  =6", "", "6"},
        {"x=1,cap=7\r\n", "cap", "7"},
        {"", "a", ""},
        {"k=a:b", "k", "a:b"},
        {"k= in\tside ", "k", "in\tside"},
        {QByteArray("k=\x01v\x1f", 5), "k", "v"},
        // A no-break space is no blank: it stays part of the value.
        {"k=\xc2\xa0v", "k", "\xc2\xa0v"},
        // Only ASCII letters fold: a non-ASCII letter in another case is another key.
        {"\xc3\xa9t\xc3\xa9=1", "\xc3\x89T\xc3\x89", ""},
        {"\xc3\xa9t\xc3\xa9=1", "\xc3\xa9T\xc3\xa9", "1"},
        // A UTF-8 value comes back byte for byte.
        {"ssid=caf\xc3\xa9 \xe7\xbd\x91", "ssid", "caf\xc3\xa9 \xe7\xbd\x91"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetKeyValue(c.list, c.key, "="), c.value)
            << c.list.toStdString() << " / " << c.key.toStdString();
    }
}

TEST(GetKeyValue, EveryByteComesBackAsItStood)
{
    // Several of these bytes are not valid UTF-8, so converting the list to QString and back would
    // damage them. The lookup has to work on raw bytes.
    const LookupCase cases[] = {
        {"ssid=Caf\xe9,et=1", "ssid", "Caf\xe9"},             // Latin-1
        {"ssid=\xd6\xd0\xce\xc4", "ssid", "\xd6\xd0\xce\xc4"}, // GBK
        {"pass= \xff\x80\xc3 ,x=1", "pass", "\xff\x80\xc3"},
        {"k\xe9y=1", "K\xe9Y", "1"},
        {"k\xe9y=1", "K\xc9Y", ""},
        // A byte-order mark before the first key is part of that key.
        {"\xef\xbb\xbfnt=1,et=2", "nt", ""},
        {"\xef\xbb\xbfnt=1,et=2", "\xef\xbb\xbfNT", "1"},
        {"\xef\xbb\xbfnt=1,et=2", "et", "2"},
        {"v=\xef\xbb\xbf", "v", "\xef\xbb\xbf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetKeyValue(c.list, c.key, "="), c.value)
            << c.list.toHex().constData() << " / " << c.key.toHex().constData();
    }
}

TEST(GetKeyValue, SeparatorIsAParameter)
{
    EXPECT_EQ(GetKeyValue("a:1,b:2", "b", ":"), "2");
    EXPECT_EQ(GetKeyValue("a=1", "a", ":"), "");
}

struct IntCase {
    const char* value;
    std::int32_t expected;
};

TEST(GetKeyValueInt, ReadsOnlyWellFormedNumbers)
{
    // Decimals must fit a signed 32-bit integer, or the result is 0. Hex digits are taken as a
    // 32-bit pattern, so $FFFFFFFF is -1, while $100000000 needs a 33rd bit and gives 0. Leading
    // zeros do not count towards the size, and a sign is accepted only before the prefix.
    const IntCase cases[] = {
        {"3", 3},
        {"+3", 3},
        {"003", 3},
        {"-0", 0},
        {" 42 ", 42},
        {"$1F", 31},
        {"x1F", 31},
        {"X1f", 31},
        {"0x1f", 31},
        {"0X1F", 31},
        {"-$10", -16},
        {"+$10", 16},
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", INT_MAX},
        {"$80000000", INT_MIN},
        {"$000000001", 1},
        {"$100000000", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"00000000000000000000012", 12},
        {"99999999999999999999", 0},
        {"3a", 0},
        {"1.0", 0},
        {"1 2", 0},
        {"--3", 0},
        {"+-3", 0},
        {"-", 0},
        {"+", 0},
        {"$", 0},
        {"0x", 0},
        {"-0x", 0},
        {"$G", 0},
        {"0x$1", 0},
        {"$-1", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        const QByteArray list = QByteArray("et=") + c.value;
        EXPECT_EQ(GetKeyValueInt(list, "et", "="), c.expected) << c.value;
    }
    // A missing key gives 0 as well, so callers cannot tell it from a malformed number or a real
    // 0.
    EXPECT_EQ(GetKeyValueInt("nt=1", "et", "="), 0);
}

TEST(IntToBool, TrueExactlyForNonZero)
{
    EXPECT_FALSE(IntToBool(0));
    EXPECT_TRUE(IntToBool(1));
    EXPECT_TRUE(IntToBool(2));
    EXPECT_TRUE(IntToBool(-1));
    EXPECT_TRUE(IntToBool(INT_MIN));
}

} // namespace
