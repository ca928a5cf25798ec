/*
 * Keeps a station's CSV of intervals and the state saved beside it, so that a restart can go on
 * from the last row. open() takes the lock, cuts off an unfinished end, learns the columns from
 * the header, finds the last row and then tests the saved state; each step relies on the one
 * before. From then on append() and saveState() share end_, lastRowSeq_ and firstRow_: a state
 * describes the row that was appended last, so it is saved after that row. readRows() is the one
 * parser, used for a full pass, for the last row and for the check of the state.
 */
#include "monitor/MonitoringFile.h"

#include "monitor/SyncedWrite.h"

#include "record/Csv.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The columns of a new file; one that exists keeps its own. append() and readRows() find fields by
// these names, so a name changed here must change in both. seq has to stay first, because
// seqOfLine() reads nothing else.
const QByteArray MonitoringFile::Header = QByteArrayLiteral(
    "seq,start_utc,end_utc,seconds,count,cumulative,rate_ipm,rate_sigma_ipm,alarm,threshold,background_ipm,flags,usv_h,"
    "counter,protocol,missed_s");

namespace {

using monitor::systemError;

// A state file larger than this is no state of ours.
constexpr qint64 MaxStateBytes = 4 << 20;

// Gives text such as 2024-01-02T03:04:05.678Z, the form readRows() parses again with the same
// Qt::ISODateWithMs.
QByteArray utc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

// No value becomes an empty field, which readRows() turns back into no value, so "not measured"
// stays distinct from 0. The decimals count for floating-point types alone.
template <typename T>
QByteArray optionalNumber(const std::optional<T> &value, int decimals = 0)
{
    if (!value)
        return {};
    if constexpr (std::is_integral_v<T>)
        return QByteArray::number(*value);
    else
        return QByteArray::number(*value, 'f', decimals);
}

// Takes off CR and LF alike, so firstRow_ is the same text whether it comes from append() or is
// read back from the disk.
QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The lines of a file from its end backwards, read in blocks.
class BackwardLines {
public:
    // end must lie just after a line's end, since previous() takes the byte before it as part of
    // the line it returns. The buffer starts out empty at end and grows towards floor.
    BackwardLines(int fd, qint64 floor, qint64 end) : fd_(fd), floor_(floor), bufferStart_(end), position_(end) {}

    // The line before the position (its line end included) and where it
    // begins; false at the floor or when the file cannot be read.
    bool previous(QByteArray &line, qint64 &start)
    {
        if (position_ <= floor_)
            return false;
        // The line's own end is at position_ − 1; its start follows the
        // line end before that.
        for (;;) {
            // With "ab\ncd\n" from offset 0 and the position at 6, searchEnd is 5 and the search
            // begins at index 4, past the line's own end. It finds the LF at 2, so the line is
            // "cd\n" and starts at 3.
            const qint64 searchEnd = position_ - 1 - bufferStart_; // exclusive, in the buffer
            // The test for searchEnd > 0 matters: lastIndexOf() takes a start of -1 as the last
            // byte, and would find the line's own end.
            const qsizetype at = searchEnd > 0 ? buffer_.lastIndexOf('\n', searchEnd - 1) : -1;
            if (at >= 0) {
                start = bufferStart_ + at + 1;
                break;
            }
            // The buffer reaches back to the floor and holds no earlier line end, so this is the
            // first line.
            if (bufferStart_ <= floor_) {
                start = floor_;
                break;
            }
            if (!extend())
                return false;
        }
        line = buffer_.mid(start - bufferStart_, position_ - start);
        position_ = start;
        buffer_.truncate(start - bufferStart_); // what is read is not needed again
        return true;
    }

private:
    static constexpr qint64 Block = 64 * 1024;

