/*
 * Turns a list of fit reports and the runs behind them into one comparison, and writes that
 * comparison as terminal text, as JSON or as sheet rows. classResults() first settles which figure
 * is compared, then makes a row for each report, takes the mean of the rows, and goes over them
 * again with one row left out at a time for the pulls. A row holds either a figure or an error
 * text, and the mean passes over rows without a figure. classTable(), classJson() and classRows()
 * only read the finished ClassResults: which parts they write depends on which of its optional
 * fields are set.
 */
#include "experiment/ClassResults.h"

#include "experiment/ExperimentTable.h"
#include "experiment/Figures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// The figure of a report by its key, among the parameters and the derived.
std::optional<FitFigure> figureOf(const FitReport &report, const QString &key)
{
    // The derived figures are searched first, so where a derived figure and a parameter share a
    // key the derived one is taken.
    for (const QList<FitFigure> *figures : {&report.derived, &report.parameters})
        for (const FitFigure &f : *figures)
            if (f.key == key)
                return f;
    // No figure under the key is an ordinary outcome: a report whose fit failed has none, and
    // rowOf() turns that into an error text.
    return std::nullopt;
}

// The σ a figure is weighed with: half its interval's width where the
// interval says more than ±σ and is finite, else the Hessian's.
double weighingSigma(const FitFigure &f, bool &fromInterval)
{
    // Set on every path, so the caller need not clear the flag between rows.
    fromInterval = false;
    // One infinite end is enough to fall back on σ, since half of an infinite width would give the
    // row a weight of zero.
    if (!f.interval.found() || !std::isfinite(f.interval.low) || !std::isfinite(f.interval.high))
        return f.sigma;
    const double half = (f.interval.high - f.interval.low) / 2;
    // Written as a negation so that a width that is not a number is refused along with zero and
    // negative ones.
    if (!(half > 0))
        return f.sigma;
    // Two tests, each against a tenth of σ: the half width against σ, and the upper side against
    // the lower. With value 2.55 and σ 0.05, an interval of 2.51 to 2.61 has half width 0.05,
    // equal to σ, but its sides 0.06 and 0.04 differ by more than 0.005, so the interval is used
    // and the flag set.
    if (!(f.sigma > 0) || std::abs(half - f.sigma) > 0.1 * f.sigma
        || std::abs((f.interval.high - f.value) - (f.value - f.interval.low)) > 0.1 * f.sigma) {
        fromInterval = true;
        return half;
    }
    return f.sigma;
}

// The weighted mean of the rows with a figure, leaving one out (-1: none),
// with its χ² and its scale factor S = max(1, √(χ²/(n − 1))).
struct Mean {
    // With no usable row these stay as they are, so a reader must look at n before it takes value
    // or sigma for a result.
    double value = 0;
    double sigma = 0;
    int n = 0;
    double chi2 = 0;
    double scale = 1;
};
Mean weightedMean(const QList<ClassRow> &rows, int without = -1)
{
    // Example with rows 10 ± 1 and 14 ± 2: the weights are 1 and 0.25, the mean is 13.5/1.25 =
    // 10.8 and its σ is 1/√1.25 = 0.894. χ² is 0.64 + 2.56 = 3.2 on one degree of freedom, so the
    // scale is √3.2 = 1.79.
    double sw = 0, swx = 0;
    Mean m;
    for (int i = 0; i < rows.size(); ++i) {
        if (i == without || !rows[i].figure)
            continue;
        // The division needs σ above zero. rowOf() sees to it: it sets a figure only where the
        // fit's σ is positive, and weighingSigma() gives back that σ or a positive half width.
        const double w = 1 / (rows[i].sigma * rows[i].sigma);
        sw += w;
        swx += w * rows[i].figure->value;
        ++m.n;
    }
    if (!(sw > 0))
        return m;
    m.value = swx / sw;
    m.sigma = 1 / std::sqrt(sw);
    // A second pass, because χ² needs the finished mean. It must skip the same rows as the first
    // one.
    for (int i = 0; i < rows.size(); ++i)
        if (i != without && rows[i].figure)
            m.chi2 += std::pow((rows[i].figure->value - m.value) / rows[i].sigma, 2);
    // A single row has no degree of freedom; its scale stays 1 and the division by zero is
    // avoided.
    if (m.n > 1)
        m.scale = std::max(1.0, std::sqrt(m.chi2 / (m.n - 1)));
    return m;
}

