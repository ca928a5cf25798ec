/*
 * Writes a file under a temporary name next to its target and swaps it in by a rename. The
 * constructor makes that file, bytes arrive through write() or from another writer given its name
 * or descriptor, check() tests such a writer's result with a function like wholePdf or wholeZip,
 * and commit() comes last. What name_ and fd_ still hold is deleted and closed by the destructor,
 * so leaving out commit() discards the file.
 */
#include "base/FileBeside.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString linkTarget(const QString &path)
{
    QFileInfo info(path);
    // The bound of 40 ends the walk when links point at each other in a circle.
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    return info.filePath();
}

bool wholePdf(int fd)
{
    // The writer counts the bytes it means to write, so a file that lost any
    // of them to a full disk is shorter than it thinks: the offset misses the table.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char tail[64] = {};
    const off_t from = std::max<off_t>(0, size - off_t(sizeof tail));
    const ssize_t n = ::pread(fd, tail, size_t(size - from), from);
    if (n <= 0 || n != size - from)
        return false;
    const QByteArray end(tail, int(n));
    if (!end.endsWith("%%EOF\n"))
        return false;
    const qsizetype at = end.lastIndexOf("startxref\n");
    if (at < 0)
        return false;
    bool ok = false;
    // 10 is the length of "startxref\n" and 6 that of "%%EOF\n": for "startxref\n1234\n%%EOF\n"
    // the 5 bytes between are "1234\n", trimmed to 1234.
    const qint64 offset = end.mid(at + 10, end.size() - at - 10 - 6).trimmed().toLongLong(&ok);
    char table[4] = {};
    return ok && offset >= 0 && offset + 4 <= size && ::pread(fd, table, 4, off_t(offset)) == 4
           && std::memcmp(table, "xref", 4) == 0;
}

bool wholeZip(int fd)
{
    char end[22];
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // Without a comment the end record is 22 bytes long, so its signature must stand exactly 22
    // bytes before the end.
    return size >= off_t(sizeof end) && ::pread(fd, end, sizeof end, size - off_t(sizeof end)) == ssize_t(sizeof end)
           && std::memcmp(end, "PK\x05\x06", 4) == 0;
}

FileBeside::FileBeside(const QString &path) : target_(linkTarget(path))
{
    struct stat st {};
    const bool exists = ::stat(QFile::encodeName(target_).constData(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        reason_ = QStringLiteral("it is no regular file (a FIFO, a device or a directory)");
        return;
    }
    const QFileInfo info(target_);
    // The same folder means the same file system, which rename() needs to replace the target in
    // one step.
    QByteArray name =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        reason_ = systemError(errno);
        return;
    }
    // The mode the file in place has, else what a new file gets.
    mode_t mode = 0666;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // With a mask of 022 this gives 0644; mkstemp alone would leave the file at 0600.
        mode &= ~mask;
    }
    ::fchmod(fd_, mode);
    name_ = name;
}

FileBeside::~FileBeside()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!name_.isEmpty())
        ::unlink(name_.constData());
}

QString FileBeside::path() const
{
    return QFile::decodeName(name_);
}

bool FileBeside::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure, as the loop would otherwise never end.
        if (n <= 0)
            return fail(n < 0 ? systemError(errno) : QStringLiteral("nothing more could be written"));
        done += n;
    }
    return true;
}

bool FileBeside::check(const std::function<bool(int fd)> &whole)
{
    if (whole(fd_))
        return true;
    // That writer does not say why it lost bytes; a disk without room is the usual cause.
    struct statvfs disk {};
    if (::fstatvfs(fd_, &disk) == 0 && disk.f_bavail == 0)
        return fail(systemError(ENOSPC));
    return fail(QStringLiteral("the file was not written whole"));
}

bool FileBeside::commit()
{
    // Synced before the rename, or a crash could leave the target's name on a file whose bytes
    // never reached the disk.
    if (::fsync(fd_) != 0)
        return fail(systemError(errno));
    const int closed = ::close(fd_);
    // Cleared even when close() failed, so the destructor does not close the number a second time.
    fd_ = -1;
    if (closed != 0)
        return fail(systemError(errno));
    if (::rename(name_.constData(), QFile::encodeName(target_).constData()) != 0)
        return fail(systemError(errno));
    name_.clear();
    // The rename itself on the disk.
    const int folder =
        ::open(QFile::encodeName(QFileInfo(target_).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool FileBeside::fail(const QString &reason)
{
    reason_ = reason;
    return false;
}
