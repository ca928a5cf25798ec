#pragma once
// The runs an experiment is fitted to, read back from a measurement record
// (messungen.csv and its polls beside it) or taken from a live session.
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// A count line received while a run went on: the count since the run's start.
struct RunPoll {
    double seconds = 0;
    qint64 count = 0;
};

struct ExperimentRun {
    qint64 run = 0;          // its number in the record; 0 when not recorded
    QString label;
    bool background = false; // a background run ("background" in the record)
    double minutes = 0;      // the counting time
    std::optional<qint64> count;
    QString outcome;         // "ended", "aborted", "interrupted"
    QString quantity;        // the quantity varied: "thickness/mm"
    std::optional<double> value;
    std::vector<RunPoll> polls; // in order of time
};

// The record's file of polls beside its file of runs: messungen-polls.csv
// for messungen.csv, messungen-2-polls.csv for messungen-2.csv.
QString pollsPathFor(const QString &runsPath);

// Reads the given runs (none: every run) of a record, in the order asked for,
// with their polls. None with the reason in error when the file cannot be
// read, is no record, lacks a run asked for, holds one of them in two rows or
// a count beyond the counter's 32 bits, in a run's row or in a poll's (the
// row named). Count lines that are no count (garbage, a hexadecimal pattern
// of a negative number) are left out.
std::optional<QList<ExperimentRun>> readRecordedRuns(const QString &runsPath, const QList<qint64> &runs,
                                                     QString &error);
