#include "report/ReportFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace report {

namespace {

// Where a write to the path lands: a symbolic link followed to the file it names.
QString linkTarget(const QString &path)
{
    QFileInfo info(path);
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    return info.filePath();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether the file ends as a whole PDF does: "%%EOF" in its last bytes.
bool endsAsPdf(int fd)
{
    char end[32] = {};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const off_t from = std::max<off_t>(0, size - off_t(sizeof end));
    const ssize_t n = ::pread(fd, end, sizeof end, from);
    return n > 5 && ::memmem(end, size_t(n), "%%EOF", 5) != nullptr;
}

} // namespace

bool writeBeside(const QString &path, QString &error, const std::function<bool(QIODevice &, QString &)> &write)
{
    const QString target = linkTarget(path);
    const QFileInfo info(target);
    QByteArray name = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                        + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = QStringLiteral("%1: %2").arg(path, systemError(errno));
        return false;
    }
    struct stat st {};
    mode_t mode = 0666;
    if (::stat(QFile::encodeName(target).constData(), &st) == 0)
        mode = st.st_mode & 07777;
    else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    ::fchmod(fd, mode);
    const auto fail = [&](const QString &why) {
        ::close(fd);
        ::unlink(name.constData());
        error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    };
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return fail(file.errorString());
    QString why;
    if (!write(file, why))
        return fail(why);
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    file.close();
    if (!endsAsPdf(fd))
        return fail(QStringLiteral("the file was not written whole"));
    if (::fsync(fd) != 0)
        return fail(systemError(errno));
    if (::rename(name.constData(), QFile::encodeName(target).constData()) != 0)
        return fail(systemError(errno));
    ::close(fd);
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace report
