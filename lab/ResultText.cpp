/*
 * Puts a session's results into lines of text in the window's language. resultLines() chooses by
 * the kind of experiment: a counting series and a background with sample are worked out here from
 * the runs, while the other kinds print the session's finished fit or say why there is none.
 * Names, units and reasons come from the fits in English and are translated on the way. The
 * session is only read, so the lines can be made anew at each redraw.
 */
#include "lab/ResultText.h"

#include "lab/ClassTable.h"
#include "lab/LabGraph.h"
#include "experiment/ExperimentTable.h"
#include "experiment/FitTexts.h"
#include "experiment/Figures.h"
#include "statistics/Detection.h"
#include "statistics/Dispersion.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <vector>
#include <cmath>

namespace {

// Gives the free functions below the translation context “Results”; no object of it is needed.
class Results {
    Q_DECLARE_TR_FUNCTIONS(Results)
};

// The figures' units that are words; the others are symbols (min, ipm, mm, µs).
[[maybe_unused]] const char *const UnitWords[] = {QT_TRANSLATE_NOOP("Units", "pulses")};

} // namespace

QString localRunName(const QString &name)
{
    // A run as the fits word it ("run 3 \"Cs-137\"", "the run") in the window's language.
    static const QRegularExpression run(QStringLiteral("^run (\\d+)(.*)$"));
    if (const QRegularExpressionMatch m = run.match(name); m.hasMatch())
        return Results::tr("run %1").arg(m.captured(1)) + m.captured(2);
    if (name == QLatin1String("the run"))
        return Results::tr("the run");
    return name;
}

QString localFigureText(const FitFigure &f)
{
    // The unit in the window's words ("pulses"), the symbols as they are.
    FitFigure shownFigure = f;
    // A unit without a translation, such as a symbol, comes back unchanged.
    shownFigure.unit = QCoreApplication::translate("Units", f.unit.toUtf8().constData());
    QString shown = figureText(shownFigure);
    // figureText() writes this mark in English, so it is exchanged afterwards, and only for a
    // fixed figure.
    if (f.fixed)
        shown.replace(QStringLiteral(" (fixed)"), u' ' + Results::tr("(fixed)"));
    return localDecimals(shown);
}

