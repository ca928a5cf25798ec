/*
 * Gathers an experiment's options, runs and fits into one LabReport and works out the parts of it
 * that are derived. labReport fills the struct; reportPoints and reportClass read it afterwards,
 * the first turning a fit back into rows of points, the second passing on class results only where
 * isClass accepts them. The functions in namespace report put figures, models and class results
 * into words, through the translation context "Report" or, for names from the table of
 * experiments, "Results".
 */
#include "report/LabReport.h"

#include "experiment/ExperimentTable.h"
#include "experiment/Figures.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

namespace {

QString translated(const char *text)
{
    // The text has to be marked with QT_TRANSLATE_NOOP where it is written, since lupdate cannot
    // collect it from a variable.
    return QCoreApplication::translate("Report", text);
}

} // namespace

LabReport labReport(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
                    const std::optional<ExperimentBackground> &background, const QList<FitReport> &fits,
                    const std::optional<FitReport> &joint)
{
    LabReport r;
    r.options = options;
    r.runs = runs;
    r.background = background;
    r.fits = fits;
    r.joint = joint;
    // The fits' own background, where they found one among the runs.
    for (const FitReport &fit : fits)
        if (fit.background) {
            // The first fit that carries a background wins over the one passed in; later fits are
            // not asked.
            r.background = fit.background;
            break;
        }
    // Each label once, in the order of the runs: samples "A", "B", "A" give the group "A, B".
    QStringList labels;
    for (const ExperimentRun &run : runs)
        if (!run.background && !run.label.isEmpty() && !labels.contains(run.label))
            labels << run.label;
    r.group = labels.join(QStringLiteral(", "));
    r.source = options.fromRecord;
    r.written = QDateTime::currentDateTime();
    return r;
}

QList<ReportPoint> reportPoints(const LabReport &report, const FitReport &fit)
{
    QList<ReportPoint> points;
    if (!fit.problem)
        return points;
    const ExperimentModel *model = experimentModel(fit.model);
    const bool intervals = model && model->shape == RunShape::Intervals;
    for (const ExperimentRun &run : report.runs) {
        if (run.background)
            continue;
        // A count a run: every sample run, those the fit left out marked.
        if (!intervals) {
            // The rate divides by the minutes, so a run without a count or without counting time
            // gives no point.
            if (!run.count || !(run.minutes > 0))
                continue;
            // 400 pulses in 10 min give a rate of 40 with σ = √400/10 = 2; the interval is -1 and
            // the span runs from 0 to the run's minutes.
            points << ReportPoint{run.run, run.label, -1, 0, run.minutes, run.value, run.minutes, *run.count,
                                  *run.count / run.minutes, std::sqrt(double(*run.count)) / run.minutes,
                                  fit.runs.contains(run.run)};
            continue;
        }
        if (!fit.runs.contains(run.run))
            continue;
        const auto all = intervalsOf(run, true);
        for (size_t i = 0; all && i < all->size(); ++i) {
            const fit::Observation &o = (*all)[i];
            bool used = false;
            // An interval is marked as used only if a sample observation of the fit has exactly
            // its bounds. The doubles are compared without tolerance, so both sides must compute
            // the bounds alike.
            for (const fit::Observation &d : fit.problem->data)
                used = used || (!d.background && d.begin == o.begin && d.end == o.end);
            points << ReportPoint{run.run, run.label, int(i), o.begin, o.end, run.value, o.minutes(), qint64(o.count),
                                  o.count / o.minutes(), std::sqrt(o.count) / o.minutes(), used};
        }
    }
    return points;
}

std::optional<ClassResults> reportClass(const LabReport &report)
{
    const ClassResults c = classResults(report.fits, report.runs);
    if (!isClass(c))
        return std::nullopt;
    return c;
}