QString labelOf(const FitReport &report, const QList<ExperimentRun> &runs)
{
    // The label the report carries wins. Failed reports may carry none, so the runs are asked
    // next, in the order they were given, and the run number is the last resort.
    if (!report.sampleLabel.isEmpty())
        return report.sampleLabel;
    for (const ExperimentRun &run : runs)
        if (!run.background && report.runs.contains(run.run) && !run.label.isEmpty())
            return run.label;
    return report.runs.isEmpty() ? QStringLiteral("?") : QStringLiteral("run %1").arg(report.runs.first());
}

ClassRow rowOf(const FitReport &report, const QList<ExperimentRun> &runs, const QString &key, bool &asymmetric)
{
    ClassRow row;
    row.label = labelOf(report, runs);
    // A report lists the background's runs among its own, so they are dropped here; otherwise
    // their numbers, start or counter could end up in the group's row. Start and counter come from
    // the first matching run that has them.
    for (const ExperimentRun &run : runs) {
        if (run.background || !report.runs.contains(run.run))
            continue;
        row.runs << run.run;
        if (!row.start.isValid())
            row.start = run.start;
        if (row.counter.isEmpty())
            row.counter = run.counter;
    }
    // The report's runs are not among those given: its first number still tells which run the row
    // is about. The fits put their sample runs before the background's.
    if (row.runs.isEmpty() && !report.runs.isEmpty())
        row.runs << report.runs.first();
    // Copied before the early returns below, so a row without a figure still shows its warnings
    // and its χ².
    row.warnings = report.warnings;
    row.chi2 = report.chi2;
    row.ndf = report.ndf;
    row.pValue = report.pValue;
    row.pMethod = report.pMethod;
    if (!report.error.isEmpty()) {
        row.error = report.error;
        return row;
    }
    if (!report.meaningful) {
        row.error = QStringLiteral("no meaningful result");
        return row;
    }
    const std::optional<FitFigure> f = figureOf(report, key);
    // A figure held fixed says nothing about this group's data, and one without a positive σ
    // cannot be weighted. A σ that is not a number, as on a bound, fails the test too.
    if (!f || f->fixed || !(f->sigma > 0) || !std::isfinite(f->value)) {
        row.error = f && f->fixed ? QStringLiteral("held fixed") : QStringLiteral("no figure");
        return row;
    }
    bool fromInterval = false;
    row.sigma = weighingSigma(*f, fromInterval);
    // One flag for the whole class: once a row sets it, later rows leave it set, and the rule
    // printed under the table then speaks of intervals.
    asymmetric = asymmetric || fromInterval;
    row.figure = f;
    return row;
}

QString intervalText(const FitFigure &f)
{
    if (!f.interval.found())
        return QStringLiteral("—");
    // Both ends are rounded to the places that suit σ, but to no fewer than zero, so a large σ
    // still gives whole numbers.
    const int decimals = std::max(0, decimalsFor(f.sigma));
    const auto end = [decimals](double v) { return std::isfinite(v) ? roundedTo(v, decimals) : QStringLiteral("∞"); };
    return QStringLiteral("%1 … %2").arg(end(f.interval.low), end(f.interval.high));
}

QString pText(double p)
{
    // A p that is exactly zero has underflowed, so it is written as a bound and not as 0.
    if (!std::isfinite(p))
        return QStringLiteral("—");
    return p == 0 ? QStringLiteral("< 1e-300") : QString::number(p, 'g', 3);
}

QString pullText(const ClassRow &row)
{
    // A dash stands for no pull at all, which differs from a pull of 0.0.
    if (!row.pull)
        return QStringLiteral("—");
    return QStringLiteral("%1%2").arg(*row.pull, 0, 'f', 1).arg(row.marked ? QStringLiteral(" !") : QString());
}

QString runsText(const QList<qint64> &runs)
{
    QStringList numbers;
    for (const qint64 run : runs)
        numbers << QString::number(run);
    return numbers.join(u',');
}

QString startText(const QDateTime &start)
{
    return start.isValid() ? start.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("—");
}

} // namespace

QString classFigureKey(const QString &model)
{
    // A model name the table does not know gives an empty key; comparedKey() then looks for a
    // fitted figure itself.
    const ExperimentModel *entry = experimentModel(model);
    return entry ? entry->classFigure : QString();
}