namespace {

// One line for a figure, the fitted parameters first and those derived from them after.
QStringList figureLines(const FitReport &report)
{
    QStringList lines;
    QList<FitFigure> figures = report.parameters;
    figures << report.derived;
    for (const FitFigure &f : std::as_const(figures)) {
        QString line = figureName(f) + QStringLiteral(": ");
        // Where the fit has no meaning, its free figures get no number; a fixed one was given, not
        // fitted, and keeps its value.
        if (!f.fixed && !report.meaningful) {
            lines << line + Results::tr("not determined");
            continue;
        }
        // As the command's table shows it ("2.552 ± 0.034 min", "2.55 (+0.06 −0.05) min").
        line += localFigureText(f);
        if (!f.fixed && f.interval.found()) {
            // A figure on its bound has no σ: the digits of its interval's end.
            const int decimals = std::max(0, std::isfinite(f.sigma) ? decimalsFor(f.sigma) : figureDecimals(f));
            // An interval may be open upwards; its end then shows as ∞, as there is no number to
            // round.
            const QString high = std::isfinite(f.interval.high) ? localRounded(f.interval.high, decimals)
                                                                : QStringLiteral("∞");
            line += Results::tr(", 68 %: %1 … %2").arg(localRounded(f.interval.low, decimals), high);
        }
        lines << line;
    }
    return lines;
}

QStringList seriesLines(const LabSession &session)
{
    std::vector<TimedCount> counts;
    const QList<ExperimentRun> &runs = session.runs();
    for (int place = 0; place < runs.size(); ++place) {
        const ExperimentRun &r = runs.at(place);
        // Left out are backgrounds, runs without a count or time, and runs the student excluded;
        // an exclusion of a run as a whole is kept with -1 for the interval.
        if (!r.background && r.count && r.minutes > 0 && !session.excluded().contains({place, -1}))
            counts.push_back({*r.count, r.minutes});
    }
    // Gives nothing where the counts are too few to compare, and the line below says so.
    const auto d = dispersion(counts);
    if (!d)
        return {Results::tr("The χ² test needs two runs at least.")};
    QStringList lines{Results::tr("mean rate: %1 ipm over %2 runs").arg(localFigure(d->meanRate, d->standardError)).arg(d->runs)};
    if (d->chiSquare)
        lines << Results::tr("χ² = %1 for %2 degrees of freedom, 95 %: %3 … %4")
                     .arg(localRounded(*d->chiSquare, 1))
                     .arg(d->degreesOfFreedom)
                     .arg(localRounded(d->lower, 1), localRounded(d->upper, 1));
    if (d->pValue)
        lines << Results::tr("exact test given the total: p = %1").arg(localDecimals(QString::number(*d->pValue, 'g', 3)));
    lines << (d->passes ? Results::tr("The runs scatter as Poisson's law expects.")
                        : Results::tr("The runs scatter more (or less) than Poisson's law expects."));
    return lines;
}

// Compares the runs one by one with the same background, so nothing can be decided until there is
// one.
QStringList detectionLines(const LabSession &session)
{
    const std::optional<ExperimentBackground> bg = session.background();
    if (!bg)
        return {Results::tr("The decision needs the background first.")};
    const qint64 count = bg->count;
    const double minutes = bg->minutes;
    // The rate's σ is the square root of the count over the time: 900 pulses in 30 min give 30 ± 1
    // ipm.
    QStringList lines{Results::tr("background: %1 ipm").arg(localFigure(count / minutes, std::sqrt(double(count)) / minutes))};
    const QList<ExperimentRun> &runs = session.runs();
    for (int place = 0; place < runs.size(); ++place) {
        const ExperimentRun &r = runs.at(place);
        if (r.background || !r.count || !(r.minutes > 0) || session.excluded().contains({place, -1}))
            continue;
        const std::optional<Detection> found = detectAboveBackground(*r.count, r.minutes, count, minutes);
        if (!found)
            continue;
        const Detection &d = *found;
        // A run without a number of its own is named by its place, counted from 1: place 0 becomes
        // run 1.
        lines << Results::tr("run %1: net %2 ipm, L_C %3 ipm, L_D %4 ipm, p = %5: %6")
                     .arg(r.run > 0 ? QString::number(r.run) : QString::number(place + 1))
                     .arg(localFigure(d.netRate, d.netSigma), localRounded(d.criticalRate, 1),
                          localRounded(d.detectionRate, 1), localDecimals(QString::number(d.pValue, 'g', 3)),
                          d.detected ? Results::tr("detected") : Results::tr("not detected"));
    }
    return lines;
}

} // namespace

QString figureName(const FitFigure &figure)
{
    // The names are the table of experiments' (experiment/ExperimentTable),
    // translated in the context "Results".
    for (const ExperimentModel &model : experimentTable())
        for (const FigureName &name : model.figures)
            if (figure.key == QLatin1String(name.key))
                return QCoreApplication::translate("Results", name.words);
    // A key the table does not have keeps the name the fit gave it.
    return figure.name;
}

QString localFigure(double value, double sigma)
{
    return localDecimals(plusMinus(value, sigma));
}

namespace {

// What the counter says of its tube's dead time, beside the lab's own (a Rad Pro's upper bound).
QStringList counterSays(const LabSession &session)
{
    const std::optional<double> tau = session.tubeDeadTime();
    if (session.experiment().kind != ExperimentKind::DeadTime || !tau)
        return {};
    // The dead time is held in seconds: 0.0001 s is shown as 100 µs.
    return {Results::tr("The counter says τ ≤ %1 µs (its tube's dead time, as it reports it).")
                .arg(QLocale().toString(*tau * 1e6, 'g', 4))};
}

// The joint fit of the runs shown, where asked for.
QStringList jointLines(const LabSession &session)
{
    // Not while a run is being counted: the joint fit speaks of finished runs.
    if (!session.experiment().options().joint || session.live())
        return {};
    if (const std::optional<FitReport> &joint = session.joint())
        return {jointLine(*joint)};
    if (!session.jointError().isEmpty())
        return {ClassTable::tr("No joint fit: %1").arg(localFitText(session.jointError()).isEmpty()
                                                          ? session.jointError()
                                                          : localFitText(session.jointError()))};
    return {};
}

// Which run the lines speak of, where several are shown.
QStringList heading(const LabSession &session)
{
    const std::optional<int> place = session.shownPlace();
    // With a single run there is nothing to tell apart, and a place beyond the recorded runs has
    // no name to look up.
    if (!session.experiment().inIntervals() || session.samplePlaces().size() < 2 || !place
        || *place >= session.runs().size())
        return {};
    return {Results::tr("The fit of %1:").arg(runName(session.runs().at(*place)))};
}

// The reasons go from the most passing to the most specific: a fit on its way, a run left
// unticked, no reason known, and last the fit's own reason.
QStringList noFitLines(const LabSession &session, const QString &pending)
{
    if (session.fitPending())
        return {pending};
    const std::optional<int> place = session.shownPlace();
    if (session.experiment().inIntervals() && place && !session.live() && !session.runShown(*place))
        return {Results::tr("This run is left out of the fits: tick it in the list of runs to fit it.")};
    if (session.fitError().isEmpty())
        return {Results::tr("No fit yet.")};
    // The reason in the window's words; one that has none for it, as it is only in English.
    const QString reason = localFitText(session.fitError());
    // A text that differs from its source shows that a translation is in use. An English reason
    // would then stand in the middle of a translated line, so a general sentence takes its place;
    // in English the reason is shown as it is.
    if (reason.isEmpty() && Results::tr("No fit yet: %1") != QLatin1String("No fit yet: %1"))
        return {Results::tr("No fit yet: these points make no fit.")};
    return {Results::tr("No fit yet: %1").arg(reason.isEmpty() ? session.fitError() : reason)};
}

} // namespace

