#include "record/Record.h"

#include "base/StrToInt.h"
#include "record/Csv.h"
#include "statistics/Statistics.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QByteArray MeasurementRecord::RunHeader =
    "run,label,start,end,port,counter,preset_min,elapsed_s,outcome,link_lost,result,count,count_sigma,"
    "rate_ipm,rate_sigma_ipm,rate_low95_ipm,rate_high95_ipm,shown_ipm";
const QByteArray MeasurementRecord::PollHeader = "run,seconds,line";

namespace {

constexpr int MaxAlternatives = 99;

// The counter speaks 8-bit text; the record is UTF-8.
QByteArray utf8FromLatin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes).toUtf8();
}

// ISO 8601 to the second, with the UTC offset ("+02:00").
QByteArray isoStamp(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    const int offsetMinutes = time.offsetFromUtc() / 60;
    const int magnitude = std::abs(offsetMinutes);
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + (offsetMinutes < 0 ? '-' : '+')
           + QByteArray::number(magnitude / 60).rightJustified(2, '0') + ':'
           + QByteArray::number(magnitude % 60).rightJustified(2, '0');
}

QByteArray decimal(double value, int decimals)
{
    return QByteArray::number(value, 'f', decimals);
}

QByteArray outcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Ended:
        return "ended";
    case RunOutcome::Aborted:
        return "aborted";
    case RunOutcome::Interrupted:
        break;
    }
    return "interrupted";
}

QList<QByteArray> runFields(const RunRow &row)
{
    QByteArray count, countSigma, rate, rateSigma, rateLow, rateHigh;
    if (row.result) {
        if (const auto n = toInt32(QString::fromLatin1(*row.result))) {
            count = QByteArray::number(*n);
            if (const auto c = countStatistics(*n))
                countSigma = decimal(c->sigma, 4);
            const double minutes = row.elapsedSeconds / 60;
            if (minutes > 0)
                rate = decimal(*n / minutes, 4);
            if (const auto r = rateStatistics(*n, minutes)) {
                rateSigma = decimal(r->sigma, 4);
                rateLow = decimal(r->interval95.lower, 4);
                rateHigh = decimal(r->interval95.upper, 4);
            }
        }
    }
    return {QByteArray::number(row.run),
            row.label.toUtf8(),
            isoStamp(row.start),
            isoStamp(row.end),
            row.port.toUtf8(),
            row.counter.toUtf8(),
            QByteArray::number(row.presetMinutes),
            decimal(row.elapsedSeconds, 3),
            outcomeName(row.outcome),
            QByteArray::number(row.linkLost),
            row.result ? utf8FromLatin1(*row.result) : QByteArray(),
            count,
            countSigma,
            rate,
            rateSigma,
            rateLow,
            rateHigh,
            row.shownIpm ? QByteArray::number(*row.shownIpm) : QByteArray()};
}

// The highest run number in the first column of a record's file; 0 for none.
// Lenient: a damaged row is skipped.
qint64 highestRun(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    CsvReader reader(file);
    qint64 highest = 0;
    CsvRow row;
    while (reader.next(row)) {
        const QByteArray &first = row.front();
        if (first.isEmpty() || first.size() > 18)
            continue;
        if (std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; }))
            highest = std::max(highest, first.toLongLong());
    }
    return highest;
}

// Whether the first bytes of a file (the header's length and one more) are the header row.
bool beginsWithHeader(const QByteArray &head, const QByteArray &header)
{
    return head.startsWith(header)
           && (head.size() == header.size() || head.back() == '\r' || head.back() == '\n');
}

// Whether the file can hold the record: missing, empty, or beginning with the header row.
bool isOurs(const QString &path, const QByteArray &header)
{
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return true; // cannot tell; writing will say what is wrong
    const QByteArray head = file.read(header.size() + 1);
    return head.isEmpty() || beginsWithHeader(head, header);
}