namespace report {

QList<ClassLine> classLines(const ClassResults &c, const std::function<QString(const QString &)> &label)
{
    const auto words = [](const char *text) { return QCoreApplication::translate("Report", text); };
    QList<ClassLine> lines;
    if (!c.mean) {
        lines.append({words(QT_TRANSLATE_NOOP("Report", "No mean: %1 of the groups gave a result.")).arg(c.used)});
        return lines;
    }
    const QString unit = c.unit.isEmpty() ? QString() : u' ' + c.unit;
    lines.append({words(QT_TRANSLATE_NOOP("Report", "Weighted mean over %1 groups: %2%3"))
                      .arg(c.used)
                      .arg(localDecimals(plusMinus(*c.mean, c.meanSigma)), unit)});
    lines.append({c.asymmetric ? words(QT_TRANSLATE_NOOP("Report", "Each weighed with 1/σ², σ half the width of its "
                                                                   "68 % profile interval where that differs from ±σ, "
                                                                   "else the inverse Hessian's."))
                               : words(QT_TRANSLATE_NOOP("Report", "Each weighed with 1/σ², σ the inverse Hessian's."))});
    // A mean is taken to come with a chi2: it is read here without a test, as the pull of a marked
    // row is below.
    lines.append({words(QT_TRANSLATE_NOOP("Report",
                                          "Consistency: χ² = %1 on %2 degrees of freedom, p = %3; Birge ratio %4."))
                      .arg(localRounded(*c.chi2, 2))
                      .arg(c.ndf)
                      .arg(localPValue(c.pValue), localRounded(c.birge, 2))});
    // A σ of 0.04 with a Birge ratio of 1.5 grows to 0.06; a ratio of 1 or less adds no line.
    if (c.birge > 1)
        lines.append({words(QT_TRANSLATE_NOOP("Report", "The mean's σ enlarged by the Birge ratio: ± %1%2"))
                          .arg(localRounded(c.meanSigma * c.birge, decimalsFor(c.meanSigma * c.birge)), unit)});
    for (const ClassRow &row : c.rows)
        if (row.marked)
            lines.append({words(QT_TRANSLATE_NOOP("Report",
                                                  "%1 lies %2σ from the others' mean: it does not agree with them."))
                              .arg(label(row.label), localRounded(std::abs(*row.pull), 1)),
                          true});
    return lines;
}

QString localFigure(const FitFigure &figure)
{
    QString shown = figureText(figure);
    // The suffix has to match what figureText writes, character for character, or it stays
    // untranslated.
    if (figure.fixed)
        shown.replace(QStringLiteral(" (fixed)"), u' ' + translated(QT_TRANSLATE_NOOP("Report", "(fixed)")));
    return localDecimals(shown);
}

// The model's own entry is asked first, then the joint fit's numbered keys, then the whole table,
// where the first entry with the key wins. A key found nowhere shows the figure's own name.
QString figureName(const FitFigure &figure, const QString &model)
{
    if (const ExperimentModel *entry = experimentModel(model))
        for (const FigureName &name : entry->figures)
            if (figure.key == QLatin1String(name.key))
                return QCoreApplication::translate("Results", name.words);
    // A joint fit's own amplitudes and backgrounds: "A, run 2"; its half-life
    // and λ as a decay's.
    if (figure.key.startsWith(QLatin1String("A_run_")))
        return translated(QT_TRANSLATE_NOOP("Report", "initial rate A, run %1")).arg(figure.key.mid(6));
    // mid(6) drops the prefix, so "B_run_3" leaves "3".
    if (figure.key.startsWith(QLatin1String("B_run_")))
        return translated(QT_TRANSLATE_NOOP("Report", "background B, run %1")).arg(figure.key.mid(6));
    for (const ExperimentModel &entry : experimentTable())
        for (const FigureName &name : entry.figures)
            if (figure.key == QLatin1String(name.key))
                return QCoreApplication::translate("Results", name.words);
    return figure.name;
}

QString experimentTitle(const QString &model)
{
    if (const ExperimentModel *entry = experimentModel(model); entry && entry->reportTitle)
        return translated(entry->reportTitle);
    return translated(QT_TRANSLATE_NOOP("Report", "Lab report"));
}

} // namespace report