    bool extend()
    {
        // The caller has checked that bufferStart_ is above floor_, so there is at least one byte
        // to read. The block is clipped at the floor to keep the header out of the rows.
        const qint64 from = std::max(floor_, bufferStart_ - Block);
        QByteArray more(bufferStart_ - from, Qt::Uninitialized);
        if (::pread(fd_, more.data(), size_t(more.size()), from) != more.size())
            return false;
        buffer_.prepend(more);
        bufferStart_ = from;
        return true;
    }

    int fd_;
    qint64 floor_;
    qint64 bufferStart_;
    qint64 position_;
    QByteArray buffer_;
};

} // namespace

std::optional<double> IntervalRow::rateIpm() const
{
    // Written as !(seconds > 0) so that a NaN is refused along with zero and negative lengths. 150
    // pulses in 10 s give 900 a minute.
    if (!count || !(seconds > 0))
        return std::nullopt;
    return double(*count) * 60.0 / seconds;
}

std::optional<double> IntervalRow::rateSigmaIpm() const
{
    if (!count || !(seconds > 0))
        return std::nullopt;
    // The root is taken of the count and scaled afterwards, not of the rate: 100 pulses in 10 s
    // are 600 a minute with a sigma of 10 * 60 / 10 = 60.
    return std::sqrt(double(*count)) * 60.0 / seconds;
}

MonitoringFile::~MonitoringFile()
{
    // Closing the descriptor also gives up the lock taken in open().
    if (fd_ >= 0)
        ::close(fd_);
}

QString MonitoringFile::statePath() const
{
    // monitor-a.csv gives monitor-a.state; a path without .csv just gets the ending added.
    return (path_.endsWith(QLatin1String(".csv")) ? path_.chopped(4) : path_) + QStringLiteral(".state");
}

bool MonitoringFile::open(const QString &path, QString &error, const std::function<void(const QString &)> &note)
{
    path_ = path;
    fd_ = monitor::openOwnFile(path, QStringLiteral("the monitoring file"), error);
    if (fd_ < 0)
        return false;
    // The lock comes before anything that changes the file. Without it, a row another monitor is
    // still writing could be taken for a damaged end and cut away. LOCK_NB makes a second monitor
    // fail at once instead of waiting.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK
                    ? QStringLiteral("%1 is in use: another monitor of this station runs").arg(path)
                    : QStringLiteral("cannot lock %1: %2").arg(path, systemError(errno));
        return false;
    }
    if (!setAsideDamagedEnd(error, note))
        return false;
    // Measured after the cut, so a file that held only part of a header is empty by now and gets a
    // new one below.
    end_ = ::lseek(fd_, 0, SEEK_END);
    if (end_ == 0) {
        columns_ = Header.split(',');
        if (!writeAll(Header + "\r\n", error))
            return false;
        // The 2 is the CR and LF written after the header.
        end_ = dataStart_ = Header.size() + 2;
    } else if (!readHeader(error)) {
        return false;
    }
    // loadSaved() compares the state with firstRow_ and end_ and parses a row by columns_, so it
    // comes last.
    firstRow_ = readFirstRow();
    findLastRow();
    loadSaved();
    return true;
}

bool MonitoringFile::readHeader(QString &error)
{
    QByteArray head(int(std::min<qint64>(end_, 64 * 1024)), Qt::Uninitialized);
    if (::pread(fd_, head.data(), size_t(head.size()), 0) != head.size()) {
        error = QStringLiteral("cannot read the monitoring file %1: %2").arg(path_, systemError(errno));
        return false;
    }
    const qsizetype lineEnd = head.indexOf('\n');
    dataStart_ = lineEnd >= 0 ? lineEnd + 1 : head.size();
    QBuffer buffer(&head);
    buffer.open(QIODevice::ReadOnly);
    CsvReader reader(buffer);
    CsvRow row;
    reader.next(row);
    columns_ = row;
    return true;
}

