#include "TextFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>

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

QString reason(int error)
{
    return qt_error_string(error);
}

// Every byte reaches the file from `offset` on: 0, or the errno that tells why not.
int writeAll(int fd, QByteArrayView bytes, off_t offset)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), size_t(bytes.size()), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        bytes = bytes.sliced(n);
        offset += n;
    }
    return 0;
}

int readAll(int fd, QByteArray& bytes, qsizetype size)
{
    bytes.resize(size);
    for (qsizetype done = 0; done < size;) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

QByteArray folderOf(const QByteArray& file)
{
    const qsizetype slash = file.lastIndexOf('/');
    return slash > 0 ? file.left(slash) : QByteArray("/");
}

// Makes the missing folders one by one, so that a refusal is reported with its own reason.
int makeFolders(const QByteArray& folder)
{
    for (qsizetype end = 1; end <= folder.size(); ++end) {
        if (end < folder.size() && folder[end] != '/')
            continue;
        const QByteArray prefix = folder.left(end);
        struct stat st {};
        if (::stat(prefix.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return ENOTDIR;
            continue;
        }
        if (errno != ENOENT)
            return errno;
        if (::mkdir(prefix.constData(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

// The file at the end of a chain of links: the save writes there, and the links stay links.
QByteArray linkTarget(QByteArray file)
{
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(file.constData(), target, sizeof target);
        if (n <= 0 || size_t(n) == sizeof target)
            break;
        QByteArray next(target, n);
        file = next.startsWith('/') ? next : folderOf(file) + '/' + next;
    }
    return file;
}

void syncFolder(const QByteArray& folder)
{
    const Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// A new file beside the old one, renamed over it: the file is the old one or the new one, whole.
int replaceWhole(const QByteArray& file, QByteArrayView bytes)
{
    // A short name of its own: the file's name and a suffix could pass the longest name allowed.
    // mkostemp creates it readable by its owner only, as the passphrase in it asks.
    QByteArray temporary = folderOf(file) + "/.dalvo-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, bytes, 0);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), file.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return error;
    }
    syncFolder(folderOf(file));
    return 0;
}

// The file written where it is, keeping its owner and mode. Room for the new bytes is reserved
// before the first old byte is overwritten, and the old bytes go back should a write still fail.
QString overwrite(const QByteArray& file, QByteArrayView bytes)
{
    int fd = ::open(file.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const bool readable = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = ::open(file.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const Descriptor guard(fd);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return reason(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Not a regular file");

    const off_t oldSize = st.st_size;
    QByteArray overwritten;
    if (readable) {
        if (const int error = readAll(fd, overwritten, qMin<qsizetype>(oldSize, bytes.size())))
            return reason(error);
    }
    // Some file systems cannot reserve; there the old bytes put back are all the safety there is.
    if (!bytes.isEmpty() && ::fallocate(fd, 0, 0, bytes.size()) != 0 && errno != EOPNOTSUPP) {
        const int error = errno;
        if (::fstat(fd, &st) == 0 && st.st_size != oldSize)
            ::ftruncate(fd, oldSize);
        return reason(error);
    }
    int error = writeAll(fd, bytes, 0);
    if (error == 0 && ::ftruncate(fd, bytes.size()) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (error != 0 && readable) {
        writeAll(fd, overwritten, 0);
        ::ftruncate(fd, oldSize);
        ::fsync(fd);
    }
    return error != 0 ? reason(error) : QString();
}

QString save(const QByteArray& file, QByteArrayView bytes)
{
    struct stat st {};
    const bool exists = ::stat(file.constData(), &st) == 0;
    // A file that the operator may not write stays as it is, whichever way it could be replaced.
    if (exists && ::faccessat(AT_FDCWD, file.constData(), W_OK, AT_EACCESS) != 0)
        return reason(errno);
    const int error = replaceWhole(file, bytes);
    // A folder that takes no new files, or won't let this user replace one, still lets the file
    // itself be written.
    if (exists && (error == EACCES || error == EPERM))
        return overwrite(file, bytes);
    return error != 0 ? reason(error) : QString();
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
    const QByteArray name = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (const int failed = makeFolders(folderOf(name)))
        error = reason(failed);
    else
        error = save(linkTarget(name), bytes);
    return error.isEmpty();
}

} // namespace platform
