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

const QByteArray MonitoringFile::Header = QByteArrayLiteral(
    "seq,start_utc,end_utc,seconds,count,cumulative,rate_ipm,rate_sigma_ipm,alarm,threshold,background_ipm,flags,usv_h,"
    "counter,protocol,missed_s");

namespace {

using monitor::systemError;

QByteArray utc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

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

std::optional<double> IntervalRow::rateSigmaIpm() const
{
    if (!count || !(seconds > 0))
        return std::nullopt;
    return std::sqrt(double(*count)) * 60.0 / seconds;
}

MonitoringFile::~MonitoringFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool MonitoringFile::open(const QString &path, const std::function<void(const IntervalRow &)> &eachRow,
                          QString &error, const std::function<void(const QString &)> &note)
{
    path_ = path;
    fd_ = monitor::openOwnFile(path, QStringLiteral("the monitoring file"), error);
    if (fd_ < 0)
        return false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK
                    ? QStringLiteral("%1 is in use: another monitor of this station runs").arg(path)
                    : QStringLiteral("cannot lock %1: %2").arg(path, systemError(errno));
        return false;
    }
    if (!setAsideDamagedEnd(error, note))
        return false;

    QFile file;
    if (!file.open(fd_, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    file.seek(0);
    const qint64 unreadable = readRows(file, eachRow);
    const qint64 size = file.size();
    file.close();
    if (unreadable > 0 && note)
        note(QStringLiteral("%1 holds %2 damaged rows (too few fields, or no sequence number or times): they are "
                            "left out, neither counted nor sent")
                 .arg(path)
                 .arg(unreadable));

    if (size == 0) {
        columns_ = Header.split(',');
        return writeAll(Header + "\r\n", error);
    }
    return true;
}

qint64 MonitoringFile::readRows(QFile &file, const std::function<void(const IntervalRow &)> &eachRow)
{
    CsvReader reader(file);
    CsvRow row;
    QHash<QByteArray, qsizetype> column;
    qsizetype columns = 0;
    bool first = true;
    qint64 unreadable = 0;
    while (reader.next(row)) {
        if (first) {
            first = false;
            columns = row.size();
            columns_ = row;
            for (qsizetype i = 0; i < row.size(); ++i)
                column.insert(row[i], i);
            continue;
        }
        if (row.size() == 1 && row[0].isEmpty())
            continue; // a blank line
        const auto field = [&](const char *name) {
            const qsizetype i = column.value(name, -1);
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
        lastSeq_ = std::max(lastSeq_, interval.seq);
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
    while (keep > 0) {
        const qint64 from = std::max<qint64>(0, keep - qint64(sizeof buffer));
        const ssize_t n = ::pread(fd_, buffer, size_t(keep - from), from);
        if (n != keep - from) {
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
    for (const QByteArray &name : std::as_const(columns_))
        fields.append(values.value(name));
    if (!writeAll(csvRow(fields), error))
        return false;
    lastSeq_ = std::max(lastSeq_, row.seq);
    return true;
}
