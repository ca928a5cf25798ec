#pragma once
// The lab's experiments as a student chooses them: each with its few fields,
// a short hint, the session that counts it and the fit that reads it. No
// widgets; the words are translated (Qt's translation files).
#include "experiment/ExperimentOptions.h"
#include "experiment/ExperimentTable.h"
#include "experiment/Session.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <optional>

// The lab's experiments in the order of the window's list, a kind being its
// place there: first the lab's own two, which fit no model, then the forms of
// the table of experiments (experiment/ExperimentTable) in their places. The
// kinds the lab's code singles out have names; a form the table adds needs
// none.
enum class ExperimentKind {
    CountingSeries,      // repeated runs of one sample: the χ² test of their scatter
    BackgroundAndSample, // a background, then the sample: detected or not
    Decay,               // one run in intervals: the half-life (or two)
    Absorption,          // runs behind absorbers of a thickness each: μ and the half-value layer
    InverseSquare,       // runs at distances: the inverse-square law
    DeadTime,            // two sources, alone and together: the counter's dead time
    Poisson,             // one run in intervals: the distribution of the counts
    Plateau,             // runs at tube voltages: the plateau and its slope
};

struct ExperimentInfo {
    ExperimentKind kind;
    QString id;   // in session files: the model's name, or the lab's own "counting-series"
    QString name; // as the list shows it
    QString hint; // a line or two of what to do
    unsigned fields = 0; // ExperimentField
    const ExperimentModel *model = nullptr; // the table's entry of its form; none for the lab's own
};

// Every experiment, in the order of the window's list.
QList<ExperimentInfo> experimentCatalogue();
ExperimentInfo experimentInfo(ExperimentKind kind);
std::optional<ExperimentKind> experimentKind(const QString &id);
// The experiment whose form fits runs with the model: the model's own form,
// or the form whose box chooses it (the decay's, for the double decay); none
// for a model without one.
std::optional<ExperimentKind> experimentKindFitting(const QString &model);
// The box of a form that chooses the model when ticked (DoubleDecayField);
// 0 for a model with a form of its own.
unsigned choosingBox(const QString &model);

// One experiment as its form holds it.
struct LabExperiment {
    ExperimentKind kind = ExperimentKind::Decay;
    int minutes = 10;         // a run's counting time
    int intervalSeconds = 10; // the polls of a run in intervals
    int runs = 10;            // repeated runs (a counting series, samples)
    int backgroundMinutes = 0; // 0: no background counted
    QString label;            // the sample's name
    QString quantity;         // the varied quantity, its unit and its values as typed
    QString unit;
    QString values;
    int runsEach = 1;
    bool doubleDecay = false;
    bool freeExponent = false;
    QString absorber;
    std::optional<double> density; // g/cm³
    QList<ExperimentOptions::Fixed> fixed;
    std::optional<bool> logY;
    // Several runs at once: drawn over each other (else the current one
    // alone, one after another), and a decay's fitted jointly too.
    bool overlaid = true;
    bool joint = false;

    // The model the runs are fitted with; empty for the experiments that
    // need no fit (a counting series, a background and sample).
    QString model() const;
    // Whether the form's box is ticked (DoubleDecayField).
    bool ticked(unsigned box) const;
    // Whether each point is an interval of a run (decays, the Poisson test)
    // rather than a run.
    bool inIntervals() const;
    // The fits' options: the model, the varied quantity, what is fixed.
    ExperimentOptions options() const;
    // What the session counts on the port, recorded in recordDirectory; none
    // with the reason in error when a field does not hold what it needs.
    std::optional<SessionPlan> plan(const QString &port, const QString &recordDirectory, QString &error) const;
};

// A number as typed in a field: "2,70" or "2.70"; none when it is none.
std::optional<double> typedNumber(const QString &text);

// "0; 1; 2,5; 4" or "0 1 2.5 4" or "0, 1, 2.5, 4": the values as numbers and
// as typed (a decimal comma taken as a point); none when one is no number.
std::optional<std::pair<QList<double>, QStringList>> parseValues(const QString &text);

// The experiment's default quantity and unit, as the table gives them
// (thickness in mm, distance in cm, voltage in V); empty for the others.
std::pair<QString, QString> defaultQuantity(ExperimentKind kind);