RecordProblem::Kind kindOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return RecordProblem::NotWritable;
    case ENOSPC:
    case EDQUOT:
        return RecordProblem::DiskFull;
    default:
        return RecordProblem::Failed;
    }
}

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void syncDirectory(const QString &directory)
{
    const Fd dir{::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

} // namespace

MeasurementRecord::MeasurementRecord(QString directory) : directory_(std::move(directory)) {}

QString MeasurementRecord::runsPath()
{
    resolve();
    return directory_ + u'/' + base_ + QStringLiteral(".csv");
}

QString MeasurementRecord::pollsPath()
{
    resolve();
    return directory_ + u'/' + base_ + QStringLiteral("-polls.csv");
}

void MeasurementRecord::resolve()
{
    if (!base_.isEmpty())
        return;
    QString foreign;
    for (int k = 1; k <= MaxAlternatives; ++k) {
        base_ = k == 1 ? QStringLiteral("messungen") : QStringLiteral("messungen-%1").arg(k);
        const QString runs = directory_ + u'/' + base_ + QStringLiteral(".csv");
        const QString polls = directory_ + u'/' + base_ + QStringLiteral("-polls.csv");
        const bool runsOurs = isOurs(runs, RunHeader);
        if (runsOurs && isOurs(polls, PollHeader))
            break;
        if (foreign.isEmpty())
            foreign = runsOurs ? polls : runs;
    }
    if (!foreign.isEmpty())
        problem(RecordProblem::Foreign, foreign, 0, directory_ + u'/' + base_ + QStringLiteral(".csv"));
}

qint64 MeasurementRecord::beginRun()
{
    const qint64 found = std::max(highestRun(runsPath()), highestRun(pollsPath()));
    lastRun_ = std::max(lastRun_, found) + 1;
    return lastRun_;
}

bool MeasurementRecord::appendRun(const RunRow &row)
{
    const QByteArray bytes = csvRow(runFields(row));
    // A file found foreign at the moment of writing moves the record once.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (const Appended a = append(runsPath(), RunHeader, bytes, true); a != Appended::Foreign)
            return a == Appended::Written;
    return false;
}

bool MeasurementRecord::appendPoll(const PollRow &row)
{
    const QByteArray bytes = csvRow({QByteArray::number(row.run), decimal(row.seconds, 3), utf8FromLatin1(row.line)});
    for (int attempt = 0; attempt < 2; ++attempt)
        if (const Appended a = append(pollsPath(), PollHeader, bytes, false); a != Appended::Foreign)
            return a == Appended::Written;
    return false;
}

MeasurementRecord::Appended MeasurementRecord::append(const QString &path, const QByteArray &header,
                                                      const QByteArray &row, bool sync)
{
    const Fd file{::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666)};
    if (file.fd < 0) {
        problem(kindOf(errno), path, errno);
        return Appended::Failed;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        problem(kindOf(errno), path, errno);
        return Appended::Failed;
    }
    const off_t before = st.st_size;
    QByteArray bytes;
    if (before == 0) {
        bytes = header + "\r\n";
    } else {
        QByteArray head(header.size() + 1, '\0');
        const ssize_t got = ::pread(file.fd, head.data(), head.size(), 0);
        head.truncate(std::max<ssize_t>(got, 0));
        if (!beginsWithHeader(head, header)) {
            // Replaced since it was looked at: leave it, and go on beside it.
            base_.clear();
            resolve();
            return Appended::Foreign;
        }
        char last = '\n';
        if (::pread(file.fd, &last, 1, before - 1) == 1 && last != '\n')
            bytes = "\r\n"; // a last row without its line end (edited by hand) stays a row of its own
    }
    bytes += row;

    const auto undo = [&](int error) {
        // What went in of this row goes again: the rows before it stay as they were.
        if (::ftruncate(file.fd, before) != 0) {
            // Nothing more can be done; the error below is the one that matters.
        }
        problem(kindOf(error), path, error);
        return Appended::Failed;
    };
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file.fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return undo(errno);
        }
        done += n;
    }
    // A run's row is synced: written, it survives a crash of the machine too.
    // A poll row is only written, which a killed program cannot take back;
    // syncing each one would hold the window up for milliseconds at every
    // count line a streaming counter sends.
    if (!sync)
        return Appended::Written;
    if (::fsync(file.fd) != 0)
        return undo(errno);
    if (before == 0)
        syncDirectory(directory_);
    return Appended::Written;
}

void MeasurementRecord::problem(RecordProblem::Kind kind, const QString &path, int error, const QString &movedTo)
{
    if (OnProblem)
        OnProblem({kind, path, error, movedTo});
}