namespace {

// Whether some report fitted the figure rather than holding it fixed.
bool fittedSomewhere(const QList<FitReport> &reports, const QString &key)
{
    // A report that lacks the figure counts the same as one that holds it fixed.
    return std::any_of(reports.begin(), reports.end(), [&key](const FitReport &r) {
        const auto f = figureOf(r, key);
        return f && !f->fixed;
    });
}

// The figure compared: the model's, or where every report holds it fixed (or
// the model names none), the first figure a report fitted.
QString comparedKey(const QList<FitReport> &reports, const QString &key)
{
    if (!key.isEmpty() && fittedSomewhere(reports, key))
        return key;
    // The reports are gone through in order, derived figures before parameters, so the choice
    // follows the first report that fitted anything.
    for (const FitReport &r : reports)
        for (const QList<FitFigure> *figures : {&r.derived, &r.parameters})
            for (const FitFigure &f : *figures)
                if (!f.fixed)
                    return f.key;
    // Nothing was fitted anywhere: the key asked for is kept, and each row then says why it has no
    // figure.
    return key;
}

} // namespace

ClassResults classResults(const QList<FitReport> &reports, const QList<ExperimentRun> &runs, const QString &key)
{
    ClassResults c;
    // The first report names the model for the whole class, and with it the figure where the
    // caller gave no key.
    if (!reports.isEmpty())
        c.model = reports.first().model;
    c.key = comparedKey(reports, key.isEmpty() ? classFigureKey(c.model) : key);
    for (const FitReport &report : reports) {
        // The row is made even when it can hold no figure, so the rows keep the order and the
        // number of the reports.
        c.rows << rowOf(report, runs, c.key, c.asymmetric);
        // Name and unit come from the first report that has the figure, even if its own row is
        // without a result.
        if (c.name.isEmpty())
            if (const auto f = figureOf(report, c.key)) {
                c.name = f->name;
                c.unit = f->unit;
            }
    }
    if (c.name.isEmpty())
        c.name = c.key;
    const Mean all = weightedMean(c.rows);
    c.used = all.n;
    // With fewer than two figures the mean, χ² and pulls stay empty, and the output functions go
    // by that.
    if (all.n < 2)
        return c;
    c.mean = all.value;
    c.meanSigma = all.sigma;
    c.chi2 = all.chi2;
    c.ndf = all.n - 1;
    c.pValue = fit::chi2PValue(all.chi2, c.ndf);
    // Not held at 1 as Mean's scale is: a ratio below 1 is kept and shown, for it says the rows
    // agree better than their σ would suggest.
    c.birge = std::sqrt(all.chi2 / c.ndf);
    // Each against the others' mean, whose σ grows by their own scale factor
    // where they disagree among themselves: one group far off then marks
    // itself and not the others measured against it.
    for (int i = 0; i < c.rows.size(); ++i) {
        ClassRow &row = c.rows[i];
        if (!row.figure)
            continue;
        // The rows 10 ± 1 and 14 ± 2 are each measured against the other alone: −4/√(1 + 4) =
        // −1.79 and +1.79, so neither is marked.
        const Mean others = weightedMean(c.rows, i);
        if (others.n < 1)
            continue;
        row.pull = (row.figure->value - others.value) / std::hypot(row.sigma, others.sigma * others.scale);
        row.marked = std::abs(*row.pull) > MarkedPull;
    }
    return c;
}

bool isClass(const ClassResults &results)
{
    return results.rows.size() >= 2;
}

QString classMeanText(const ClassResults &c)
{
    if (!c.mean)
        return {};
    // An empty text above means there is no mean; a mean of zero still gives its figure.
    QString text = plusMinus(*c.mean, c.meanSigma);
    if (!c.unit.isEmpty())
        text += u' ' + c.unit;
    return text;
}

QString classSigmaRule(const ClassResults &c)
{
    return c.asymmetric ? QStringLiteral("each σ half the width of its 68 % profile interval where that differs from "
                                         "±σ, else the inverse Hessian's")
                        : QStringLiteral("each σ the inverse Hessian's");
}

