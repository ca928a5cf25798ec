#include "base/IniFile.h"

#include "base/Failure.h"
#include "base/StrToInt.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype MaxValueLength = 2047;
// Far more than a settings file ever holds: a larger file is no settings file
// and is not read.
constexpr qint64 MaxFileSize = 16 * 1024 * 1024;
constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

// ---------------------------------------------------------------------------
// The file's text: 8-bit lines (the ANSI code page; Latin-1 stands in for it).

struct Line {
    QByteArray text;
    QByteArray end; // "\n", "\r\n", or nothing for a last line without a line end
};

struct Content {
    QByteArray mark; // a UTF-8 byte-order mark in front, kept as it is
    QList<Line> lines;

    // A line added takes the file's first line end.
    QByteArray newLineEnd() const
    {
        return lines.isEmpty() || lines.first().end.isEmpty() ? QByteArray("\n") : lines.first().end;
    }
    void insert(qsizetype at, const QByteArray &text)
    {
        const QByteArray end = newLineEnd();
        if (at == lines.size() && !lines.isEmpty() && lines.last().end.isEmpty())
            lines.last().end = end; // a last line without a line end gets one before the new line
        lines.insert(at, Line{text, end});
    }
};

// A CR belongs to the line end only where a LF follows it: any other CR, also
// one at the very end of the file, is a byte of its line.
Content parse(const QByteArray &data)
{
    Content content;
    qsizetype pos = 0;
    if (data.startsWith(ByteOrderMark)) {
        content.mark = ByteOrderMark;
        pos = content.mark.size();
    }
    while (pos < data.size()) {
        const qsizetype lf = data.indexOf('\n', pos);
        if (lf < 0) {
            content.lines.append(Line{data.mid(pos), {}});
            break;
        }
        const bool crlf = lf > pos && data[lf - 1] == '\r';
        const qsizetype textEnd = crlf ? lf - 1 : lf;
        content.lines.append(Line{data.mid(pos, textEnd - pos), crlf ? QByteArray("\r\n") : QByteArray("\n")});
        pos = lf + 1;
    }
    return content;
}

QByteArray serialize(const Content &content)
{
    QByteArray out = content.mark;
    for (const Line &line : content.lines)
        out += line.text + line.end;
    return out;
}

// A text as the file's bytes: one byte a character. A text holding a
// character beyond one byte cannot stand for bytes; it goes out as UTF-8.
QByteArray bytesOf(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return text.toUtf8();
    return text.toLatin1();
}

bool sameName(const QByteArray &a, const QString &b)
{
    return QString::fromLatin1(a.trimmed()).compare(QString::fromLatin1(bytesOf(b).trimmed()), Qt::CaseInsensitive)
        == 0;
}

// The section name of a "[name]" line, if it is one.
std::optional<QByteArray> sectionOf(const QByteArray &line)
{
    const QByteArray t = line.trimmed();
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    return t.mid(1, close < 0 ? -1 : close - 1);
}

struct Place {
    qsizetype section = -1;    // line of the section header
    qsizetype sectionEnd = -1; // line after the section's last key line
    qsizetype key = -1;        // line of the key
};

Place find(const Content &file, const QString &section, const QString &key)
{
    Place place;
    bool inSection = false;
    for (qsizetype i = 0; i < file.lines.size(); ++i) {
        const QByteArray &line = file.lines[i].text;
        if (const auto name = sectionOf(line)) {
            if (inSection)
                break;
            if (place.section < 0 && sameName(*name, section)) {
                place.section = i;
                place.sectionEnd = i + 1;
                inSection = true;
            }
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        place.sectionEnd = i + 1;
        if (place.key < 0 && sameName(line.left(eq), key))
            place.key = i;
    }
    return place;
}

// ---------------------------------------------------------------------------
// The file on disk.

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The system's text for an error number, in English whatever the locale.
QString errorText(int error)
{
    const char *text = strerrordesc_np(error);
    return text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(error);
}

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    return QStringLiteral("something other than a file");
}

