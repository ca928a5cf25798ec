#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One interval of monitoring, as the monitoring file keeps it.
struct IntervalRow {
    qint64 seq = 0;
    QDateTime start; // UTC
    QDateTime end;
    double seconds = 0;
    std::optional<qint64> count;      // none when the link was lost before the interval's reading
    std::optional<qint64> cumulative; // the counter's count at the reading
    bool alarm = false;               // the alarm's state after this interval
    std::optional<qint64> threshold;  // the decision threshold in counts; none while learning
    std::optional<double> backgroundIpm;
    QStringList flags; // "restarted", "link lost", "stopped", "counter reset", "gap", "missed seconds"
    std::optional<double> usvH;    // the dose rate in µSv/h; none without the tube's factor or a count
    std::optional<double> slowSum; // the alarm's slow test after this interval (not in the file)
    QString counter;               // the counter's identification
    QString protocol;              // its protocol: "native", "radpro", "gmc", "cps-lines"
    std::optional<qint64> missedSeconds; // a counter of its own seconds: those it did not send (not in count nor seconds)

    // The rate in pulses per minute and its σ = √N / t; none without a count.
    std::optional<double> rateIpm() const;
    std::optional<double> rateSigmaIpm() const;
};

// The monitoring file monitor-<station>.csv: one RFC 4180 row an interval,
// appended only and synced to the disk row by row. The file is locked while a
// monitor writes it, so a second monitor of the same station cannot. A file
// begun by an older monitor is continued in its own columns: a column its
// header lacks (usv_h; counter, protocol and missed_s) is not written to it.
class MonitoringFile {
public:
    static const QByteArray Header;

    MonitoringFile() = default;
    MonitoringFile(const MonitoringFile &) = delete;
    MonitoringFile &operator=(const MonitoringFile &) = delete;
    ~MonitoringFile();

    // Opens (creating it with its header), locks and reads the file; each
    // whole row goes to eachRow, oldest first. A row cut short at the end is
    // copied into <path>.damaged and cut away; damaged rows elsewhere are left
    // out; note says so. False with the reason in error.
    bool open(const QString &path, const std::function<void(const IntervalRow &)> &eachRow, QString &error,
              const std::function<void(const QString &)> &note = {});
    qint64 lastSeq() const { return lastSeq_; }
    bool append(const IntervalRow &row, QString &error);
    const QString &path() const { return path_; }

private:
    bool writeAll(const QByteArray &bytes, QString &error);
    bool setAsideDamagedEnd(QString &error, const std::function<void(const QString &)> &note);
    // The rows to eachRow; the number of damaged ones.
    qint64 readRows(class QFile &file, const std::function<void(const IntervalRow &)> &eachRow);

    QString path_;
    QList<QByteArray> columns_; // the header's, in its order
    int fd_ = -1;
    qint64 lastSeq_ = 0;
};
