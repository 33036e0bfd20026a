#include "TextFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Why the opened file cannot be loaded, or empty when it is a regular file small enough.
QString refusal(int fd, qint64 maxSize)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return qt_error_string(errno);
    if (S_ISDIR(st.st_mode))
        return qt_error_string(EISDIR);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Not a regular file");
    if (st.st_size > maxSize)
        return qt_error_string(EFBIG);
    return {};
}

// Every byte reaches the file, or errno tells why not.
bool writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::write(fd, bytes.data(), size_t(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.sliced(n);
    }
    return true;
}

bool failWriting(QSaveFile& file, const QString& reason, QString& error)
{
    error = reason;
    file.cancelWriting();
    file.commit(); // removes the temporary file; the destructor would remove a file written in place
    return false;
}

} // namespace

std::optional<QByteArray> LoadFromFile(const QString& path, qint64 maxSize, QString& error)
{
    // Non-blocking, so that a FIFO nobody writes opens at once; the type is read from the
    // opened descriptor, so nothing can be swapped in between the check and the open.
    const Descriptor fd(::open(QFile::encodeName(path).constData(),
                               O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = qt_error_string(errno);
        return std::nullopt;
    }
    error = refusal(fd.get(), maxSize);
    if (!error.isEmpty())
        return std::nullopt;

    // Bounded again while reading: the file may have grown since it was opened.
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = qt_error_string(errno);
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        bytes.append(chunk, n);
        if (bytes.size() > maxSize) {
            error = qt_error_string(EFBIG);
            return std::nullopt;
        }
    }
}

bool SaveToFile(const QString& path, const QByteArray& bytes, QString& error)
{
    // ".." is taken by name, as the operator reads it: the kernel would walk the literal name
    // through folders that need not exist, while the folders made here are those of the clean name.
    const QString name = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString folder = QFileInfo(name).path();
    QDir().mkpath(folder); // a failure here shows as a failed open

    QSaveFile file(name);
    file.setDirectWriteFallback(::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK,
                                            AT_EACCESS)
                                != 0);
    // The passphrase travels in clear text, so only the owner may read the file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = file.errorString();
        return false;
    }
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failWriting(file, file.errorString(), error);
    // commit() renames even after its own last flush failed, and Qt takes a short write for an
    // unknown error: the bytes go out through the descriptor here, each write and the sync checked.
    if (!writeAll(file.handle(), bytes) || ::fsync(file.handle()) != 0)
        return failWriting(file, qt_error_string(errno), error);
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace platform