QByteArray classTable(const ClassResults &c)
{
    QStringList lines;
    lines << QStringLiteral("class: %1 of %2 %3").arg(c.name).arg(c.rows.size()).arg(c.rows.size() == 1 ? QStringLiteral("group") : QStringLiteral("groups"));
    // Nine titles, and each row below must give nine cells, since the widths are indexed by the
    // titles' places.
    const QStringList titles{QStringLiteral("group"), QStringLiteral("runs"), QStringLiteral("start"),
                             QStringLiteral("counter"), c.name, QStringLiteral("68 % interval"),
                             QStringLiteral("χ²/ndf"), QStringLiteral("p"), QStringLiteral("pull")};
    QList<QStringList> cells;
    for (const ClassRow &row : c.rows) {
        QStringList r{row.label, runsText(row.runs), startText(row.start),
                      row.counter.isEmpty() ? QStringLiteral("—") : row.counter};
        // A row without a figure puts its reason in the figure's column and an empty cell for the
        // interval, which keeps the later columns in place.
        if (row.figure)
            r << figureText(*row.figure) << intervalText(*row.figure);
        else
            r << QStringLiteral("no result: ") + row.error << QString();
        r << (row.chi2 ? QStringLiteral("%1/%2").arg(*row.chi2, 0, 'f', 1).arg(row.ndf) : QStringLiteral("—"))
          << (row.chi2 && row.figure ? pText(row.pValue) : QStringLiteral("—")) << pullText(row);
        cells << r;
    }
    QList<qsizetype> widths;
    for (const QString &t : titles)
        widths << t.size();
    // The titles set the least width and the cells can only widen a column.
    for (const QStringList &r : std::as_const(cells))
        for (qsizetype i = 0; i < r.size(); ++i)
            widths[i] = std::max(widths[i], r[i].size());
    // The last cell is not padded, so no line ends in blanks because of the padding.
    const auto line = [&](const QStringList &r) {
        QString text = QStringLiteral(" ");
        for (qsizetype i = 0; i < r.size(); ++i)
            text += u' ' + (i + 1 < r.size() ? r[i].leftJustified(widths[i]) : r[i]);
        return text;
    };
    lines << line(titles);
    for (qsizetype i = 0; i < cells.size(); ++i) {
        lines << line(cells[i]);
        for (const QString &w : std::as_const(c.rows[i].warnings))
            lines << QStringLiteral("      warning: ") + w;
    }
    // The header and the rows are already written, so a class without a mean still shows what each
    // group gave.
    if (!c.mean) {
        lines << QStringLiteral("  no mean: %1 of the groups gave a %2").arg(c.used).arg(c.name);
        return (lines.join(u'\n') + u'\n').toUtf8();
    }
    lines << QStringLiteral("  weighted mean     %1 over %2 groups (%3)").arg(classMeanText(c)).arg(c.used).arg(classSigmaRule(c));
    // Only a ratio above 1 widens the mean's σ. With σ 0.894 and a ratio of 1.79 the line gives
    // 1.6.
    if (c.birge > 1)
        lines << QStringLiteral("  its σ × Birge     ± %1%2").arg(roundedTo(c.meanSigma * c.birge, decimalsFor(c.meanSigma * c.birge)), c.unit.isEmpty() ? QString() : u' ' + c.unit);
    lines << QStringLiteral("  consistency       χ² = %1 on %2 degrees of freedom, p = %3; Birge ratio %4")
                 .arg(*c.chi2, 0, 'f', 2)
                 .arg(c.ndf)
                 .arg(pText(c.pValue))
                 .arg(c.birge, 0, 'f', 2);
    for (const ClassRow &row : c.rows)
        if (row.marked)
            lines << QStringLiteral("  marked: %1 (run %2) lies %3σ from the others' mean")
                         .arg(row.label, runsText(row.runs))
                         .arg(std::abs(*row.pull), 0, 'f', 1);
    lines << QStringLiteral("  weighted mean and χ² as the Particle Data Group averages; Birge, Phys. Rev. 40 (1932) 207");
    return (lines.join(u'\n') + u'\n').toUtf8();
}

namespace {

QJsonValue jsonNumber(double v)
{
    // JSON has no infinity and no NaN, so both become null.
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue();
}

} // namespace

