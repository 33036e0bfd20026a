#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// The whole of a regular file of at most maxSize bytes. Anything else (a FIFO, a device, a
// folder, a larger file) fails at once without being read, and opening it never blocks.
std::optional<QByteArray> LoadFromFile(const QString& path, qint64 maxSize, QString& error);

// Creates the file, or replaces it whole, with exactly these bytes, readable by its owner only.
// Missing folders are made first; ".." steps are taken by name, and a link is saved through to the
// file it points to. Where that file's folder takes no new files, the file is written in place
// and keeps its owner and mode. A failed save leaves the old file as it was and tells why.
bool SaveToFile(const QString& path, const QByteArray& bytes, QString& error);

} // namespace platform
