#include "RecordWriter.h"

#include "record/Csv.h"
#include "record/Record.h"

#include <cmath>
#include <random>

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
    runs_.write(csvRow({QByteArray::number(last_), label, start_, "2026-12-16T10:20:00+00:00",
                        "ttyUSB0", counter_, QByteArray::number(int(std::ceil(seconds / 60))),
                        QByteArray::number(seconds, 'f', 3), "ended", "0", count, count, "", "", "", "", "", "",
                        // role, net, its σ, L_C, L_D, decision, method, background run, stop
                        "", "", "", "", "", "", "", "", "",
                        quantity, value ? QByteArray::number(*value) : QByteArray()}));
    runs_.flush();
    polls_.flush();
    return last_;
}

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

void RecordWriter::nextRuns(const QByteArray &start, const QByteArray &counter)
{
    start_ = start;
    counter_ = counter;
}

void RecordWriter::close()
{
    runs_.close();
    polls_.close();
}

void writeClassRecord(const QString &directory)
{
    std::mt19937_64 random(20270114);
    const auto decay = [&random](double halfLife) {
        std::vector<qint64> cumulative;
        qint64 sum = 0;
        const double lambda = std::log(2.0) / halfLife;
        for (int i = 0; i < 80; ++i) {
            const double t0 = i * 0.25, t1 = t0 + 0.25;
            const double mu = 30 * 0.25 + 2000 * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda;
            sum += std::poisson_distribution<qint64>(mu)(random);
            cumulative.push_back(sum);
        }
        return cumulative;
    };
    RecordWriter r(directory);
    r.nextRuns("2027-01-14T09:05:00+01:00", "Orvelt GZ-1 #101");
    r.polledRun("Gruppe 1", 1200, decay(ClassHalfLife), 15);
    r.nextRuns("2027-01-14T09:40:00+01:00", "Orvelt GZ-1 #102");
    r.polledRun("Gruppe 2", 1200, decay(ClassHalfLife), 15);
    r.nextRuns("2027-01-14T10:15:00+01:00", "Orvelt GZ-1 #103");
    r.polledRun("Gruppe 3", 1200, decay(ClassOtherHalfLife), 15);
    r.close();
}
