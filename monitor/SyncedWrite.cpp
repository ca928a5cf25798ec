/*
 * Writes a whole buffer to a descriptor, syncs it and returns failures as error numbers that can
 * be turned into text.
 */
#include "monitor/SyncedWrite.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace monitor {

int writeSynced(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so EIO is reported.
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

} // namespace monitor
