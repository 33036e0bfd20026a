#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Cuts everything before the first `delimiter` off `text` and returns it; `text` keeps what follows
// that delimiter (or becomes empty when there is none).
QString SplitHead(QString& text, const QString& delimiter);

// Value of the first item of a ","-separated key<sep>value list whose trimmed key equals `key`
// (ASCII letters compared without case); empty when no item carries the key.
QByteArray GetKeyValue(const QByteArray& list, const QByteArray& key, const QByteArray& separator);

// The value as a decimal or "$"/"x"/"0x" hexadecimal 32-bit integer; 0 when missing or malformed.
std::int32_t GetKeyValueInt(const QByteArray& list, const QByteArray& key,
                            const QByteArray& separator);

bool IntToBool(std::int32_t value);

// Asks a Yes/No question; true only for Yes. No is the default button.
bool ConfirmBox(const QByteArray& question);
