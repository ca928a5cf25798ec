#include "record/RecordedRuns.h"

#include "base/StrToInt.h"
#include "record/Csv.h"
#include "record/Record.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <limits>

QString pollsPathFor(const QString &runsPath)
{
    if (runsPath.endsWith(QLatin1String(".csv")))
        return runsPath.chopped(4) + QStringLiteral("-polls.csv");
    return runsPath + QStringLiteral("-polls.csv");
}

namespace {

// One row of messungen.csv as a run; none with the reason in error when its
// count is beyond what the counter can give.
std::optional<ExperimentRun> runOfRow(const CsvRow &row, const RunColumns &columns, qint64 number, qint64 rowNumber,
                                      const QString &runsPath, QString &error)
{
    ExperimentRun r;
    r.run = number;
    r.label = QString::fromUtf8(row.value(columns.label));
    r.background = r.label == QLatin1String("background");
    r.minutes = row.value(columns.elapsed).toDouble() / 60;
    r.outcome = QString::fromUtf8(row.value(columns.outcome));
    bool countOk = false;
    const qint64 count = row.value(columns.count).toLongLong(&countOk);
    // The counter's count is a 32-bit signed number: more is no count the
    // counter gave.
    if (countOk && count > std::numeric_limits<qint32>::max()) {
        error = QStringLiteral("%1 row %2: the count %3 of run %4 is out of range (at most %5)")
                    .arg(runsPath, QString::number(rowNumber), QString::number(count), QString::number(number),
                         QString::number(std::numeric_limits<qint32>::max()));
        return std::nullopt;
    }
    if (countOk && count >= 0)
        r.count = count;
    if (columns.quantity >= 0)
        r.quantity = QString::fromUtf8(row.value(columns.quantity));
    if (columns.value >= 0) {
        bool valueOk = false;
        const double value = row.value(columns.value).toDouble(&valueOk);
        if (valueOk)
            r.value = value;
    }
    return r;
}

// The runs asked for (none: every run) as their rows give them, and their
// order in the file; none with the reason in error when a row cannot be
// taken, a run is written twice or one asked for is missing.
std::optional<QHash<qint64, ExperimentRun>> runRows(CsvReader &reader, const RunColumns &columns,
                                                    const QList<qint64> &runs, const QString &runsPath,
                                                    QList<qint64> &order, QString &error)
{
    QHash<qint64, ExperimentRun> found;
    QHash<qint64, qint64> rowOf; // the row each run was read from, the header row 1
    CsvRow row;
    for (qint64 rowNumber = 2; reader.next(row); ++rowNumber) {
        bool ok = false;
        const qint64 number = row.value(columns.run).toLongLong(&ok);
        if (!ok || (!runs.isEmpty() && !runs.contains(number)))
            continue;
        // A run written twice (a hand edit, two records pasted together)
        // cannot say which row is the run.
        if (rowOf.contains(number)) {
            error = QStringLiteral("%1 row %2: run %3 is written twice (first in row %4)")
                        .arg(runsPath, QString::number(rowNumber), QString::number(number),
                             QString::number(rowOf.value(number)));
            return std::nullopt;
        }
        rowOf.insert(number, rowNumber);
        auto r = runOfRow(row, columns, number, rowNumber, runsPath, error);
        if (!r)
            return std::nullopt;
        order.append(number);
        found.insert(number, *r);
    }
    for (const qint64 number : runs) {
        if (!found.contains(number)) {
            error = QStringLiteral("%1 has no run %2").arg(runsPath, QString::number(number));
            return std::nullopt;
        }
    }
    if (found.isEmpty()) {
        error = QStringLiteral("%1 holds no run").arg(runsPath);
        return std::nullopt;
    }
    return found;
}

// Whether a count line is a whole number beyond the counter's 32 bits: in
// decimal above 2147483647, in hexadecimal of more than 8 significant digits.
// The console's conversion takes it for no number at all.
bool beyond32Bits(QStringView line)
{
    QStringView digits = line;
    int base = 10;
    if (digits.startsWith(u"0x") || digits.startsWith(u"0X")) {
        digits = digits.mid(2);
        base = 16;
    } else if (digits.startsWith(u'$') || digits.startsWith(u'x') || digits.startsWith(u'X')) {
        digits = digits.mid(1);
        base = 16;
    } else if (digits.startsWith(u'+')) {
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits)
        if (!(base == 16 ? c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f') : c.isDigit())
            || c.unicode() > 0x7f)
            return false;
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.mid(1);
    if (base == 16)
        return digits.size() > 8;
    return digits.size() > 10 || (digits.size() == 10 && digits > u"2147483647");
}

// The polls of the runs found, when their file is there: a run without is a
// run without polls. Count lines that are no count are left out; false with
// the reason in error (the row named) for a count beyond the counter's 32
// bits, as for a run's count.
bool addPolls(const QString &runsPath, QHash<qint64, ExperimentRun> &found, QString &error)
{
    const QString pollsPath = pollsPathFor(runsPath);
    QFile pollsFile(pollsPath);
    if (QString none; !openRegularFile(pollsFile, none))
        return true;
    CsvReader polls(pollsFile);
    CsvRow row;
    polls.next(row);
    const qsizetype pollRun = row.indexOf("run");
    const qsizetype pollSeconds = row.indexOf("seconds");
    const qsizetype pollLine = row.indexOf("line");
    if (pollRun < 0 || pollSeconds < 0 || pollLine < 0)
        return true;
    for (qint64 rowNumber = 2; polls.next(row); ++rowNumber) {
        bool ok = false;
        const qint64 number = row.value(pollRun).toLongLong(&ok);
        if (!ok || !found.contains(number))
            continue;
        bool secondsOk = false;
        const double seconds = row.value(pollSeconds).toDouble(&secondsOk);
        const QString line = QString::fromUtf8(row.value(pollLine)).trimmed();
        const auto count = toInt32(line);
        if (!count && beyond32Bits(line)) {
            error = QStringLiteral("%1 row %2: the count %3 of a poll of run %4 is out of range (at most %5)")
                        .arg(pollsPath, QString::number(rowNumber), line, QString::number(number),
                             QString::number(std::numeric_limits<qint32>::max()));
            return false;
        }
        if (secondsOk && count && *count >= 0)
            found[number].polls.push_back({seconds, *count});
    }
    return true;
}

} // namespace

std::optional<QList<ExperimentRun>> readRecordedRuns(const QString &runsPath, const QList<qint64> &runs,
                                                     QString &error)
{
    QFile file(runsPath);
    if (!openRegularFile(file, error))
        return std::nullopt;
    CsvReader reader(file);
    const auto columns = readRunColumns(reader, runsPath, error);
    if (!columns)
        return std::nullopt;
    QList<qint64> order;
    auto found = runRows(reader, *columns, runs, runsPath, order, error);
    if (!found)
        return std::nullopt;
    if (!addPolls(runsPath, *found, error))
        return std::nullopt;
    QList<ExperimentRun> result;
    for (const qint64 number : runs.isEmpty() ? order : runs) {
        ExperimentRun r = found->value(number);
        std::stable_sort(r.polls.begin(), r.polls.end(),
                         [](const RunPoll &a, const RunPoll &b) { return a.seconds < b.seconds; });
        result.append(r);
    }
    return result;
}
