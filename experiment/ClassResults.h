#pragma once
// A class's results side by side: the same quantity fitted to each group's
// (or student's) run, one row each, with the weighted mean of those that
// mean something, whether they agree (the consistency χ² and its p, the
// Birge ratio) and each one's pull against the mean of the others. As a
// table for a terminal, as JSON, and as rows for a workbook. No widgets.
//
//   x̄ = Σ xᵢ/σᵢ² / Σ 1/σᵢ²,  σ(x̄) = (Σ 1/σᵢ²)^−½,
//   χ² = Σ (xᵢ − x̄)²/σᵢ² on n − 1 degrees of freedom,
//   Birge ratio R_B = √(χ²/(n − 1)) (R. T. Birge, Phys. Rev. 40 (1932) 207;
//   the Particle Data Group's scale factor S, Review of Particle Physics,
//   Introduction, "Averages and fits"),
//   pullᵢ = (xᵢ − x̄₋ᵢ)/√(σᵢ² + σ₋ᵢ²), x̄₋ᵢ and σ₋ᵢ the mean of the others,
//   σ₋ᵢ enlarged by the others' own scale factor where it exceeds 1 (as the
//   PDG enlarges the error of an average whose inputs disagree), so that
//   one group far off marks itself and not the others measured against it.
// Where a profile-likelihood interval differs from ±σ, σᵢ is half its width
// (the mean of its two sides); the Hessian's σ where it has no finite interval.
#include "experiment/Experiment.h"
#include "record/RecordedRuns.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// One row: a group's run (or runs) and what its fit gave.
struct ClassRow {
    QString label;       // the group or student: the run's label, else "run N"
    QList<qint64> runs;  // the record's runs fitted (the background's left out)
    QDateTime start;     // when the first of them began; invalid when unknown
    QString counter;     // the counter's identification; empty when unknown
    QString error;       // why there is no figure (the fit failed, or means nothing); empty when there is
    std::optional<FitFigure> figure;
    double sigma = 0;    // the σ the mean weighs it with
    std::optional<double> chi2; // the fit's χ²_λ (Pearson's χ² for the Poisson test)
    int ndf = 0;
    double pValue = 0;
    QString pMethod;     // "chi2" or "parametric-bootstrap"
    QStringList warnings;
    std::optional<double> pull; // against the others' mean; none with fewer than two others' figures
    bool marked = false;        // |pull| > 3: this one does not agree with the others
};

struct ClassResults {
    QString model; // the fits' model: "decay"
    QString name;  // the quantity as the tables name it: "half-life"
    QString key;   // its key in the fits' JSON: "half_life_min"
    QString unit;  // "min"
    QList<ClassRow> rows;
    int used = 0;  // rows with a figure, in the mean
    // Over the rows with a figure; none with fewer than two.
    std::optional<double> mean;
    double meanSigma = 0;
    std::optional<double> chi2;
    int ndf = 0;
    double pValue = 0;
    double birge = 0;
    bool asymmetric = false; // some σᵢ is half an interval's width rather than the Hessian's
};

// The threshold beyond which a row's pull marks it.
inline constexpr double MarkedPull = 3;

// The figure the class compares for a model: the half-life (of the shorter
// one for two), the half-value layer, the exponent n of the inverse square
// (its x0 with n held), the plateau's slope, the dead time, the Poisson mean.
QString classFigureKey(const QString &model);

// The class's results over the reports, one row each, of the figure key
// names (none: the model's own, from the first report). The runs give each
// row its label, time and counter.
ClassResults classResults(const QList<FitReport> &reports, const QList<ExperimentRun> &runs,
                          const QString &key = {});

// Whether there is a class to show: two rows at least, whatever they gave.
bool isClass(const ClassResults &results);

// The table for a terminal, each line ended by a line feed: a row a group,
// then the mean, the test and the rows whose pull marks them.
QByteArray classTable(const ClassResults &results);
// One JSON object on one line, ended by a line feed.
QByteArray classJson(const ClassResults &results);

// The rows for a workbook's sheet: the titles (German / English, as the
// record's sheets), then a row a group, then the mean and the test. Numbers
// as doubles, times as QDateTime, the rest as text; an empty cell invalid.
struct SheetRows {
    QStringList titles;
    QList<QVariantList> rows;
};
SheetRows classRows(const ClassResults &results);

// The mean as text ("2.571 ± 0.021 min"), and the σ's rule in words.
QString classMeanText(const ClassResults &results);
QString classSigmaRule(const ClassResults &results);