// A cheap look at one field for the backward search in readFrom(); it does not tell whether the
// rest of the row is whole.
std::optional<qint64> MonitoringFile::seqOfLine(const QByteArray &line) const
{
    // seq is the first column of every monitoring file; its digits end at the first comma.
    if (columns_.value(0) != "seq")
        return std::nullopt;
    const qsizetype comma = line.indexOf(',');
    bool ok = false;
    const qint64 seq = line.left(comma < 0 ? line.size() : comma).toLongLong(&ok);
    if (!ok || seq <= 0)
        return std::nullopt;
    return seq;
}

void MonitoringFile::findLastRow()
{
    // The last line with a sequence number; the file's last seq if it is a
    // whole row (a damaged one, cut and ended by an older monitor, is read
    // over).
    lastSeq_ = 0;
    // 0 stands for a file without rows, which saveState() accepts; -1, set below, makes it skip
    // saving. Blank lines at the end change neither.
    lastRowSeq_ = 0;
    BackwardLines lines(fd_, dataStart_, end_);
    QByteArray line;
    qint64 start = 0;
    bool atEnd = true;
    while (lines.previous(line, start)) {
        if (const auto row = wholeRow(line)) {
            lastSeq_ = row->seq;
            if (atEnd)
                lastRowSeq_ = row->seq;
            return;
        }
        if (!withoutLineEnd(line).isEmpty()) {
            atEnd = false;
            lastRowSeq_ = -1;
        }
    }
}

// Goes through readRows() so that a single line is judged by the same rules as a full pass. The
// line is a copy because QBuffer wants a QByteArray it can point to.
std::optional<IntervalRow> MonitoringFile::wholeRow(QByteArray line)
{
    std::optional<IntervalRow> whole;
    QBuffer buffer(&line);
    buffer.open(QIODevice::ReadOnly);
    readRows(buffer, [&](const IntervalRow &row) { whole = row; });
    return whole;
}

std::optional<std::pair<QByteArray, qint64>> MonitoringFile::lineBefore(qint64 offset) const
{
    BackwardLines lines(fd_, dataStart_, offset);
    QByteArray line;
    qint64 start = 0;
    if (!lines.previous(line, start))
        return std::nullopt;
    return std::pair{line, start};
}

// Empty for a file with no rows yet. A state saved at that point therefore no longer matches once
// a first row is written, and the file is read in full instead.
QByteArray MonitoringFile::readFirstRow() const
{
    if (end_ <= dataStart_)
        return {};
    QByteArray head(int(std::min<qint64>(end_ - dataStart_, 4096)), Qt::Uninitialized);
    if (::pread(fd_, head.data(), size_t(head.size()), dataStart_) != head.size())
        return {};
    const qsizetype lineEnd = head.indexOf('\n');
    return withoutLineEnd(lineEnd >= 0 ? head.left(lineEnd + 1) : head);
}

