// Invariants of the text routines over arbitrary bytes.
#include "platform/AnsiText.h"
#include "support/RylBase.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool trimmedByte(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // First line: the wanted key; the rest: the list.
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype nl = input.indexOf('\n');
    const QByteArray key = nl < 0 ? QByteArray() : input.left(nl);
    const QByteArray list = nl < 0 ? input : input.mid(nl + 1);

    const QByteArray value = GetKeyValue(list, key, "=");
    if (!value.isEmpty()) {
        check(!trimmedByte(value.front()) && !trimmedByte(value.back()));
        check(!value.contains(','));
        // The value is a piece of the list, byte for byte.
        check(list.contains(value));
    }
    const std::int32_t number = GetKeyValueInt(list, key, "=");
    if (value.isEmpty())
        check(number == 0);
    check(IntToBool(number) == (number != 0));

    check(platform::ToAnsi(platform::FromAnsi(input)) == input);

    QString text = platform::FromAnsi(input);
    const QString whole = text;
    const QString head = SplitHead(text, QStringLiteral(":"));
    check(!head.contains(u':'));
    if (whole.contains(u':'))
        check(head + u':' + text == whole);
    else
        check(head == whole && text.isEmpty());
    return 0;
}
