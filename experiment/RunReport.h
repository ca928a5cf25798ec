#pragma once
// The runs of a session as it reports them: each run with its count, rate
// and verdict, the background the samples are compared with, and each
// sample's series. A live session fills them; the plots, the workbook-free
// outputs and the fits read them.
#include "counter/MeasuringCounter.h"
#include "record/RecordedRuns.h"
#include "record/Record.h"
#include "statistics/Detection.h"
#include "statistics/Dispersion.h"
#include "statistics/Statistics.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// One run as the session reports and records it.
struct RunReport {
    int index = 0;           // 1, 2, ... for the samples; 0 for the background
    bool background = false;
    QString label;
    qint64 recordRun = 0;    // its number in the record; 0 when not recorded
    QDateTime start;
    QDateTime end;
    int presetMinutes = 0;
    double minutes = 0;      // the counting time the rate is over
    RunOutcome outcome = RunOutcome::Interrupted;
    MeasuringCounter::Stop stop = MeasuringCounter::Stop::Time;
    std::optional<QByteArray> result; // the count line, as received
    std::optional<qint32> count;      // the result as a number of pulses
    std::optional<RateStatistics> rate;
    std::optional<Detection> detection;
    QString quantity;                  // the quantity varied (--vary): "thickness/mm"
    std::optional<double> quantityValue;
    std::vector<RunPoll> polls;        // the count lines received, as numbers
    QString protocol;                  // the counter's: "native", "radpro", "gmc", "cps-lines"
    qint64 missedSeconds = 0;          // seconds a counter of its own seconds did not send: not in the count nor its time
    QString refusal;                   // why the counter's answers are no count (stop "refused")
};

// The background the samples are compared with.
struct Background {
    qint64 count = 0;
    double minutes = 0;
    QString source; // "counted" or where it was recorded
};

// The repeated runs of one sample.
struct SeriesReport {
    QString label;
    Dispersion dispersion;
};

// The runs as the fits take them.
QList<ExperimentRun> experimentRuns(const QList<RunReport> &runs);
