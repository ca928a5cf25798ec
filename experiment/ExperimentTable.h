#pragma once
// The table of experiments: one entry for each model the fits know, with
// all that the front ends know of it: its name, what its runs are (the
// intervals of a run, a count a run against a varied quantity, two sources),
// its parameters, the figures it reports and their names, the picture's
// axes, its lines in geiger-measure's help and the lab's form. The fits'
// driver (Experiment), the options, geiger-measure, the pictures and the lab
// read it; none of them names a model. A new experiment is an entry here,
// its model in fit/Models and its form's words in the lab's translations.
// The words of the lab are marked for translation (the form's in the context
// "Experiments", the figures' names in "Results") and translated where the
// lab shows them.
#include "fit/Fit.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct ExperimentOptions;
struct FitReport;

// What an experiment's runs are, and so how the driver fits them.
enum class RunShape {
    Intervals,    // each sample run on its own: the counts of its intervals over time (the decays)
    Distribution, // each sample run on its own: its intervals' counts against the Poisson law
    Quantity,     // a count a run against a quantity varied between runs
    TwoSources,   // source 1, both, source 2 and a background: the two-source method
};

// The fields a form of the lab's shows.
enum ExperimentField : unsigned {
    MinutesField = 1u << 0,
    IntervalField = 1u << 1,
    RunsField = 1u << 2,
    BackgroundField = 1u << 3,
    LabelField = 1u << 4,
    ValuesField = 1u << 5, // the varied quantity: name, unit, values, runs each
    DoubleDecayField = 1u << 6,
    FreeExponentField = 1u << 7,
    AbsorberField = 1u << 8, // the absorber's name and density
};

// What a model is given in a fit: the observations it is fitted to
// (the intervals of a run, or a count a run at its value), the background
// where the model fits one, and what the options chose.
struct ModelFit {
    const ExperimentOptions &options;
    const std::vector<fit::Observation> &data;
    std::optional<fit::Observation> background;
    bool freeExponent = false; // the exponent fitted (--free-exponent) or fixed (--fix)
    QString quantity{};        // "thickness/mm"; empty for intervals
    QString unit{};            // "mm"; empty without one
    double low = 0, high = 0;  // the lowest and highest value of the quantity fitted
};

// A figure's name in the lab's result box, by its key in JSON.
struct FigureName {
    const char *key;   // "half_life_min"
    const char *words; // "half-life", translated in the context "Results"
};

// The lab's form of an experiment.
struct LabForm {
    const char *name = nullptr; // as the lab's list shows it; none: no form of its own
    const char *hint = nullptr; // a line or two of what to do
    unsigned fields = 0;        // ExperimentField
    int place = 0;              // among the table's forms, in the order of the lab's list
    // A model without a form of its own: fitted by the form that shows this
    // box when the box is ticked (the double decay: the decay's form).
    unsigned chosenBy = 0;
};

struct ExperimentModel {
    QString name{}; // --fit's word, the reports' model, the lab's session files
    RunShape shape = RunShape::Quantity;
    // The lines under --fit in geiger-measure's help, the first beside the name.
    const char *help = "";

    // The parameters as --fix names them, in the fit's order; none for a
    // model without any to fix.
    QStringList parameters{};
    // The parameter --free-exponent fits: held at its value otherwise, unless
    // --fix gives it. Empty: none.
    QString exponent{};
    QList<FigureName> figures{}; // every figure it reports, parameters and derived
    // Intervals: the fewest intervals of a run it fits.
    int leastIntervals = 0;
    // Quantity: whether the background is fitted with the rest as B (the
    // plateau counts it with its rate, and its figures say so in a note), and
    // whether the subject says how many runs were left out (the plateau
    // states the range of its runs instead).
    bool fitsBackground = true;
    bool saysLeftOut = true;
    // Intervals and Quantity: the fitting problem (none with the reason in
    // why when the runs do not suit the model), and the figures of a fit
    // made, worked out from report.result.
    std::optional<fit::Problem> (*problem)(const ModelFit &fit, QString &why) = nullptr;
    void (*reportFigures)(FitReport &report, const ModelFit &fit) = nullptr;

    // The picture: x as the time since the run's start, the rate axis
    // logarithmic unless asked otherwise; the quantity the lab varies by
    // default (translated in the context "Experiments") and its unit.
    bool overTime = false;
    bool logY = false;
    const char *quantity = nullptr;
    QString unit{};

    LabForm form{};

    // Whether it fits the runs one by one (the intervals of each).
    bool runByRun() const { return shape == RunShape::Intervals || shape == RunShape::Distribution; }
    // Whether --fix has anything to hold.
    bool fitted() const { return !parameters.isEmpty(); }
};

// Every model, in the order of --fit's help.
const QList<ExperimentModel> &experimentTable();

// The model of that name; none for a name the table does not know.
const ExperimentModel *experimentModel(const QString &name);

// The models' names in the table's order: --fit's words.
QStringList fitModels();

// What --fit says of a word that names no model: "\"x\" is no model; the
// models are decay, ...".
QString unknownModel(const QString &given);

// The names of the models for which the test holds, as a sentence:
// "decay, double-decay or plateau".
QString modelsWhere(bool (*test)(const ExperimentModel &));