QByteArray classJson(const ClassResults &c)
{
    QJsonArray rows;
    for (const ClassRow &row : c.rows) {
        QJsonArray runs;
        for (const qint64 run : row.runs)
            runs.append(run);
        // These three keys are in each row; start, counter, χ² and pull are left out where they
        // are unknown, so a reader must test for them.
        QJsonObject o{{QStringLiteral("label"), row.label}, {QStringLiteral("runs"), runs},
                      {QStringLiteral("warnings"), QJsonArray::fromStringList(row.warnings)}};
        if (row.start.isValid())
            o.insert(QStringLiteral("start"), row.start.toString(Qt::ISODate));
        if (!row.counter.isEmpty())
            o.insert(QStringLiteral("counter"), row.counter);
        // A row has either value and its σ or an error, not both.
        if (row.figure) {
            o.insert(QStringLiteral("value"), row.figure->value);
            o.insert(QStringLiteral("sigma"), row.figure->sigma);
            // The σ the mean was weighted with, which differs from the fit's own where half the
            // interval's width was taken.
            o.insert(QStringLiteral("sigma_used"), row.sigma);
            if (row.figure->interval.found())
                o.insert(QStringLiteral("interval"),
                         QJsonArray{jsonNumber(row.figure->interval.low), jsonNumber(row.figure->interval.high)});
        } else
            o.insert(QStringLiteral("error"), row.error);
        if (row.chi2) {
            o.insert(QStringLiteral("chi2"), *row.chi2);
            o.insert(QStringLiteral("ndf"), row.ndf);
            // The χ² of a fit without a usable figure is still given, but its p is not.
            if (row.figure)
                o.insert(QStringLiteral("p_value"), jsonNumber(row.pValue));
        }
        if (row.pull) {
            o.insert(QStringLiteral("pull"), *row.pull);
            o.insert(QStringLiteral("marked"), row.marked);
        }
        rows.append(o);
    }
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("class")},
                  {QStringLiteral("figure"), c.key},
                  {QStringLiteral("unit"), c.unit},
                  {QStringLiteral("rows"), rows},
                  {QStringLiteral("used"), c.used},
                  {QStringLiteral("sigma_rule"), c.asymmetric ? QStringLiteral("interval-half-width")
                                                              : QStringLiteral("hessian")}};
    // Without a mean none of these keys is written, which tells "no mean" apart from a mean of
    // zero.
    if (c.mean) {
        o.insert(QStringLiteral("mean"), *c.mean);
        o.insert(QStringLiteral("mean_sigma"), c.meanSigma);
        o.insert(QStringLiteral("chi2"), *c.chi2);
        o.insert(QStringLiteral("ndf"), c.ndf);
        o.insert(QStringLiteral("p_value"), jsonNumber(c.pValue));
        o.insert(QStringLiteral("birge_ratio"), c.birge);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

SheetRows classRows(const ClassResults &c)
{
    const QString unit = c.unit.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(c.unit);
    SheetRows sheet;
    // Fifteen columns. Each row fills them as four for the run, five for the figure and six for
    // the test, the pull and the warnings; a new column needs its cell in both branches below.
    sheet.titles = {QStringLiteral("Gruppe / group"),
                    QStringLiteral("Läufe / runs"),
                    QStringLiteral("Beginn / start"),
                    QStringLiteral("Zählgerät / counter"),
                    c.name + unit,
                    QStringLiteral("σ") + unit,
                    QStringLiteral("68 % untere Grenze / 68 % low") + unit,
                    QStringLiteral("68 % obere Grenze / 68 % high") + unit,
                    QStringLiteral("σ im Mittel / σ in the mean") + unit,
                    QStringLiteral("χ²"),
                    QStringLiteral("ndf"),
                    QStringLiteral("p"),
                    QStringLiteral("Pull / pull"),
                    QStringLiteral("abweichend / marked"),
                    QStringLiteral("Warnungen / warnings")};
    const auto number = [](double v) { return std::isfinite(v) ? QVariant(v) : QVariant(); };
    for (const ClassRow &row : c.rows) {
        QVariantList r{row.label, runsText(row.runs), row.start.isValid() ? QVariant(row.start) : QVariant(),
                       row.counter};
        if (row.figure)
            r << row.figure->value << row.figure->sigma << number(row.figure->interval.low)
              << number(row.figure->interval.high) << row.sigma;
        else
            r << row.error << QVariant() << QVariant() << QVariant() << QVariant();
        // With a pull, the mark's cell is "!" or an empty text; without one it is an invalid cell,
        // so "agrees" and "not tested" stay apart.
        r << (row.chi2 ? QVariant(*row.chi2) : QVariant()) << (row.chi2 ? QVariant(row.ndf) : QVariant())
          << (row.chi2 && row.figure ? number(row.pValue) : QVariant())
          << (row.pull ? QVariant(*row.pull) : QVariant())
          << (row.pull ? QVariant(row.marked ? QStringLiteral("!") : QString()) : QVariant())
          << row.warnings.join(QStringLiteral("; "));
        sheet.rows << r;
    }
    if (c.mean) {
        sheet.rows << QVariantList{};
        // The gaps keep the mean under the figure's column, its σ under σ, and χ², ndf and p under
        // theirs.
        sheet.rows << QVariantList{QStringLiteral("gewichtetes Mittel / weighted mean"), QVariant(), QVariant(),
                                   QVariant(), *c.mean, c.meanSigma, QVariant(), QVariant(), QVariant(), *c.chi2, c.ndf,
                                   number(c.pValue)};
        sheet.rows << QVariantList{QStringLiteral("Birge-Verhältnis / Birge ratio"), QVariant(), QVariant(), QVariant(),
                                   c.birge};
        sheet.rows << QVariantList{QStringLiteral("σ: ") + classSigmaRule(c)};
    }
    return sheet;
}
