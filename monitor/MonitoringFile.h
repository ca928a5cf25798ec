#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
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
    // "restarted", "link lost", "stopped", "counter reset", "gap", "missed
    // seconds", and while the counter has a fault "fault" with its kind ("no
    // pulses", "stuck", "rate low").
    QStringList flags;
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
//
// Beside it, monitor-<station>.state holds what the monitor had learned after
// the last row (the alarm's background and sums), with that row's seq and
// where it ends in the file. A start reads the state and the rows after it,
// not the years before: its time does not grow with the file. The state is
// written whole into a file of its own, synced, and renamed over the last
// one; it is taken only when the row it names ends where it says, in this
// file (its first row the same), so a file moved away, cut or edited, or a
// state from before a crash, is never taken for another. Without a state
// that fits (an older monitor's file, a lost state) the file is read once in
// full.
class MonitoringFile {
public:
    static const QByteArray Header;

    // What the last monitor saved with its last row.
    struct Saved {
        qint64 seq = 0;
        QJsonObject state;
    };

    MonitoringFile() = default;
    MonitoringFile(const MonitoringFile &) = delete;
    MonitoringFile &operator=(const MonitoringFile &) = delete;
    ~MonitoringFile();

    // Opens (creating it with its header) and locks the file, finds its last
    // row and the state saved beside it, reading neither more than the end
    // nor the rows. A row cut short at the end is copied into
    // <path>.damaged and cut away; note says so. False with the reason in
    // error.
    bool open(const QString &path, QString &error, const std::function<void(const QString &)> &note = {});
    // The state saved with the last row, if it fits the file as it is.
    const std::optional<Saved> &saved() const { return saved_; }
    // Each whole row from the last one before fromSeq on, oldest first (every
    // row for a fromSeq at or below the first). Damaged rows among them are
    // left out, and note says how many.
    bool readFrom(qint64 fromSeq, const std::function<void(const IntervalRow &)> &eachRow, QString &error,
                  const std::function<void(const QString &)> &note = {});
    qint64 lastSeq() const { return lastSeq_; }
    bool append(const IntervalRow &row, QString &error);
    // Saves the state with the last row appended (or found at the opening).
    bool saveState(const QJsonObject &state, QString &error);
    const QString &path() const { return path_; }
    QString statePath() const;

private:
    bool writeAll(const QByteArray &bytes, QString &error);
    bool setAsideDamagedEnd(QString &error, const std::function<void(const QString &)> &note);
    bool readHeader(QString &error);
    // The line that ends at offset (its line end included), and where it begins.
    std::optional<std::pair<QByteArray, qint64>> lineBefore(qint64 offset) const;
    std::optional<qint64> seqOfLine(const QByteArray &line) const;
    void findLastRow();
    void loadSaved();
    QByteArray readFirstRow() const;
    // The rows to eachRow; the number of damaged ones.
    qint64 readRows(class QIODevice &file, const std::function<void(const IntervalRow &)> &eachRow);
    // The line as a whole row; none for a damaged one.
    std::optional<IntervalRow> wholeRow(QByteArray line);

    QString path_;
    QList<QByteArray> columns_; // the header's, in its order
    qint64 dataStart_ = 0;      // where the first row begins
    qint64 end_ = 0;            // where the last whole row ends: the file's size
    int fd_ = -1;
    qint64 lastSeq_ = 0;
    qint64 lastRowSeq_ = 0;  // the seq of the row at the end; -1 when the last line is no whole row
    QByteArray firstRow_;    // the first row's text: the file's own mark in the state
    std::optional<Saved> saved_;
};
