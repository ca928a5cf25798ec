/*
 * Mounts a small tmpfs over a temporary directory by running mount and umount. The constructor
 * records whether the mount worked, and the destructor unmounts only then, before the directory is
 * removed.
 */
#include "SmallDisk.h"

#include <QProcess>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(u' ') << "failed:" << p.readAll();
        return false;
    }
    return true;
}

} // namespace

bool SmallDisk::available()
{
    // Probed once by a real 16 KiB mount, which the probe's destructor undoes; later calls reuse
    // the answer.
    static const bool possible = [] {
        if (::geteuid() != 0)
            return false;
        SmallDisk probe(16);
        return probe.mounted();
    }();
    return possible;
}

SmallDisk::SmallDisk(int kib)
{
    mounted_ = ::geteuid() == 0
               && run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                QStringLiteral("size=%1k,mode=0777").arg(kib), QStringLiteral("tmpfs"),
                                                dir_.path()});
}

SmallDisk::~SmallDisk()
{
    // The lazy -l detaches the mount at once even while files on it are open.
    if (mounted_)
        run(QStringLiteral("umount"), {QStringLiteral("-l"), dir_.path()});
}

bool SmallDisk::fill()
{
    const QByteArray name = (dir_.path() + QStringLiteral("/.filler")).toLocal8Bit();
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray chunk(512, 'x');
    // A short write still counts as progress; the loop ends when nothing more fits or an error
    // comes.
    while (::write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
    }
    // Read before close(), which may change errno.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

bool SmallDisk::makeReadOnly()
{
    return run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), dir_.path()});
}