// Why what stands under the name is no settings file; empty if it is one.
QString noSettingsFile(const QString &name, const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is %2, not a regular file. The console keeps its settings only in a regular "
                              "file and leaves this one alone. Remove it (or the link to it), and the next save "
                              "creates the settings file anew.")
            .arg(name, kindOf(st.st_mode));
    if (st.st_size > MaxFileSize)
        return QStringLiteral("%1 is %2 bytes long, larger than any settings file (the console reads at most "
                              "16 MiB), and is left alone. Remove or rename it to keep the settings.")
            .arg(name)
            .arg(qint64(st.st_size));
    return {};
}

bool readOnly(const struct stat &st)
{
    return !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
}

QString readOnlyText(const QString &name)
{
    return QStringLiteral("%1 is read-only: nobody has permission to write it, and the console does not write a "
                          "read-only settings file. Make it writable (chmod u+w) to keep the settings.")
        .arg(name);
}

struct Opened {
    Descriptor fd;
    struct stat st {};
    bool created = false;
    int error = 0;   // errno of a failed open, read or check
    QString problem; // why the file is refused, in words, when it is
};

// Opens the settings file, following links, without ever blocking and
// without opening anything but a regular file: what the name stands for is
// looked at first through a descriptor that opens nothing (opening a device
// can act on it: a serial line raises DTR, a tape rewinds), and the
// descriptor finally opened is checked again. With forWriting the file is
// opened for reading and writing and made when it is missing, and a file
// without any write permission is refused.
void openSettings(const QString &name, bool forWriting, Opened &o)
{
    const QByteArray path = QFile::encodeName(name);
    const Descriptor probe(::open(path.constData(), O_PATH | O_CLOEXEC));
    if (probe.get() < 0 && !(forWriting && errno == ENOENT)) {
        o.error = errno;
        return;
    }
    const int flags = (forWriting ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (probe.get() >= 0) {
        struct stat st {};
        if (::fstat(probe.get(), &st) != 0) {
            o.error = errno;
            return;
        }
        o.problem = noSettingsFile(name, st);
        if (o.problem.isEmpty() && forWriting && readOnly(st))
            o.problem = readOnlyText(name);
        if (!o.problem.isEmpty())
            return;
        o.fd = ::open(path.constData(), flags);
    } else {
        // Missing: made here. A link pointing nowhere gets its target made.
        o.fd = ::open(path.constData(), flags | O_CREAT | O_EXCL, 0666);
        o.created = o.fd.get() >= 0;
        if (o.fd.get() < 0 && errno == EEXIST)
            o.fd = ::open(path.constData(), flags | O_CREAT, 0666);
    }
    if (o.fd.get() < 0 || ::fstat(o.fd.get(), &o.st) != 0) {
        o.error = errno;
        o.fd = -1;
        return;
    }
    o.problem = noSettingsFile(name, o.st);
    if (o.problem.isEmpty() && forWriting && !o.created && readOnly(o.st))
        o.problem = readOnlyText(name);
    if (!o.problem.isEmpty())
        o.fd = -1;
}

// The whole file from its start; nothing when it cannot be read or grows
// beyond the bound while it is read.
std::optional<QByteArray> readAll(int fd, const struct stat &st, int &error)
{
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return std::nullopt;
        }
        if (n == 0)
            return data;
        if (data.size() + n > MaxFileSize) {
            error = EFBIG;
            return std::nullopt;
        }
        data.append(buffer, n);
    }
}

bool writeAt(int fd, const QByteArray &bytes, off_t offset)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

// Syncs what was written; a file system that has no syncing counts as synced.
bool synced(int fd)
{
    return ::fdatasync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP;
}