// Each early return leaves saved_ empty, which means "no state that fits" and is not an error.
void MonitoringFile::loadSaved()
{
    saved_.reset();
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps a FIFO
    // of that name from holding up the start before fstat() can rule it out.
    const int fd = ::open(QFile::encodeName(statePath()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    QByteArray text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxStateBytes) {
        text.resize(qsizetype(st.st_size));
        if (::pread(fd, text.data(), size_t(text.size()), 0) != text.size())
            text.clear();
    }
    ::close(fd);
    const QJsonObject o = QJsonDocument::fromJson(text).object();
    // A missing or non-numeric member becomes -1 and is turned down below; so does a text that is
    // no JSON, since it yields an empty object.
    const qint64 seq = qint64(o.value(QLatin1String("seq")).toDouble(-1));
    const qint64 offset = qint64(o.value(QLatin1String("offset")).toDouble(-1));
    // An offset beyond end_ means the file has become shorter since. Latin-1 maps each byte to one
    // character and back, so the first row survives the JSON byte for byte, whatever its encoding.
    if (seq < 0 || offset < dataStart_ || offset > end_ || !o.value(QLatin1String("state")).isObject()
        || o.value(QLatin1String("first")).toString().toLatin1() != firstRow_)
        return;
    // The row the state was saved with must end where the state says.
    if (seq == 0) {
        // The state was saved before any row existed, so it can only belong to the spot right
        // after the header.
        if (offset != dataStart_)
            return;
    } else {
        // For seq 42 and offset 5000, the line ending at byte 5000 must be a whole row numbered
        // 42. Rows after it are no obstacle: they came after the state was saved.
        const auto line = lineBefore(offset);
        if (!line || !line->first.endsWith('\n'))
            return;
        const auto row = wholeRow(line->first);
        if (!row || row->seq != seq)
            return;
    }
    saved_ = Saved{seq, o.value(QLatin1String("state")).toObject()};
}

bool MonitoringFile::saveState(const QJsonObject &state, QString &error)
{
    if (lastRowSeq_ < 0)
        return true; // the file ends in a damaged row: the next row gets the state
    // seq and offset go out as doubles, which hold whole numbers exactly up to 2^53.
    const QJsonObject o{{QLatin1String("seq"), double(lastRowSeq_)},
                        {QLatin1String("offset"), double(end_)},
                        {QLatin1String("first"), QString::fromLatin1(firstRow_)},
                        {QLatin1String("state"), state}};
    const QString path = statePath();
    const QString fresh = path + QStringLiteral(".new");
    const QByteArray freshName = QFile::encodeName(fresh);
    const int fd = ::open(freshName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = QStringLiteral("cannot write the monitor's state %1: %2").arg(fresh, systemError(errno));
        return false;
    }
    // Synced before the rename, so that the new name does not come to stand for contents that have
    // not reached the disk.
    const int failed = monitor::writeSynced(fd, QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    ::close(fd);
    // When the write failed the rename is not tried and the former state stays in place; errno is
    // used only for a failed rename.
    if (failed || std::rename(freshName.constData(), QFile::encodeName(path).constData()) != 0) {
        error = QStringLiteral("cannot write the monitor's state %1: %2").arg(path, systemError(failed ? failed : errno));
        return false;
    }
    return true;
}

bool MonitoringFile::readFrom(qint64 fromSeq, const std::function<void(const IntervalRow &)> &eachRow,
                              QString &error, const std::function<void(const QString &)> &note)
{
    // From the last row before fromSeq, found from the end backwards.
    qint64 start = dataStart_;
    BackwardLines lines(fd_, dataStart_, end_);
    QByteArray line;
    qint64 at = 0;
    // With rows 1 to 10 and fromSeq 8 the search passes 10, 9 and 8 and stops at 7, so eachRow
    // gets 7 to 10. A caller must expect that one earlier row. If no row is below fromSeq, reading
    // starts at the first.
    while (lines.previous(line, at))
        if (const auto seq = seqOfLine(line); seq && *seq < fromSeq) {
            start = at;
            break;
        }
    QFile file;
    // DontCloseHandle leaves fd_ open after file.close(); it carries the lock and is needed for
    // later rows.
    if (!file.open(fd_, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(start)) {
        error = QStringLiteral("cannot read %1: %2").arg(path_, file.errorString());
        return false;
    }
    const qint64 unreadable = readRows(file, [&](const IntervalRow &row) {
        // findLastRow() knows only the number of the last whole row; a higher one met on the way
        // raises lastSeq_.
        lastSeq_ = std::max(lastSeq_, row.seq);
        if (eachRow)
            eachRow(row);
    });
    file.close();
    if (unreadable > 0 && note)
        note(QStringLiteral("%1 holds %2 damaged rows (too few fields, or no sequence number or times): they are "
                            "left out, neither counted nor sent")
                 .arg(path_)
                 .arg(unreadable));
    return true;
}

// Fields are looked up by the header's names, so the order is free and a column the file lacks
// reads as empty. The two rate columns are not read: IntervalRow derives them from count and
// seconds.
qint64 MonitoringFile::readRows(QIODevice &file, const std::function<void(const IntervalRow &)> &eachRow)
{
    CsvReader reader(file);
    CsvRow row;
    QHash<QByteArray, qsizetype> column;
    for (qsizetype i = 0; i < columns_.size(); ++i)
        column.insert(columns_[i], i);
    const qsizetype columns = columns_.size();
    qint64 unreadable = 0;
    while (reader.next(row)) {
        if (row.size() == 1 && row[0].isEmpty())
            continue; // a blank line
        const auto field = [&](const char *name) {
            const qsizetype i = column.value(name, -1);
            // value() gives an empty field for a row that is too short; the fields are fetched
            // before the row's size is checked.
            return i >= 0 ? row.value(i) : QByteArray();
        };
        bool ok = false;
        IntervalRow interval;
        interval.seq = field("seq").toLongLong(&ok);
        interval.start = QDateTime::fromString(QString::fromLatin1(field("start_utc")), Qt::ISODateWithMs);
        interval.end = QDateTime::fromString(QString::fromLatin1(field("end_utc")), Qt::ISODateWithMs);
        bool secondsOk = false;
        interval.seconds = field("seconds").toDouble(&secondsOk);
        // A row is whole when it has every field and its own sequence number
        // and times; anything less was cut or garbled and is not to be sent.
        if (row.size() != columns || !ok || interval.seq <= 0 || !interval.start.isValid() || !interval.end.isValid()
            || !secondsOk) {
            ++unreadable;
            continue;
        }
        // An empty field fails to convert and leaves the optional unset, while "0" is a real count
        // of zero. The optional numbers below work the same way.
        if (const qint64 n = field("count").toLongLong(&ok); ok)
            interval.count = n;
        if (const qint64 n = field("cumulative").toLongLong(&ok); ok)
            interval.cumulative = n;
        interval.alarm = field("alarm") == "1";
        if (const qint64 n = field("threshold").toLongLong(&ok); ok)
            interval.threshold = n;
        if (const double b = field("background_ipm").toDouble(&ok); ok)
            interval.backgroundIpm = b;
        interval.flags = QString::fromUtf8(field("flags")).split(u';', Qt::SkipEmptyParts);
        if (const double d = field("usv_h").toDouble(&ok); ok)
            interval.usvH = d;
        interval.counter = QString::fromUtf8(textFromCsv(field("counter")));
        interval.protocol = QString::fromUtf8(field("protocol"));
        if (const qint64 m = field("missed_s").toLongLong(&ok); ok)
            interval.missedSeconds = m;
        if (eachRow)
            eachRow(interval);
    }
    return unreadable;
}

bool MonitoringFile::setAsideDamagedEnd(QString &error, const std::function<void(const QString &)> &note)
{
    // Every row is written whole with its line end and synced; bytes after
    // the last line end are a row cut short (a crash, a full disk). They are
    // copied into a side file and cut away, so the next row follows the
    // last whole one.
    const qint64 size = ::lseek(fd_, 0, SEEK_END);
    qint64 keep = size;
    char buffer[64 * 1024];
    // Walks back a block at a time until a line end turns up. In a file of 1000 bytes whose last
    // line end is byte 899, i stops at 900, keep becomes 900 and 100 bytes are set aside. Without
    // any line end keep reaches 0.
    while (keep > 0) {
        const qint64 from = std::max<qint64>(0, keep - qint64(sizeof buffer));
        const ssize_t n = ::pread(fd_, buffer, size_t(keep - from), from);
        if (n != keep - from) {
            // A short read sets no errno, so EIO stands in for it.
            error = QStringLiteral("cannot read the monitoring file %1: %2").arg(path_, systemError(n < 0 ? errno : EIO));
            return false;
        }
        qint64 i = n;
        while (i > 0 && buffer[i - 1] != '\n' && buffer[i - 1] != '\r')
            --i;
        keep = from + i;
        if (i > 0)
            break;
    }
    if (keep == size)
        return true;

    QByteArray damaged(size - keep, Qt::Uninitialized);
    if (::pread(fd_, damaged.data(), size_t(damaged.size()), keep) != damaged.size()) {
        error = QStringLiteral("cannot read the monitoring file %1: %2").arg(path_, systemError(errno));
        return false;
    }
    const QString side = path_ + QStringLiteral(".damaged");
    const int sideFd = monitor::openOwnFile(side, QStringLiteral("the side file for damaged rows"), error);
    if (sideFd < 0)
        return false;
    // The copy is synced before the cut below. A crash between the two leaves the bytes in both
    // files rather than in neither.
    const int failed = monitor::writeSynced(sideFd, damaged + "\n");
    ::close(sideFd);
    if (failed) {
        error = QStringLiteral("cannot write %1: %2").arg(side, systemError(failed));
        return false;
    }
    if (::ftruncate(fd_, keep) != 0 || ::fdatasync(fd_) != 0) {
        error = QStringLiteral("cannot cut the damaged row off %1: %2").arg(path_, systemError(errno));
        return false;
    }
    if (note)
        note(QStringLiteral("%1 ended in a row cut short (%2 bytes: \"%3\"); it is set aside in %4 and not sent")
                 .arg(path_)
                 .arg(damaged.size())
                 .arg(QString::fromUtf8(damaged.left(80)))
                 .arg(side));
    return true;
}

bool MonitoringFile::writeAll(const QByteArray &bytes, QString &error)
{
    if (const int failed = monitor::writeSynced(fd_, bytes)) {
        error = QStringLiteral("cannot write the monitoring file %1: %2").arg(path_, systemError(failed));
        return false;
    }
    return true;
}

// The members change only after the write has succeeded, so a failed row does not move end_ or the
// sequence numbers.
bool MonitoringFile::append(const IntervalRow &row, QString &error)
{
    const QHash<QByteArray, QByteArray> values{
        {"seq", QByteArray::number(row.seq)},
        {"start_utc", utc(row.start)},
        {"end_utc", utc(row.end)},
        {"seconds", QByteArray::number(row.seconds, 'f', 3)},
        {"count", optionalNumber(row.count)},
        {"cumulative", optionalNumber(row.cumulative)},
        {"rate_ipm", optionalNumber(row.rateIpm(), 4)},
        {"rate_sigma_ipm", optionalNumber(row.rateSigmaIpm(), 4)},
        {"alarm", row.alarm ? "1" : "0"},
        {"threshold", optionalNumber(row.threshold)},
        {"background_ipm", optionalNumber(row.backgroundIpm, 4)},
        {"flags", row.flags.join(u';').toUtf8()},
        {"usv_h", optionalNumber(row.usvH, 5)},
        {"counter", csvText(row.counter.toUtf8())},
        {"protocol", row.protocol.toUtf8()},
        {"missed_s", optionalNumber(row.missedSeconds)},
    };
    // In the file's own columns, in its order.
    CsvRow fields;
    // A column that is in the file's header but not among the values gets an empty field, which
    // keeps the number of fields equal to the header's, as readRows() demands.
    for (const QByteArray &name : std::as_const(columns_))
        fields.append(values.value(name));
    const QByteArray bytes = csvRow(fields);
    if (!writeAll(bytes, error))
        return false;
    // No row has been written before this one, so it becomes the mark by which a state recognises
    // the file.
    if (end_ == dataStart_)
        firstRow_ = withoutLineEnd(bytes);
    // Now the offset just past this row, which saveState() records and loadSaved() checks.
    end_ += bytes.size();
    lastSeq_ = std::max(lastSeq_, row.seq);
    lastRowSeq_ = row.seq;
    return true;
}
