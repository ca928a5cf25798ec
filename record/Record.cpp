#include "record/Record.h"

#include "base/StrToInt.h"
#include "record/Csv.h"
#include "statistics/Statistics.h"

#include <QFile>

#include <algorithm>
#include <optional>

#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QByteArray MeasurementRecord::OlderRunHeader =
    "run,label,start,end,port,counter,preset_min,elapsed_s,outcome,link_lost,result,count,count_sigma,"
    "rate_ipm,rate_sigma_ipm,rate_low95_ipm,rate_high95_ipm,shown_ipm";
const QByteArray MeasurementRecord::VerdictRunHeader =
    OlderRunHeader
    + ",role,net_ipm,net_sigma_ipm,lc_ipm,ld_ipm,decision,decision_method,background_run,stop,quantity,value";
const QByteArray MeasurementRecord::DoseRunHeader = VerdictRunHeader + ",usv_h";
const QByteArray MeasurementRecord::RunHeader = DoseRunHeader + ",protocol,missed_s,refused";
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

QByteArray optionalDecimal(const std::optional<double> &value, int decimals)
{
    return value ? decimal(*value, decimals) : QByteArray();
}

// A line of the counter: a number stays a number, anything else is guarded as text.
QByteArray counterLine(const QByteArray &line)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    const QByteArray utf8 = utf8FromLatin1(line);
    return number.match(QString::fromUtf8(utf8)).hasMatch() ? utf8 : csvText(utf8);
}


QList<QByteArray> runFields(const RunRow &row)
{
    QByteArray count, countSigma, rate, rateSigma, rateLow, rateHigh;
    // A refused run keeps what the counter said, not as its count.
    if (row.result && row.refused.isEmpty()) {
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
            csvText(row.label.toUtf8()),
            isoStamp(row.start),
            isoStamp(row.end),
            csvText(row.port.toUtf8()),
            csvText(row.counter.toUtf8()),
            QByteArray::number(row.presetMinutes),
            decimal(row.elapsedSeconds, 3),
            outcomeName(row.outcome),
            QByteArray::number(row.linkLost),
            row.result ? counterLine(*row.result) : QByteArray(),
            count,
            countSigma,
            rate,
            rateSigma,
            rateLow,
            rateHigh,
            row.shownIpm ? QByteArray::number(*row.shownIpm) : QByteArray(),
            row.role.toUtf8(),
            optionalDecimal(row.netIpm, 4),
            optionalDecimal(row.netSigmaIpm, 4),
            optionalDecimal(row.lcIpm, 4),
            optionalDecimal(row.ldIpm, 4),
            row.decision.toUtf8(),
            csvText(row.decisionMethod.toUtf8()),
            row.backgroundRun ? QByteArray::number(*row.backgroundRun) : QByteArray(),
            row.stop.toUtf8(),
            csvText(row.quantity.toUtf8()),
            row.quantityValue ? QByteArray::number(*row.quantityValue, 'g', 12) : QByteArray(),
            optionalDecimal(row.usvH, 5),
            row.protocol.toUtf8(),
            row.missedSeconds ? QByteArray::number(*row.missedSeconds) : QByteArray(),
            csvText(row.refused.toUtf8())};
}

// The header rows a file of the record may begin with, as fields.
QList<CsvRow> headerRows(const QList<QByteArray> &headers)
{
    QList<CsvRow> rows;
    for (const QByteArray &header : headers)
        rows.append(header.split(','));
    return rows;
}

const QList<QByteArray> &runHeaders()
{
    static const QList<QByteArray> headers{MeasurementRecord::RunHeader, MeasurementRecord::DoseRunHeader,
                                           MeasurementRecord::VerdictRunHeader, MeasurementRecord::OlderRunHeader};
    return headers;
}

const QList<QByteArray> &pollHeaders()
{
    static const QList<QByteArray> headers{MeasurementRecord::PollHeader};
    return headers;
}

