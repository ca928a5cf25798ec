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

// "ended", "aborted", "interrupted": as the record and the outputs name them.
QByteArray outcomeName(RunOutcome outcome);

class CsvReader;

// A runs file's columns by name, read from its header row; -1 for a column an
// older record lacks (quantity and value came later, role with the verdict).
struct RunColumns {
    qsizetype run = -1, label = -1, elapsed = -1, outcome = -1, count = -1, role = -1, quantity = -1, value = -1;
    qsizetype start = -1, counter = -1;
};
// Reads the header row, the first the reader gives. None, with the reason in
// error, when it is not a record's header (the run first, an elapsed time and
// a count among the rest).
std::optional<RunColumns> readRunColumns(CsvReader &reader, const QString &path, QString &error);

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

    // The verdict, where the run was compared with a background; all of them
    // empty from the window.
    QString role;                       // "background" or "sample"
    std::optional<double> netIpm;       // the net rate over the background
    std::optional<double> netSigmaIpm;  // its standard deviation
    std::optional<double> lcIpm;        // the critical level L_C
    std::optional<double> ldIpm;        // the detection limit L_D
    QString decision;                   // "detected" or "not detected"
    QString decisionMethod;             // how L_C and L_D were found
    std::optional<qint64> backgroundRun; // the background's run in the record
    QString stop;                       // "time", "precision", "abort" or "link lost"
    QString quantity;                   // what was varied, with its unit after a slash: "thickness/mm"
    std::optional<double> quantityValue; // its value in this run
    std::optional<double> usvH;         // the dose rate in µSv/h, only with the tube's factor given or the counter's
    QString protocol;                   // the counter's protocol: "native", "radpro", "gmc", "cps-lines"
    std::optional<qint64> missedSeconds; // a counter of its own seconds: those it did not send (not in the count nor elapsed_s)
    QString refused;                    // why the counter's answers are no count of this run; the count is then empty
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
        Damaged,     // the file ended inside a quoted field (cut off): the field was closed, the row written after it
    };
    Kind kind = Failed;
    QString path;    // the file concerned
    int error = 0;   // the system's error number; 0 for Foreign
    QString movedTo; // Foreign: the file the record goes to instead
};

class MeasurementRecord {
public:
    static const QByteArray RunHeader;  // the header row of messungen.csv, without CR LF
    static const QByteArray DoseRunHeader;    // the header of records written before the protocol was kept
    static const QByteArray VerdictRunHeader; // the header of records written before the dose rate was kept
    static const QByteArray OlderRunHeader; // the header of records written before the verdict was kept
    static const QByteArray PollHeader; // the header row of messungen-polls.csv

    // The record in the given directory. Nothing is read or created until it is used.
    explicit MeasurementRecord(QString directory);
    ~MeasurementRecord();
    MeasurementRecord(const MeasurementRecord &) = delete;
    MeasurementRecord &operator=(const MeasurementRecord &) = delete;

    // The files the rows go to: messungen.csv and messungen-polls.csv, or, where
    // one of them is not a record (its first row is not the header), the pair
    // messungen-2.csv and messungen-2-polls.csv (then -3 and so on) beside them.
    QString runsPath();
    QString pollsPath();

    // The number of a new run: one more than the highest in either file, and
    // higher than any handed out before by this object or still held by
    // another program's run in progress on the same record (a window and
    // commands may share one). Only what was appended since the last call is
    // read.
    qint64 beginRun();

    // Append one row; false when it could not be written (OnProblem has been
    // told). A failed write leaves the file as it was before it. A file whose
    // header is the older one is continued in its own columns. Programs
    // appending to the same files at once take turns: each row, and the
    // header of a new file, is written whole and once.
    bool appendRun(const RunRow &row);
    bool appendPoll(const PollRow &row);

    // Told of each failure and of a foreign file set aside.
    std::function<void(const RecordProblem &)> OnProblem;

    // What has been read of one of the files, so that the next look reads
    // only what came after it.
    struct Scan {
        bool valid = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 scanned = 0;   // read up to here: a row's start
        qint64 highest = 0;   // the highest run number read
        int columns = 0;      // the header's columns; 0 before a header, -1 for a foreign one
        bool openQuote = false; // the file ends inside a quoted field
        QByteArray head;      // the file's first bytes, as read
    };

private:
    enum class Appended { Written, Failed, Foreign };
    void resolve();
    Appended append(const QString &path, const QList<QByteArray> &headers, Scan &scan, QList<QByteArray> fields,
                    bool sync);
    void problem(RecordProblem::Kind kind, const QString &path, int error, const QString &movedTo = {});

    QString directory_;
    QString base_; // empty until resolved
    qint64 lastRun_ = 0;
    Scan runsScan_;
    Scan pollsScan_;
    int claimFd_ = -1;      // the runs file, holding the claim on lastRun_
    QString claimPath_;
};
