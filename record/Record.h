#pragma once
// The measurement record: one row per measurement in "messungen.csv" and the
// count lines received during each run in "messungen-polls.csv", beside
// "brenk.ini". RFC 4180 (comma-separated, CR LF, fields quoted where needed),
// UTF-8, a header row, numbers with a decimal point. Rows are only ever
// appended, each written before the call returns; a run's row is also synced
// to the disk.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

enum class RunOutcome { Ended, Aborted, Interrupted };

// The facts of one measurement. The count, its σ and the rates are worked out
// from result and elapsedSeconds when the row is written.
struct RunRow {
    qint64 run = 0;
    QString label;            // the sample measured; empty from the window
    QDateTime start;          // local time; written with its UTC offset
    QDateTime end;            // when the end, the abort or the interruption came
    QString port;
    QString counter;          // the counter's identification line
    int presetMinutes = 0;    // the measuring time the run was started with
    double elapsedSeconds = 0;
    RunOutcome outcome = RunOutcome::Interrupted;
    int linkLost = 0;         // how often the serial link went away during the run
    std::optional<QByteArray> result; // the count line after the end, 8-bit as received
    std::optional<qint64> shownIpm;   // the rate as the window showed it
    QString quantity;
    std::optional<double> quantityValue;
};

// One count line received while the run went on.
struct PollRow {
    qint64 run = 0;
    double seconds = 0; // since the start
    QByteArray line;    // 8-bit as received
};

// Why a row could not be written, or where the record had to go instead.
struct RecordProblem {
    enum Kind {
        NotWritable, // no permission, read-only file system
        DiskFull,    // no space left, quota exceeded
        Foreign,     // a file of the record's name that is not a record: left as it is
        Failed,      // any other error of the system
    };
    Kind kind = Failed;
    QString path;    // the file concerned
    int error = 0;   // the system's error number; 0 for Foreign
    QString movedTo; // Foreign: the file the record goes to instead
};

class MeasurementRecord {
public:
    static const QByteArray RunHeader;  // the header row of messungen.csv, without CR LF
    static const QByteArray PollHeader; // the header row of messungen-polls.csv

    // The record in the given directory. Nothing is read or created until it is used.
    explicit MeasurementRecord(QString directory);

    // The files the rows go to: messungen.csv and messungen-polls.csv, or, where
    // one of them is not a record (its first row is not the header), the pair
    // messungen-2.csv and messungen-2-polls.csv (then -3 and so on) beside them.
    QString runsPath();
    QString pollsPath();

    // The number of a new run: one more than the highest in either file, and
    // higher than any handed out before by this object.
    qint64 beginRun();

    // Append one row; false when it could not be written (OnProblem has been
    // told). A failed write leaves the file as it was before it.
    bool appendRun(const RunRow &row);
    bool appendPoll(const PollRow &row);

    // Told of each failure and of a foreign file set aside.
    std::function<void(const RecordProblem &)> OnProblem;

private:
    enum class Appended { Written, Failed, Foreign };
    void resolve();
    Appended append(const QString &path, const QByteArray &header, const QByteArray &row, bool sync);
    void problem(RecordProblem::Kind kind, const QString &path, int error, const QString &movedTo = {});

    QString directory_;
    QString base_; // empty until resolved
    qint64 lastRun_ = 0;
};