// The number of columns of the header a row is, or -1 when it is none of them.
int headerColumns(const CsvRow &row, const QList<QByteArray> &headers)
{
    for (const CsvRow &header : headerRows(headers))
        if (row == header)
            return int(header.size());
    return -1;
}

// A run number: digits only, 18 at the most.
std::optional<qint64> runNumber(const QByteArray &field)
{
    if (field.isEmpty() || field.size() > 18
        || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return field.toLongLong();
}

// Opens a file of the record only if it is a regular file, without blocking on
// a FIFO; -1 with errno set otherwise (ENXIO for a file of another kind).
int openRegular(const QString &path, int flags, mode_t mode = 0)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Whether the file can hold the record: missing, empty, or beginning with one
// of the header rows (after a byte-order mark, if any).
bool isOurs(const QString &path, const QList<QByteArray> &headers)
{
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0)
        return errno != ENXIO; // missing, or cannot tell: writing will say what is wrong
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return true;
    }
    CsvReader reader(file);
    CsvRow first;
    return !reader.next(first) || headerColumns(first, headers) > 0;
}

// Locks between the programs sharing a record, open file description locks
// (fcntl F_OFD_*): they belong to the open file, not the process, so that the
// window's and a command's MeasurementRecord, and two of them in one process,
// keep each other out alike, and go with the file's closing or the program's
// end. Offsets below ClaimBase stand for the file's contents: whoever appends,
// or chooses a run number, holds them. The offset ClaimBase + N, far beyond
// any real file, is the claim on run number N while its run goes on.
constexpr off_t ClaimBase = off_t(1) << 60;

bool lockRange(int fd, short type, off_t start, off_t length, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Holds the contents of a file of the record for as long as it lives.
class ContentsLock {
public:
    ContentsLock(int fd, short type) : fd_(fd) { locked_ = lockRange(fd, type, 0, ClaimBase, true); }
    ~ContentsLock()
    {
        if (locked_)
            lockRange(fd_, F_UNLCK, 0, ClaimBase, false);
    }
    ContentsLock(const ContentsLock &) = delete;
    ContentsLock &operator=(const ContentsLock &) = delete;

private:
    int fd_;
    bool locked_;
};

// The highest run number another open file holds a claim on above `above`; `above` for none.
qint64 highestClaim(int fd, qint64 above)
{
    qint64 highest = above;
    off_t from = ClaimBase + above + 1;
    for (int guard = 0; guard < 10000; ++guard) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = from;
        probe.l_len = 0;
        if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
            break;
        highest = std::max<qint64>(highest, probe.l_start - ClaimBase);
        from = probe.l_start + std::max<off_t>(probe.l_len, 1);
    }
    return highest;
}

// Reads what was appended to a file of the record since the last look: the
// highest run number, the header, and whether the file ends in a quoted field.
// A file replaced or cut shorter since is read again from its start.
void scanFile(int fd, MeasurementRecord::Scan &scan, const QList<QByteArray> &headers)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    // A file written over in place (its beginning is not what it was) is read again too.
    QByteArray head(qsizetype(std::min<qint64>(st.st_size, 512)), '\0');
    head.truncate(std::max<ssize_t>(0, ::pread(fd, head.data(), size_t(head.size()), 0)));
    if (!scan.valid || scan.device != quint64(st.st_dev) || scan.inode != quint64(st.st_ino)
        || st.st_size < scan.scanned || !head.startsWith(scan.head)) {
        scan = MeasurementRecord::Scan{};
        scan.valid = true;
        scan.device = quint64(st.st_dev);
        scan.inode = quint64(st.st_ino);
    }
    if (scan.head.size() < head.size())
        scan.head = head;
    if (st.st_size == scan.scanned)
        return;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(scan.scanned))
        return;
    CsvReader reader(file);
    CsvRow row;
    while (reader.next(row)) {
        if (scan.columns == 0) {
            scan.columns = headerColumns(row, headers);
            continue;
        }
        if (const auto number = runNumber(row.front()))
            scan.highest = std::max(scan.highest, *number);
    }
    scan.openQuote = reader.endedInsideQuotes();
    // The cut row is read again once it has been closed.
    scan.scanned = scan.openQuote ? scan.scanned + reader.rowOffset() : qint64(st.st_size);
}

