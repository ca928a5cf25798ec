/*
 * Writes a pair of CSV files, one row per run and one per count line, joined by a run number that
 * counts up from 1. The constructor writes both headers, run() appends to both files, and
 * polledRun() builds the count lines and passes them to run().
 */
#include "RecordWriter.h"

#include "record/Csv.h"
#include "record/Record.h"

#include <cmath>

RecordWriter::RecordWriter(const QString &directory)
    : runs_(directory + QStringLiteral("/messungen.csv")), polls_(directory + QStringLiteral("/messungen-polls.csv"))
{
    if (!runs_.open(QIODevice::WriteOnly) || !polls_.open(QIODevice::WriteOnly))
        qFatal("cannot write a record in %s", qPrintable(directory));
    runs_.write(csvRow(MeasurementRecord::RunHeader.split(',')));
    polls_.write(csvRow(MeasurementRecord::PollHeader.split(',')));
}

qint64 RecordWriter::run(const QByteArray &label, double seconds, const std::vector<std::pair<double, qint64>> &polls,
                         qint64 result, const QByteArray &quantity, std::optional<double> value)
{
    ++last_;
    for (const auto &[at, count] : polls)
        polls_.write(csvRow({QByteArray::number(last_), QByteArray::number(at, 'f', 3), QByteArray::number(count)}));
    const QByteArray count = QByteArray::number(result);
    // The fields must stand in the order of RunHeader. Start and end times are the same for each
    // run, whatever its seconds; the minutes are rounded up, so 61 s gives 2.
    runs_.write(csvRow({QByteArray::number(last_), label, "2026-12-16T10:00:00+00:00", "2026-12-16T10:20:00+00:00",
                        "ttyUSB0", "Orvelt GZ-1", QByteArray::number(int(std::ceil(seconds / 60))),
                        QByteArray::number(seconds, 'f', 3), "ended", "0", count, count, "", "", "", "", "", "",
                        // role, net, its σ, L_C, L_D, decision, method, background run, stop
                        "", "", "", "", "", "", "", "", "",
                        quantity, value ? QByteArray::number(*value) : QByteArray()}));
    runs_.flush();
    polls_.flush();
    return last_;
}

// The counts must not be empty, as the last is the result and gets no count line. With poll 10 and
// counts 5, 9, 14 the lines are (0.002, 0), (10, 5), (20, 9) and the result is 14; a single count
// gives no lines.
qint64 RecordWriter::polledRun(const QByteArray &label, double seconds, const std::vector<qint64> &cumulative,
                               double poll, const QByteArray &quantity, std::optional<double> value)
{
    std::vector<std::pair<double, qint64>> polls;
    if (cumulative.size() > 1)
        polls.emplace_back(0.002, 0);
    for (size_t i = 0; i + 1 < cumulative.size(); ++i)
        polls.emplace_back(double(i + 1) * poll, cumulative[i]);
    return run(label, seconds, polls, cumulative.back(), quantity, value);
}

void RecordWriter::close()
{
    runs_.close();
    polls_.close();
}