// Puts `next` in place of `old` in the open file. The file is written in
// place, so it keeps its inode, owner, mode and other names, and a directory
// the user may not write is no obstacle. The room a longer text needs is taken
// first, by writing line ends behind the old end and syncing: on a full disk
// or quota that fails before a byte of the old text has changed, and the file
// is cut back to its old length. Only then is the text written over the old
// one in one write (a settings file fits into one block), padded with line
// ends to the old length where it is shorter, and the file cut to its length.
// Whatever system call a kill or a crash comes before or after, the file
// holds the old lines or the new ones, whole, followed at most by empty lines:
// the padding begins with a line end, so a last line without one is never
// continued by another's bytes. Returns 0 or the errno of the failure;
// `restored` tells whether the old text is back in place.
int replaceContent(int fd, const QByteArray &old, const QByteArray &next, bool &restored)
{
    restored = true;
    if (next.size() > old.size()) {
        if (!writeAt(fd, QByteArray(next.size() - old.size(), '\n'), off_t(old.size())) || !synced(fd)) {
            const int error = errno;
            restored = ::ftruncate(fd, off_t(old.size())) == 0;
            return error;
        }
    }
    const QByteArray padded = next + QByteArray(std::max<qsizetype>(0, old.size() - next.size()), '\n');
    if (writeAt(fd, padded, 0) && (next.size() >= old.size() || ::ftruncate(fd, off_t(next.size())) == 0)
        && synced(fd))
        return 0;
    const int error = errno;
    restored = writeAt(fd, old, 0) && ::ftruncate(fd, off_t(old.size())) == 0 && synced(fd);
    return error;
}

std::optional<Content> load(const QString &fileName)
{
    Opened file;
    openSettings(fileName, false, file);
    if (file.fd.get() < 0)
        return std::nullopt;
    int error = 0;
    const auto data = readAll(file.fd.get(), file.st, error);
    if (!data)
        return std::nullopt;
    return parse(*data);
}

} // namespace

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const auto file = load(fileName_);
    if (!file)
        return defaultValue;
    const Place place = find(*file, section, key);
    if (place.key < 0)
        return defaultValue;
    const QByteArray &line = file->lines[place.key].text;
    const QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
    return QString::fromLatin1(value.left(MaxValueLength));
}

qint32 TIniFile::ReadInteger(const QString &section, const QString &key, qint32 defaultValue) const
{
    const QString text = ReadString(section, key, QString());
    return toInt32(text).value_or(defaultValue);
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    const auto fail = [this](const QString &details) {
        return EFailure(QStringLiteral("In %1 kann nicht geschrieben werden").arg(fileName_),
                        QStringLiteral("EIniFileException"))
            .withDetails(details);
    };

    Opened file;
    openSettings(fileName_, true, file);
    if (!file.problem.isEmpty())
        throw fail(file.problem);
    if (file.fd.get() < 0)
        throw fail(QStringLiteral("%1 cannot be opened for writing: %2.").arg(fileName_, errorText(file.error)));
    int error = 0;
    const auto old = readAll(file.fd.get(), file.st, error);
    if (!old)
        throw fail(QStringLiteral("%1 cannot be read: %2. It was left as it was.").arg(fileName_, errorText(error)));

    Content content = parse(*old);
    const QByteArray keyLine = bytesOf(key) + '=' + bytesOf(value);
    const Place place = find(content, section, key);
    if (place.key >= 0) {
        content.lines[place.key].text = keyLine;
    } else if (place.section >= 0) {
        content.insert(place.sectionEnd, keyLine);
    } else {
        content.insert(content.lines.size(), '[' + bytesOf(section) + ']');
        content.insert(content.lines.size(), keyLine);
    }
    const QByteArray next = serialize(content);
    if (next == *old)
        return;

    bool restored = true;
    error = replaceContent(file.fd.get(), *old, next, restored);
    if (error != 0)
        throw fail(QStringLiteral("Writing %1 failed: %2. %3")
                       .arg(fileName_, errorText(error),
                            restored ? QStringLiteral("The file was left as it was.")
                                     : QStringLiteral("The file may be incomplete; check it.")));
}

void TIniFile::WriteInteger(const QString &section, const QString &key, qint32 value)
{
    WriteString(section, key, QString::number(value));
}
