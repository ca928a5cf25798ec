#pragma once
// The models of the table of experiments (ExperimentTable) fitted to runs,
// by the shape of their runs: a run's intervals over time, a count a run
// against a varied quantity, the two-source dead time and the Poisson test of
// one run's intervals. The fits are Poisson maximum likelihood (fit/Fit.h);
// this side picks the runs, turns polls into interval counts, checks that the
// runs suit the model, holds the parameters --fix names, and writes the result
// as a table or as JSON: the figures with their σ and profile-likelihood
// intervals, the fit's warnings, and no figures at all for a fit whose
// figures mean nothing.
#include "fit/Fit.h"
#include "fit/PoissonTest.h"
#include "experiment/ExperimentOptions.h"
#include "record/RecordedRuns.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// A background for the fits: its count over its time, and where it came from.
struct ExperimentBackground {
    qint64 count = 0;
    double minutes = 0;
    QString source;
};

// The background runs among a fit's runs pooled into one ("run 3", "runs 3,
// 4", "counted" for one without a record), those the options leave out set
// aside; without any, the background given. Every other run is handed to
// sample with its place in the list.
struct PooledBackground {
    std::optional<ExperimentBackground> background;
    QList<qint64> runs; // the record's numbers of the runs pooled
};
PooledBackground poolBackground(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
                                const std::optional<ExperimentBackground> &given,
                                const std::function<void(const ExperimentRun &, int place)> &sample);

// A figure of the result: a fitted parameter or one derived from them.
struct FitFigure {
    FitFigure() = default;
    FitFigure(QString name, QString key, QString sigmaKey, QString unit, double value, double sigma)
        : name(std::move(name)), key(std::move(key)), sigmaKey(std::move(sigmaKey)), unit(std::move(unit)),
          value(value), sigma(sigma)
    {
    }
    QString name;     // as shown: "lambda", "half-life"
    QString key;      // in JSON: "lambda", "half_life_min"
    QString sigmaKey; // in JSON: "lambda_sigma", "half_life_sigma_min"
    QString unit;     // as shown: "/min", "ipm", "mm"
    double value = 0;
    double sigma = 0;
    // The 68.3 % interval beside ±σ (profile likelihood; none where not sought)
    // and its key in JSON: "lambda_interval", "half_life_interval_min".
    fit::Interval interval;
    QString intervalKey;
    bool fixed = false; // held at its value by --fix: shown as given
    QString fixedText;
};

// One fit's result.
struct FitReport {
    QString model;
    // Why the fit could not be made (one run among many that does not suit the
    // model); empty for a fit made. A report with an error has nothing else.
    QString error;
    // The fit's doubts in plain sentences; meaningful false when its figures
    // mean nothing: then none are shown.
    QStringList warnings;
    bool meaningful = true;
    // How p was found: "chi2", or a parametric bootstrap of pSets sets from pSeed.
    QString pMethod = QStringLiteral("chi2");
    int pSets = 0;
    quint64 pSeed = 0;
    QString method; // "poisson-ml", "two-source-exact", the Poisson test's "chi2-goodness-of-fit"
    QString subject; // what was fitted: "run 7, 80 intervals of 15 s"
    QList<qint64> runs; // the record's runs used
    QList<FitFigure> parameters;
    QList<FitFigure> derived;
    std::optional<double> chi2; // χ²_λ for the fits, Pearson's χ² for the Poisson test
    int ndf = 0;
    double pValue = 0;
    QStringList notes; // the background used, losses above 10 %, the dispersion beside the χ² test
    QJsonObject extra; // more figures for JSON

    // For the plot: the observations and the fitted model, or the histogram.
    QString xTitle; // the x axis with its unit
    QString sampleLabel; // the runs' label, for the picture's title
    std::optional<ExperimentBackground> background; // the measured background, drawn as a band
    std::optional<fit::Problem> problem;
    std::optional<fit::Result> result;
    std::optional<fit::PoissonGoodness> histogram;
    std::vector<std::int64_t> intervalCounts; // the Poisson test's counts, for its histogram
};

// A Poisson fit made, taken into its report: the method, χ²_λ, ndf and p with
// the way p was found, the warnings, whether it means something, the problem
// and the result.
void takeFit(FitReport &report, const fit::Problem &problem, const fit::Result &result);

// The fits the options ask for, on the given runs; the background runs among
// them serve as the background, else the one given. None with the reason in
// error when the runs do not suit the model (too few, of the wrong kind, a
// parameter to fix that the model has not). A run of many that does not suit
// a model fitted run by run (decay, poisson) gets a report with its error.
std::optional<QList<FitReport>> fitExperiment(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
                                              const std::optional<ExperimentBackground> &background,
                                              QString &error);

// Why a value --fix holds lies outside its parameter's bounds ("--fix: B =
// -170 lies below its bound: B is at least 0"), for runs at the given values
// of the varied quantity (the inverse square's x0 keeps the source before the
// nearest); empty where each lies within, or the values a bound needs are
// not known yet.
QString fixedValueProblem(const ExperimentOptions &options, const QList<double> &values);

// Whether a report's figures mean something: fitted, and meaningful.
bool fitMeansSomething(const FitReport &report);

// A figure as the table and the picture show it: "2.552 ± 0.034 min", the
// interval's ends where they differ from ±σ by more than 10 % of σ ("2.55
// (+0.06 −0.05) min"), a fixed one as given ("50 ipm (fixed)").
QString figureText(const FitFigure &figure);
// The places figureText shows a figure to: σ's two significant digits, or
// the nearer interval end's where the interval is shown; an end on the
// value itself (B = 0 on its bound) gives none, the other end does.
int figureDecimals(const FitFigure &figure);

// The lines of the table for a fit, each ended by a line feed.
QByteArray fitTable(const FitReport &report);
// The JSON object of a fit on one line, ended by a line feed.
QByteArray fitJson(const FitReport &report);

// Each sample run's rate corrected for the dead time τ (seconds), n = m/(1 − mτ),
// with a word where the loss passes 10 %: lines for the table or one JSON object.
QByteArray deadTimeCorrections(const QList<ExperimentRun> &runs, double tau, bool json);

// The interval counts of a run from its polls, each the difference of two
// successive count lines (the first from the start); with the tail, the last
// interval ends with the run's result. None when a count goes down.
std::optional<std::vector<fit::Observation>> intervalsOf(const ExperimentRun &run, bool withTail);
