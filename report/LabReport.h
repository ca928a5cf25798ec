#pragma once
// A lab report to hand in: what it holds, without any widget. The title,
// the student or group and a note, when and with which counter the runs
// were counted, the experiment's set-up (samples, absorber and density, the
// varied quantity and its values, the measuring times, the background), for
// each fit its graph with the pulls, its result and its table of points, for
// several runs the class's table and the joint fit, and the references of
// the methods. Its words are in the caller's language: a program that loads
// the lab's translation gets them in German (context "Report"), numbers with
// the locale's decimal sign. ReportPages lays it out on A4 pages.
#include "experiment/ClassResults.h"
#include "experiment/Experiment.h"
#include "experiment/FitTexts.h" // localDecimals: a number in the caller's decimal sign
#include "record/RecordedRuns.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct LabReport {
    QString title;   // none: the experiment's own ("Decay: the half-life")
    QString group;   // the student or group; none: the samples' labels
    QString note;    // a note typed for the report
    QString source;  // the record (or session file) the runs come from: "messungen.csv"
    ExperimentOptions options;  // the model and the set-up given with it (absorber, density)
    QList<ExperimentRun> runs;  // the runs fitted, backgrounds among them
    std::optional<ExperimentBackground> background; // the background the fits used
    QList<FitReport> fits;
    std::optional<FitReport> joint; // the joint fit, where one was asked for
    QString counter;     // the counter's identification where the runs carry none
    std::optional<double> tubeDeadTime; // s: what the counter said of its tube's dead time (an upper bound)
    QDateTime written;   // when the report was made, for its foot
};

// The report of these fits of these runs, the rest of it from the runs.
LabReport labReport(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
                    const std::optional<ExperimentBackground> &background, const QList<FitReport> &fits,
                    const std::optional<FitReport> &joint = std::nullopt);

// A point of a fit as the window's table shows it: an interval of a run
// (the decays) or a run's count (at its value), its rate with σ = √n/t, and
// whether the fit took it.
struct ReportPoint {
    qint64 run = 0;
    QString label;
    int interval = -1;  // 0, 1, ... for an interval; -1 for a run's own count
    double begin = 0, end = 0; // the interval in minutes since the run's start
    std::optional<double> value; // the varied quantity's value of the run
    double minutes = 0;
    qint64 count = 0;
    double rate = 0, rateSigma = 0; // pulses per minute
    bool inFit = false;
};
QList<ReportPoint> reportPoints(const LabReport &report, const FitReport &fit);

// The class's table of the report's fits; none for one fit alone.
std::optional<ClassResults> reportClass(const LabReport &report);

namespace report {

// The lines under a class's table, in the caller's language: the weighted
// mean and how the groups were weighed, the consistency test with the Birge
// ratio, the mean's σ enlarged by it, and each group that does not agree
// (marked), named as label gives it.
struct ClassLine {
    QString text;
    bool marked = false;
};
QList<ClassLine> classLines(const ClassResults &c, const std::function<QString(const QString &)> &label);
// A figure as geiger-measure's table shows it ("2.562 (+0.029 −0.069) min"),
// in the locale's decimal sign, "(fixed)" in the caller's language.
QString localFigure(const FitFigure &figure);
// A figure's name in the caller's language ("half-life", "Halbwertszeit"),
// as the table of experiments names it for the model.
QString figureName(const FitFigure &figure, const QString &model);
// The report's title for a model (the table of experiments'), in the caller's language.
QString experimentTitle(const QString &model);

} // namespace report