QStringList resultLines(const LabSession &session)
{
    // These two kinds return before the fit is looked at, as their results come straight from the
    // runs.
    if (session.experiment().kind == ExperimentKind::CountingSeries)
        return seriesLines(session);
    if (session.experiment().kind == ExperimentKind::BackgroundAndSample)
        return detectionLines(session);
    if (session.runs().isEmpty() && !session.live())
        return {Results::tr("No points yet: start the experiment, or open a session or recorded runs.")};
    const std::optional<FitReport> &report = session.fit();
    const QString pending = Results::tr("The fit of the points as they are now is being made…");
    // Without a fit the other lines still come: what the counter says and the joint fit do not
    // depend on it.
    if (!report)
        return heading(session) + noFitLines(session, pending) + counterSays(session) + jointLines(session);
    QStringList lines = heading(session) + figureLines(*report);
    lines << counterSays(session);
    // The figures below are still those of the fit before, so the notice stands above them.
    if (session.fitPending())
        lines.prepend(pending);
    // A warning without a translation is shown in English rather than dropped.
    for (const QString &w : report->warnings) {
        const QString local = localFitText(w);
        lines << Results::tr("Warning: %1").arg(local.isEmpty() ? w : local);
    }
    if (report->chi2) {
        QString p;
        // A p that is not finite has not been worked out yet; sessionFinished() asks for the final
        // fit that brings it.
        if (!std::isfinite(report->pValue))
            p = Results::tr("p follows at the run's end");
        else if (report->pMethod == QLatin1String("chi2"))
            p = Results::tr("p = %1 (χ² distribution)").arg(localDecimals(QString::number(report->pValue, 'g', 3)));
        else
            p = Results::tr("p = %1 (parametric bootstrap, %2 sets)")
                    .arg(localDecimals(QString::number(report->pValue, 'g', 3)))
                    .arg(report->pSets);
        // The Poisson test's χ² is Pearson's over the histogram's classes, the fits' the likelihood's.
        const QString chi2 = report->histogram ? Results::tr("χ²/ndf = %1/%2, %3") : Results::tr("χ²_λ/ndf = %1/%2, %3");
        // A χ² of 12.3 with 10 degrees of freedom reads “12.3/10”, followed by p. The text of p
        // goes in last, so nothing in it is taken for a place to fill.
        lines << chi2.arg(localRounded(*report->chi2, 1)).arg(report->ndf).arg(p);
    }
    // The method is named by what the report carries: the exact solution by its name, the Poisson
    // test by its histogram, and anything else as a maximum-likelihood fit.
    if (report->method == QLatin1String("two-source-exact"))
        lines << Results::tr("Method: exact solution of the two-source method (Knoll, ch. 4)");
    else if (report->histogram)
        lines << Results::tr("Method: χ² goodness of fit to Poisson(mean), classes merged to expect at least 5 "
                             "each; the mean by maximum likelihood");
    else
        lines << Results::tr("Method: Poisson maximum likelihood (Baker & Cousins 1984), profile-likelihood "
                             "intervals");
    return lines + jointLines(session);
}
