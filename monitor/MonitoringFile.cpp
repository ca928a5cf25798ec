/*
 * Keeps the intervals in a CSV file that is locked, read back once and then only appended to.
 * open() takes the lock, replays the stored rows through a callback, finds the highest sequence
 * number and leaves the end of the file ready for a new row; append() then adds rows through the
 * same descriptor. Both write through writeAll(), which syncs and turns a failure into a message.
 * open() must have succeeded before append() is called.
 */
#include "monitor/MonitoringFile.h"

#include "monitor/SyncedWrite.h"

#include "record/Csv.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// append() writes its fields in exactly this order, so a change here needs the same change there.
// open() finds the columns by these names.
const QByteArray MonitoringFile::Header = QByteArrayLiteral(
    "seq,start_utc,end_utc,seconds,count,cumulative,rate_ipm,rate_sigma_ipm,alarm,threshold,background_ipm,flags");

namespace {

using monitor::systemError;

QByteArray utc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

// No value becomes an empty field, which open() reads back as none; a count of 0 is written as "0"
// and stays a count. The decimals apply to floating-point values only.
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

} // namespace

std::optional<double> IntervalRow::rateIpm() const
{
    if (!count || !(seconds > 0))
        return std::nullopt;
    return double(*count) * 60.0 / seconds;
}

// 100 pulses in 30 s give a rate of 200 ipm and a σ of 10 * 60 / 30 = 20 ipm.
std::optional<double> IntervalRow::rateSigmaIpm() const
{
    if (!count || !(seconds > 0))
        return std::nullopt;
    return std::sqrt(double(*count)) * 60.0 / seconds;
}

// Closing the descriptor also gives up the lock.
MonitoringFile::~MonitoringFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool MonitoringFile::open(const QString &path, const std::function<void(const IntervalRow &)> &eachRow,
                          QString &error)
{
    path_ = path;
    // O_APPEND puts each write at the end of the file, wherever reading has left the position.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = QStringLiteral("cannot open the monitoring file %1: %2").arg(path, systemError(errno));
        return false;
    }
    // Locked before reading, so no other monitor can add rows after lastSeq_ is determined.
    // LOCK_NB makes a second monitor fail at once instead of waiting.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK
                    ? QStringLiteral("%1 is in use: another monitor of this station runs").arg(path)
                    : QStringLiteral("cannot lock %1: %2").arg(path, systemError(errno));
        return false;
    }

    QFile file;
    // DontCloseHandle keeps fd_ open when file is closed below; the lock and the later appends
    // depend on it.
    if (!file.open(fd_, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    file.seek(0);
    CsvReader reader(file);
    CsvRow row;
    QHash<QByteArray, qsizetype> column;
    bool first = true;
    while (reader.next(row)) {
        if (first) {
            first = false;
            for (qsizetype i = 0; i < row.size(); ++i)
                column.insert(row[i], i);
            continue;
        }
        // A missing column or a row that is too short gives an empty field, so the optional values
        // stay unset.
        const auto field = [&](const char *name) {
            const qsizetype i = column.value(name, -1);
            return i >= 0 ? row.value(i) : QByteArray();
        };
        bool ok = false;
        IntervalRow interval;
        interval.seq = field("seq").toLongLong(&ok);
        if (!ok || interval.seq <= 0)
            continue; // a torn or blank row
        interval.start = QDateTime::fromString(QString::fromLatin1(field("start_utc")), Qt::ISODateWithMs);
        interval.end = QDateTime::fromString(QString::fromLatin1(field("end_utc")), Qt::ISODateWithMs);
        interval.seconds = field("seconds").toDouble();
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
        // The maximum, not the last row's number, so rows out of order cannot lower it.
        lastSeq_ = std::max(lastSeq_, interval.seq);
        if (eachRow)
            eachRow(interval);
    }
    const qint64 size = file.size();
    QByteArray last;
    if (size > 0 && file.seek(size - 1))
        last = file.read(1);
    file.close();

    // An empty file gets the header. Otherwise a last byte that ends no line, as in "57,20", gets
    // a line end; the blank row this can leave is skipped when reading, having no sequence number.
    if (size == 0)
        return writeAll(Header + "\r\n", error);
    // A row cut short by a crash is ended, so the next row stands on its own line.
    if (last != "\n" && last != "\r")
        return writeAll("\r\n", error);
    return true;
}

bool MonitoringFile::writeAll(const QByteArray &bytes, QString &error)
{
    // writeSynced() returns 0 on success, otherwise the error number for the message.
    if (const int failed = monitor::writeSynced(fd_, bytes)) {
        error = QStringLiteral("cannot write the monitoring file %1: %2").arg(path_, systemError(failed));
        return false;
    }
    return true;
}

bool MonitoringFile::append(const IntervalRow &row, QString &error)
{
    const CsvRow fields{QByteArray::number(row.seq),
                        utc(row.start),
                        utc(row.end),
                        QByteArray::number(row.seconds, 'f', 3),
                        optionalNumber(row.count),
                        optionalNumber(row.cumulative),
                        optionalNumber(row.rateIpm(), 4),
                        optionalNumber(row.rateSigmaIpm(), 4),
                        row.alarm ? "1" : "0",
                        optionalNumber(row.threshold),
                        optionalNumber(row.backgroundIpm, 4),
                        row.flags.join(u';').toUtf8()};
    if (!writeAll(csvRow(fields), error))
        return false;
    // Raised only after the row has been written, so a failed append leaves lastSeq() as it was.
    lastSeq_ = std::max(lastSeq_, row.seq);
    return true;
}
