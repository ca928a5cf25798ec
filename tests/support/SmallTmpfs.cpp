/*
 * Mounts a size-limited tmpfs on a temporary directory and can use up its space with one file. The
 * constructor first gets a private mount namespace, then mounts; a step that fails leaves its
 * reason in whyNot_ and the object unmounted.
 */
#include "SmallTmpfs.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

QString systemError(const char *what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Once per process: a mount namespace of its own whose mounts propagate nowhere.
const QString &privateMountNamespace()
{
    static const QString whyNot = []() -> QString {
        if (geteuid() != 0)
            return QStringLiteral("mounting a small tmpfs needs root");
        if (unshare(CLONE_NEWNS) != 0)
            return systemError("no mount namespace of its own (unshare)");
        // A new namespace starts as a copy of the old one, shared propagation included, so without
        // this step a later mount could still show up outside.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return systemError("mounts cannot be made private");
        return {};
    }();
    return whyNot;
}

} // namespace

SmallTmpfs::SmallTmpfs(int kibibytes)
{
    whyNot_ = privateMountNamespace();
    if (!whyNot_.isEmpty())
        return;
    if (!mountPoint_.isValid()) {
        whyNot_ = QStringLiteral("no directory to mount on");
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0755";
    if (mount("geiger-test", QFile::encodeName(path()).constData(), "tmpfs", MS_NOSUID, options.constData()) != 0) {
        whyNot_ = systemError("tmpfs cannot be mounted");
        return;
    }
    mounted_ = true;
}

SmallTmpfs::~SmallTmpfs()
{
    // MNT_DETACH takes the mount away even while files in it are open. It runs before mountPoint_
    // is destroyed, which then finds the bare directory.
    if (mounted_)
        umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
}

bool SmallTmpfs::fill()
{
    const int fd = ::open(QFile::encodeName(path() + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    bool full = false;
    for (;;) {
        const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
        if (n < 0) {
            // A short write is no error and just loops; the write after it reports ENOSPC.
            full = errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}