// What goes into a file of the record, of `size` bytes, for a row: the header
// where there is none yet, then the row on a line of its own; closed where a
// quoted field the file was cut in had to be closed for that.
QByteArray bytesToAppend(int fd, off_t size, const MeasurementRecord::Scan &scan, const QList<QByteArray> &headers,
                         QList<QByteArray> fields, bool &closed)
{
    QByteArray bytes;
    if (scan.columns == 0) {
        // No header yet: the file is empty, or holds a byte-order mark only.
        bytes = headers.front() + "\r\n";
    } else {
        if (scan.openQuote) {
            // Cut inside a quoted field: closing it keeps the new row a row of its own.
            bytes = "\"\r\n";
            closed = true;
        } else {
            char last = '\n';
            if (::pread(fd, &last, 1, size - 1) == 1 && last != '\n')
                bytes = "\r\n"; // a last row without its line end (edited by hand) stays a row of its own
        }
        // An older record is continued in its own columns.
        fields = fields.mid(0, scan.columns);
    }
    bytes += csvRow(fields);
    return bytes;
}

// Writes all of bytes, going on after a signal: 0, or the error that stopped it.
int writeWhole(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += n;
    }
    return 0;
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
        const bool runsOurs = isOurs(runs, runHeaders());
        if (runsOurs && isOurs(polls, pollHeaders()))
            break;
        if (foreign.isEmpty())
            foreign = runsOurs ? polls : runs;
    }
    if (!foreign.isEmpty())
        problem(RecordProblem::Foreign, foreign, 0, directory_ + u'/' + base_ + QStringLiteral(".csv"));
}

MeasurementRecord::~MeasurementRecord()
{
    if (claimFd_ >= 0)
        ::close(claimFd_); // and with it the claim
}

qint64 MeasurementRecord::beginRun()
{
    const QString runs = runsPath();
    const QString polls = pollsPath();
    if (claimPath_ != runs && claimFd_ >= 0) {
        ::close(claimFd_);
        claimFd_ = -1;
    }
    if (claimFd_ < 0) {
        claimFd_ = openRegular(runs, O_RDWR | O_CREAT, 0666);
        claimPath_ = runs;
    }
    // Choosing and claiming happen under the runs file's lock, which every
    // other chooser and appender takes as well; the polls are read under
    // theirs, as a row half written would be misread.
    const Fd readOnly{claimFd_ < 0 ? openRegular(runs, O_RDONLY) : -1};
    const int runsFd = claimFd_ >= 0 ? claimFd_ : readOnly.fd;
    std::optional<ContentsLock> runsLock;
    if (runsFd >= 0) {
        runsLock.emplace(runsFd, claimFd_ >= 0 ? F_WRLCK : F_RDLCK);
        scanFile(runsFd, runsScan_, runHeaders());
    }
    qint64 highest = std::max(lastRun_, runsScan_.highest);
    if (const Fd file{openRegular(polls, O_RDONLY)}; file.fd >= 0) {
        const ContentsLock lock(file.fd, F_RDLCK);
        scanFile(file.fd, pollsScan_, pollHeaders());
        highest = std::max(highest, pollsScan_.highest);
    }
    // Without a writable file nothing can be claimed, and nothing will be written.
    if (claimFd_ >= 0) {
        highest = highestClaim(claimFd_, highest);
        if (lastRun_ > 0)
            lockRange(claimFd_, F_UNLCK, ClaimBase + lastRun_, 1, false);
        lockRange(claimFd_, F_WRLCK, ClaimBase + highest + 1, 1, false);
    }
    lastRun_ = highest + 1;
    return lastRun_;
}

