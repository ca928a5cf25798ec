#pragma once
// A record written row by row as a session writes it: messungen.csv, and the
// counter's count lines of each run in messungen-polls.csv, for the fits of
// recorded runs. Each run is on the disk when run() returns.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class RecordWriter {
public:
    explicit RecordWriter(const QString &directory);

    // messungen.csv
    QString path() const { return runs_.fileName(); }

    // A run of `seconds` that ended with the count `result`, its count lines
    // (the second and the count since the start, the first being the
    // counter's answer to the start), and the quantity varied ("thickness/mm")
    // with its value when it has one: the run's number.
    qint64 run(const QByteArray &label, double seconds, const std::vector<std::pair<double, qint64>> &polls,
               qint64 result, const QByteArray &quantity = {}, std::optional<double> value = {});
    // A run polled every `poll` seconds with these counts since the start, the
    // last one its result; the counter answers the start with 0 a moment after it.
    qint64 polledRun(const QByteArray &label, double seconds, const std::vector<qint64> &cumulative, double poll,
                     const QByteArray &quantity = {}, std::optional<double> value = {});

    void close();

private:
    QFile runs_;
    QFile polls_;
    qint64 last_ = 0;
};
