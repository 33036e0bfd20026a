#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// The whole of a regular file of at most maxSize bytes. Anything else (a FIFO, a device, a
// folder, a larger file) fails at once without being read, and opening it never blocks.
std::optional<QByteArray> LoadFromFile(const QString& path, qint64 maxSize, QString& error);

// Creates the file, or replaces it, with exactly these bytes, readable by its owner only. Missing
// folders are made first; ".." steps are taken by name. A failed write leaves the old file as it
// was, except in a folder that refuses new files, where the file can only be written in place.
bool SaveToFile(const QString& path, const QByteArray& bytes, QString& error);

} // namespace platform
