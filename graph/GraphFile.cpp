#include "graph/GraphFile.h"

#include "graph/GraphContent.h"
#include "graph/Panels.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSvgGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace graph {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Where a write to the path lands: a symbolic link followed to the file it
// names, so that the picture replaces that file and the link stays.
QString linkTarget(const QString &path)
{
    QFileInfo info(path);
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    return info.filePath();
}

// The picture as SVG, drawn into memory; empty when it cannot be drawn.
QByteArray svgBytes(QCustomPlot &plot, const QSize &size, const QString &title, const QString &description)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(), size));
    // The generator writes these as they are: they must be XML already.
    svg.setTitle(title.toHtmlEscaped());
    svg.setDescription(description.toHtmlEscaped());
    QCPPainter painter;
    if (!painter.begin(&svg))
        return {};
    painter.setMode(QCPPainter::pmVectorized);
    plot.toPainter(&painter, size.width(), size.height());
    if (!painter.end())
        return {};
    return buffer.data();
}

// The picture as PNG, drawn into memory as savePng draws it: twice the size,
// marked 96 dots an inch. Empty when it cannot be drawn.
QByteArray pngBytes(QCustomPlot &plot, const QSize &size)
{
    QImage image = plot.toPixmap(size.width(), size.height(), 2.0).toImage();
    if (image.isNull())
        return {};
    image.setDotsPerMeterX(int(96 / 0.0254));
    image.setDotsPerMeterY(int(96 / 0.0254));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return buffer.data();
}

// Whether a PDF is whole: it ends with "startxref", the offset of its
// cross-reference table and "%%EOF", and that table stands at that offset.
// The writer counts the bytes it means to write, so a file that lost any of
// them to a full disk is shorter than it thinks: the offset misses the table.
bool wholePdf(int fd)
{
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
    const qint64 offset = end.mid(at + 10, end.size() - at - 10 - 6).trimmed().toLongLong(&ok);
    char table[4] = {};
    return ok && offset >= 0 && offset + 4 <= size && ::pread(fd, table, 4, off_t(offset)) == 4
           && std::memcmp(table, "xref", 4) == 0;
}

// The picture written beside its place under a name of its own, then
// renamed into place once whole and on the disk: until then the file there
// (an earlier picture) stays as it was, and on any failure the new one goes.
class FileBeside {
public:
    explicit FileBeside(const QString &target) : target_(target)
    {
        struct stat st {};
        const bool exists = ::stat(QFile::encodeName(target).constData(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            reason_ = QStringLiteral("it is no regular file (a FIFO, a device or a directory)");
            return;
        }
        const QFileInfo info(target);
        QByteArray name = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                            + QStringLiteral(".XXXXXX"));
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
            mode &= ~mask;
        }
        ::fchmod(fd_, mode);
        name_ = name;
    }
    ~FileBeside()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!name_.isEmpty())
            ::unlink(name_.constData());
    }
    FileBeside(const FileBeside &) = delete;
    FileBeside &operator=(const FileBeside &) = delete;

    bool made() const { return fd_ >= 0; }
    QString path() const { return QFile::decodeName(name_); }
    // Why the picture could not be written.
    QString reason() const { return reason_; }

    // Every byte, or false with the reason.
    bool write(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail(n < 0 ? systemError(errno) : QStringLiteral("nothing more could be written"));
            done += n;
        }
        return true;
    }

    // What another writer put into the file by its name, checked whole. That
    // writer does not say why it lost bytes; a disk without room is the usual
    // cause.
    bool check(bool (*whole)(int))
    {
        if (whole(fd_))
            return true;
        struct statvfs disk {};
        if (::fstatvfs(fd_, &disk) == 0 && disk.f_bavail == 0)
            return fail(systemError(ENOSPC));
        return fail(QStringLiteral("the file was not written whole"));
    }

    // Puts the file on the disk and renames it into place.
    bool commit()
    {
        if (::fsync(fd_) != 0)
            return fail(systemError(errno));
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0)
            return fail(systemError(errno));
        if (::rename(name_.constData(), QFile::encodeName(target_).constData()) != 0)
            return fail(systemError(errno));
        name_.clear();
        // The rename itself on the disk.
        const int folder = ::open(QFile::encodeName(QFileInfo(target_).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return true;
    }

private:
    bool fail(const QString &reason)
    {
        reason_ = reason;
        return false;
    }

    QString target_;
    QByteArray name_;
    int fd_ = -1;
    QString reason_;
};

// The plot into the file beside the picture's place, in the form its name
// says; false when it cannot be drawn, or with the file's reason.
bool draw(QCustomPlot &plot, FileBeside &file, const QString &suffix, const QSize &size, const QString &title,
          const QString &description)
{
    if (suffix == QLatin1String("pdf")) {
        // QCustomPlot's page through QPrinter, which opens the file by its name.
        plot.savePdf(file.path(), size.width(), size.height(), QCP::epAllowCosmetic,
                     QCoreApplication::applicationName(), title);
        return file.check(&wholePdf);
    }
    const QByteArray bytes =
        suffix == QLatin1String("png") ? pngBytes(plot, size) : svgBytes(plot, size, title, description);
    return !bytes.isEmpty() && file.write(bytes);
}

} // namespace

bool writeViews(const QString &path, const QList<GraphView> &views, const QSize &each, const QString &title,
                const QString &description, QString &error)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        error = QStringLiteral("%1: drawing a picture needs a QApplication").arg(path);
        return false;
    }
    FileBeside file(linkTarget(path));
    if (!file.made()) {
        error = QStringLiteral("%1: %2").arg(path, file.reason());
        return false;
    }
    const QSize size(each.width(), each.height() * int(std::max<qsizetype>(1, views.size())));
    QCustomPlot plot;
    clearPlot(plot);
    auto *margins = new QCPMarginGroup(&plot);
    for (const GraphView &view : views)
        addPanels(plot, graphContent(view), size.width(), margins);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (!draw(plot, file, suffix, size, title, description) || !file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.reason().isEmpty() ? QStringLiteral("cannot draw into it")
                                                                           : file.reason());
        return false;
    }
    return true;
}

} // namespace graph
