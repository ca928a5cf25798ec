/*
 * Opens the monitor's own files for appending and forces what is written to them onto the disk.
 * The descriptor openOwnFile returns can go straight to writeSynced, whose error number
 * systemError turns into text for a message.
 */
#include "monitor/SyncedWrite.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

int writeSynced(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        // A signal that interrupts write before a byte went out is only a reason to try again; a
        // short write instead moves data and left on.
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno, so EIO stands for it and the loop cannot spin.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        left -= n;
    }
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int openOwnFile(const QString &path, const QString &what, QString &error)
{
    // O_NONBLOCK: the open of a FIFO returns at once instead of waiting for
    // its other end; it is cleared again for a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno == ELOOP
                    ? QStringLiteral("%1 %2 is a symbolic link: it is not followed, the monitor writes only a "
                                     "file of its own there")
                          .arg(what, path)
                    : QStringLiteral("cannot open %1 %2: %3").arg(what, path, systemError(errno));
        return -1;
    }
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that will be written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = QStringLiteral("%1 %2 is no regular file (a FIFO, a device or a directory): it must be a file")
                    .arg(what, path);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace monitor