bool MeasurementRecord::appendRun(const RunRow &row)
{
    const QList<QByteArray> fields = runFields(row);
    Appended a = Appended::Failed;
    // A file found foreign at the moment of writing moves the record once.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (a = append(runsPath(), runHeaders(), runsScan_, fields, true); a != Appended::Foreign)
            break;
    // The run's number is in the record now (or the run is over anyway): the
    // claim on it goes, and with it the open file, which would keep the disk
    // from being unmounted or made read-only while the window waits.
    if (row.run == lastRun_ && claimFd_ >= 0) {
        ::close(claimFd_);
        claimFd_ = -1;
    }
    return a == Appended::Written;
}

bool MeasurementRecord::appendPoll(const PollRow &row)
{
    const QList<QByteArray> fields{QByteArray::number(row.run), decimal(row.seconds, 3), counterLine(row.line)};
    for (int attempt = 0; attempt < 2; ++attempt)
        if (const Appended a = append(pollsPath(), pollHeaders(), pollsScan_, fields, false); a != Appended::Foreign)
            return a == Appended::Written;
    return false;
}

MeasurementRecord::Appended MeasurementRecord::append(const QString &path, const QList<QByteArray> &headers,
                                                      Scan &scan, QList<QByteArray> fields, bool sync)
{
    const Fd file{openRegular(path, O_RDWR | O_APPEND | O_CREAT, 0666)};
    if (file.fd < 0) {
        if (errno == ENXIO) {
            // A FIFO, a device or a directory of the record's name: not ours.
            base_.clear();
            resolve();
            return Appended::Foreign;
        }
        problem(kindOf(errno), path, errno);
        return Appended::Failed;
    }
    // Whoever else appends to this file waits until the row is written whole,
    // and cannot cut back anything but its own.
    const ContentsLock lock(file.fd, F_WRLCK);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        problem(kindOf(errno), path, errno);
        return Appended::Failed;
    }
    scanFile(file.fd, scan, headers);
    if (scan.columns < 0) {
        // Replaced since it was looked at: leave it, and go on beside it.
        base_.clear();
        resolve();
        return Appended::Foreign;
    }
    const off_t before = st.st_size;
    bool closed = false;
    const QByteArray bytes = bytesToAppend(file.fd, before, scan, headers, std::move(fields), closed);

    const auto undo = [&](int error) {
        // What went in of this row goes again: the rows before it stay as they
        // were, and nobody else has written since, as the lock is still held.
        if (::ftruncate(file.fd, before) != 0) {
            // Nothing more can be done; the error below is the one that matters.
        }
        scan.valid = false;
        problem(kindOf(error), path, error);
        return Appended::Failed;
    };
    if (const int error = writeWhole(file.fd, bytes))
        return undo(error);
    // A run's row is synced: written, it survives a crash of the machine too.
    // A poll row is only written, which a killed program cannot take back;
    // syncing each one would hold the window up for milliseconds at every
    // count line a streaming counter sends.
    if (sync) {
        if (::fsync(file.fd) != 0)
            return undo(errno);
        if (before == 0)
            syncDirectory(directory_);
    }
    if (closed)
        problem(RecordProblem::Damaged, path, 0);
    return Appended::Written;
}

void MeasurementRecord::problem(RecordProblem::Kind kind, const QString &path, int error, const QString &movedTo)
{
    if (OnProblem)
        OnProblem({kind, path, error, movedTo});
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

std::optional<RunColumns> readRunColumns(CsvReader &reader, const QString &path, QString &error)
{
    CsvRow header;
    reader.next(header);
    RunColumns c;
    c.run = header.indexOf("run");
    c.label = header.indexOf("label");
    c.elapsed = header.indexOf("elapsed_s");
    c.outcome = header.indexOf("outcome");
    c.count = header.indexOf("count");
    c.role = header.indexOf("role");
    c.quantity = header.indexOf("quantity");
    c.value = header.indexOf("value");
    c.start = header.indexOf("start");
    c.counter = header.indexOf("counter");
    if (c.run != 0 || c.elapsed < 0 || c.count < 0) {
        error = QStringLiteral("%1 is no measurement record (its first row is not the record's header)").arg(path);
        return std::nullopt;
    }
    return c;
}
