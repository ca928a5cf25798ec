/*
 * Turns a LabReport into HTML, lays that out as a paginated QTextDocument and paints it page by
 * page, to any paged device or into a PDF file. ReportText writes the body and leaves a numbered
 * marker for each graph, collecting the graphs' views in the same order. layOut makes a picture of
 * each and replaces the markers by text objects, which GraphHandler sizes and draws. paintReport
 * works in points throughout and scales to the device only when painting; writeReport runs it on a
 * QPdfWriter inside report::writeBeside. reportHtml stops after the first step, so its text still
 * holds the markers.
 */
#include "report/ReportPages.h"

#include "experiment/ExperimentTable.h"
#include "experiment/Figures.h"
#include "experiment/FitTexts.h"
#include "experiment/JointFit.h"
#include "graph/FitPlot.h"
#include "graph/ViewsPicture.h"
#include "report/ReportFile.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QLocale>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

class Report {
    Q_DECLARE_TR_FUNCTIONS(Report)
};


// Sizes in points: the text's, the graph's, the page's margins.
constexpr int BodyPixels = 9;  // a pixel-sized font drawn on a page scaled to points: 9 pt
constexpr double MarginPoints = 42;  // about 15 mm
// The strip kept free under the text on each page. paintReport takes it off the content's height,
// and paintFoot draws in it, 4 points below the text.
constexpr double FootPoints = 18;
// A graph laid out at this size (the window's fonts at 12 px) and drawn
// into the page's width: its words come out at about 8.5 pt.
const QSize GraphSize(700, 430);

// Plain text has to pass through here once before it joins the document: left out, a label such as
// "a<b" would be read as a tag; done twice, the reader would see "&lt;".
QString html(const QString &text)
{
    return text.toHtmlEscaped();
}

// The format is fixed and does not follow the locale; a run without a start time shows a dash.
QString timeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("—");
}

QString runTitle(const ExperimentRun &run)
{
    if (run.label.isEmpty())
        return Report::tr("run %1").arg(run.run);
    // The label goes in last, so a "%1" typed in a label is left as it is.
    return Report::tr("run %1 “%2”").arg(run.run).arg(run.label);
}

// Gives the first sample run of that number, or null when there is none or only a background has
// it. The pointer goes into the report's own list and holds only as long as that list is
// unchanged.
const ExperimentRun *runOf(const LabReport &r, qint64 number)
{
    for (const ExperimentRun &run : r.runs)
        if (run.run == number && !run.background)
            return &run;
    return nullptr;
}

// Set count and seed are named with the bootstrap so that its p can be computed again; a p by any
// other method is put down to the χ² distribution.
QString pMethodText(const FitReport &fit)
{
    if (fit.pMethod == QLatin1String("parametric-bootstrap"))
        return Report::tr("parametric bootstrap, %1 sets, seed %2").arg(fit.pSets).arg(fit.pSeed);
    return Report::tr("χ² distribution");
}

// The document's text, a section at a time, and the graphs it places.
class ReportText {
public:
    // Only a reference to the report is kept, so the report must outlive this object. Whether
    // there is a class is settled here once, and build() and references() both go by it.
    explicit ReportText(const LabReport &report) : r_(report), class_(reportClass(report)) {}

    // Meant to be called once for an object: the sections append to text_ and graphs, so a second
    // call would repeat the whole report after the first. The graphs are complete only when this
    // returns.
    QString build()
    {
        head();
        setUp();
        if (class_)
            classSection();
        // The first fit stays on the set-up's page when no class section comes between. After a
        // class section every fit begins a new page, the first one too.
        bool first = !class_;
        for (const FitReport &fit : r_.fits) {
            fitSection(fit, first);
            first = false;
        }
        references();
        return text_;
    }
    // The graphs, by the number in their markers.
    QList<QList<GraphView>> graphs;

private:
    // The name is escaped here but the value is not, because values may carry markup such as <br>.
    // Whoever calls this must escape the value.
    void row(const QString &name, const QString &value)
    {
        text_ += QStringLiteral("<tr><td class='name'>%1</td><td>%2</td></tr>").arg(html(name), value);
    }

    void head()
    {
        // The model the fits really used comes before the one in the options, which serves only a
        // report without fits.
        const QString model = r_.fits.isEmpty() ? r_.options.fitModel : r_.fits.first().model;
        text_ += QStringLiteral("<h1>%1</h1>").arg(html(r_.title.isEmpty() ? report::experimentTitle(model) : r_.title));
        text_ += QStringLiteral("<table class='info' cellspacing='0' cellpadding='1'>");
        row(Report::tr("Student or group"), html(r_.group.isEmpty() ? QStringLiteral("—") : r_.group));
        // The line breaks become <br> after the escaping; the other way round the tags themselves
        // would be escaped and shown as text.
        if (!r_.note.isEmpty())
            row(Report::tr("Note"), html(r_.note).replace(u'\n', QStringLiteral("<br>")));
        // The earliest and latest start are searched for, since the runs need not be in order of
        // time. Backgrounds count as well, and runs without a valid start are passed over.
        QDateTime first, last;
        QStringList counters;
        for (const ExperimentRun &run : r_.runs) {
            if (run.start.isValid() && (!first.isValid() || run.start < first))
                first = run.start;
            if (run.start.isValid() && (!last.isValid() || run.start > last))
                last = run.start;
            if (!run.counter.isEmpty() && !counters.contains(run.counter))
                counters << run.counter;
        }
        // The report's own counter is used only when not one run names its counter.
        if (counters.isEmpty() && !r_.counter.isEmpty())
            counters << r_.counter;
        QString when = QStringLiteral("—");
        if (first.isValid()) {
            when = QLocale().toString(first.date(), QLocale::LongFormat) + QStringLiteral(", ")
                   + first.toString(QStringLiteral("HH:mm"));
            // The second time is the last run's start, not its end. On the same day only the hour
            // is added, "09:00 to 11:30"; on another day the date is given with it. A single start
            // adds nothing.
            if (last.isValid() && last != first)
                when += Report::tr(" to %1").arg(last.date() == first.date() ? last.toString(QStringLiteral("HH:mm"))
                                                                              : timeText(last));
        }
        row(Report::tr("Measured"), html(when));
        row(counters.size() > 1 ? Report::tr("Counters") : Report::tr("Counter"),
            html(counters.isEmpty() ? QStringLiteral("—") : counters.join(QStringLiteral("; "))));
        if (!r_.source.isEmpty()) {
            // Number 0 stands for a run that was not recorded, so it is left out; with no number
            // at all only the source is named.
            QStringList numbers;
            for (const ExperimentRun &run : r_.runs)
                if (run.run > 0)
                    numbers << QString::number(run.run);
            row(Report::tr("Record"), html(numbers.isEmpty() ? r_.source
                                                             : Report::tr("%1, runs %2").arg(r_.source, numbers.join(QStringLiteral(", ")))));
        }
        text_ += QStringLiteral("</table>");
    }

    void setUp()
    {
        text_ += QStringLiteral("<h2>%1</h2>").arg(Report::tr("Set-up"));
        text_ += QStringLiteral("<table class='info' cellspacing='0' cellpadding='1'>");
        const QString model = r_.fits.isEmpty() ? r_.options.fitModel : r_.fits.first().model;
        row(Report::tr("Experiment"), html(report::experimentTitle(model)));
        // The row appears when either the name or the density is given; a density alone is shown
        // with the absorber as "not named".
        if (!r_.options.absorber.isEmpty() || r_.options.densityGramsPerCm3) {
            QString absorber = html(r_.options.absorber.isEmpty() ? Report::tr("not named") : r_.options.absorber);
            // Six significant digits without trailing zeros: 11.340 is shown as 11.34. The decimal
            // sign is put in afterwards.
            if (r_.options.densityGramsPerCm3)
                absorber += Report::tr(", density %1 g/cm³").arg(localDecimals(QString::number(*r_.options.densityGramsPerCm3, 'g', 6)));
            row(Report::tr("Absorber"), absorber);
        }
        // One quantity is taken to hold for all the runs: the last run with a value names it. The
        // values stand in the order of the runs, repeated ones included, and without a quantity's
        // name the row is dropped.
        QString quantity;
        QStringList values;
        for (const ExperimentRun &run : r_.runs)
            if (!run.background && run.value) {
                quantity = run.quantity;
                values << localDecimals(QString::number(*run.value, 'g', 6));
            }
        if (!quantity.isEmpty())
            row(Report::tr("Varied"), html(QStringLiteral("%1: %2").arg(quantity, values.join(QStringLiteral("; ")))));
        row(Report::tr("Background"), backgroundText());
        // The dead time is held in seconds: 0.0001 is shown as 100 µs.
        if (r_.tubeDeadTime)
            row(Report::tr("The counter's dead time"),
                html(Report::tr("τ ≤ %1 µs, as the counter reports its tube's")
                         .arg(localDecimals(QString::number(*r_.tubeDeadTime * 1e6, 'g', 4)))));
        text_ += QStringLiteral("</table>");
        runsTable();
    }

    // Gives text already escaped, as row() expects. The test for minutes above 0 also guards the
    // division below.
    QString backgroundText() const
    {
        if (!r_.background || !(r_.background->minutes > 0))
            return html(Report::tr("none measured: B fitted with the rest"));
        const ExperimentBackground &b = *r_.background;
        // 300 pulses in 20 min give 300/20 = 15 ipm with σ = √300/20, about 0.87.
        return html(Report::tr("%1 pulses in %2 min (%3): %4 ipm")
                        .arg(b.count)
                        .arg(localRounded(b.minutes, 2), b.source,
                             localDecimals(plusMinus(b.count / b.minutes, std::sqrt(double(b.count)) / b.minutes))));
    }

    // The runs with their times: what each counted, and how.
    void runsTable()
    {
        text_ += QStringLiteral("<p class='caption'>%1</p>").arg(Report::tr("The runs"));
        // One run with a value is enough for the column. Heading and cells both go by this flag,
        // so each row keeps as many cells as there are titles.
        const bool values = std::any_of(r_.runs.begin(), r_.runs.end(), [](const ExperimentRun &run) { return run.value.has_value(); });
        text_ += QStringLiteral("<table class='grid' cellspacing='0' cellpadding='2'><thead><tr>");
        QStringList titles{Report::tr("run"), Report::tr("sample"), Report::tr("start"), Report::tr("counter"),
                           Report::tr("time, min"), Report::tr("polls, s"), Report::tr("pulses")};
        if (values)
            titles << Report::tr("value");
        for (const QString &t : std::as_const(titles))
            text_ += QStringLiteral("<th>%1</th>").arg(html(t));
        text_ += QStringLiteral("</tr></thead>");
        for (const ExperimentRun &run : r_.runs) {
            QString polls = QStringLiteral("—");
            if (run.polls.size() > 2) {
                // The mean step from the second poll to the last; the gap before the second is
                // left out. Polls at 0, 10, 20 and 30 s give (30 - 10)/2 = 10. More than two polls
                // are needed, or the divisor would be 0. Steps under 10 s are shown with one
                // decimal.
                const double every = (run.polls.back().seconds - run.polls[1].seconds) / double(run.polls.size() - 2);
                polls = localRounded(every, every < 10 ? 1 : 0);
            }
            // The run's number goes in first and all the other cells in a single pass, so a "%5"
            // in a sample's name is not taken for a place to fill.
            text_ += QStringLiteral("<tr><td>%1</td><td>%2</td><td class='keep'>%3</td><td>%4</td><td align='right'>%5</td>"
                                    "<td align='right'>%6</td><td align='right'>%7</td>%8</tr>")
                         .arg(run.run)
                         .arg(html(run.background ? Report::tr("background") : run.label), html(timeText(run.start)),
                              html(run.counter), localRounded(run.minutes, 2), polls,
                              run.count ? QString::number(*run.count) : QStringLiteral("—"),
                              !values ? QString()
                                      : QStringLiteral("<td align='right'>%1</td>")
                                            .arg(run.value ? localDecimals(QString::number(*run.value, 'g', 6)) : QString()));
        }
        text_ += QStringLiteral("</table>");
    }

    void classSection()
    {
        const ClassResults &c = *class_;
        text_ += QStringLiteral("<h2>%1</h2>").arg(html(Report::tr("The class's results: %1").arg(nameOf(c))));
        text_ += QStringLiteral("<table class='grid' cellspacing='0' cellpadding='2'><thead><tr>");
        // These nine titles fix the table's width: classRow writes nine cells, and its warning
        // rows one empty cell and one across the other eight. A new column has to be added in all
        // three places.
        for (const QString &t : {Report::tr("group"), Report::tr("run"), Report::tr("start"), Report::tr("counter"),
                                 nameOf(c), Report::tr("68 % interval"), QStringLiteral("χ²/ndf"),
                                 QStringLiteral("p"), Report::tr("pull")})
            text_ += QStringLiteral("<th class='ct'>%1</th>").arg(html(t));
        text_ += QStringLiteral("</tr></thead>");
        for (const ClassRow &row : c.rows)
            classRow(row);
        text_ += QStringLiteral("</table>");
        classSummary(c);
    }

    // Wraps key and name in a FitFigure only to use figureName's search, so the class's table and
    // the fits' results name the figure alike.
    static QString nameOf(const ClassResults &c)
    {
        FitFigure f;
        f.key = c.key;
        f.name = c.name;
        return report::figureName(f, c.model);
    }

    void classRow(const ClassRow &row)
    {
        QStringList runs;
        for (const qint64 run : row.runs)
            runs << QString::number(run);
        QString figure, interval;
        if (row.figure) {
            figure = report::localFigure(*row.figure);
            if (row.figure->interval.found()) {
                // The interval's ends are rounded to the decimals that suit σ, never fewer than
                // none, so they line up with the figure beside them. An end that is not finite is
                // shown as ∞.
                const int decimals = std::max(0, decimalsFor(row.figure->sigma));
                const auto end = [&](double v) { return std::isfinite(v) ? localRounded(v, decimals) : QStringLiteral("∞"); };
                // Without a found interval the cell stays empty, while the figure is still shown.
                interval = QStringLiteral("%1 … %2").arg(end(row.figure->interval.low), end(row.figure->interval.high));
            }
        } else
            figure = Report::tr("no result: %1").arg(shownFitText(row.error));
        const QString pull = row.pull ? localRounded(*row.pull, 1) + (row.marked ? QStringLiteral(" !") : QString())
                                      : QStringLiteral("—");
        // The p-value needs a figure as well as a χ²; a group whose fit gave no result shows a
        // dash for it even if a χ² is there.
        text_ += QStringLiteral("<tr%1><td class='ct'>%2</td><td class='ct'>%3</td><td class='ct'>%4</td><td class='ct'>%5</td>"
                                "<td class='ct'>%6</td><td class='ct'>%7</td><td class='ct'>%8</td><td class='ct'>%9</td>"
                                "<td align='right' class='ct'>%10</td></tr>")
                     .arg(row.marked ? QStringLiteral(" class='marked'") : QString(), html(row.label),
                          runs.join(QStringLiteral(", ")), html(timeText(row.start)), html(row.counter), html(figure),
                          interval,
                          row.chi2 ? QStringLiteral("%1/%2").arg(localRounded(*row.chi2, 1)).arg(row.ndf) : QStringLiteral("—"),
                          row.chi2 && row.figure ? localPValue(row.pValue) : QStringLiteral("—"))
                     .arg(pull);
        for (const QString &w : row.warnings)
            text_ += QStringLiteral("<tr><td></td><td colspan='8' class='small'>%1</td></tr>")
                         .arg(html(Report::tr("Warning: %1").arg(shownFitText(w))));
    }

    void classSummary(const ClassResults &c)
    {
        QStringList lines;
        // The labels go in as they are, because the escaping is done on the finished lines: at
        // once for marked ones, in the loop below for the others.
        for (const report::ClassLine &line : report::classLines(c, [](const QString &label) { return label; }))
            lines << (line.marked ? QStringLiteral("<span class='marked'>%1</span>").arg(html(line.text)) : line.text);
        if (c.mean)
            lines << Report::tr("Pull: each group against the weighted mean of the others, marked (!) beyond 3σ.");
        if (r_.joint)
            lines << jointLine(*r_.joint);
        // A line that begins with '<' is taken for markup already escaped and is left alone. Plain
        // lines added above must therefore not begin with that sign.
        for (QString &line : lines)
            if (!line.startsWith(u'<'))
                line = html(line);
        text_ += QStringLiteral("<p>%1</p>").arg(lines.join(QStringLiteral("<br>")));
    }

    QString jointLine(const FitReport &joint) const
    {
        QStringList runs;
        // Only sample runs found in the report are listed; a background among the joint fit's runs
        // is passed over.
        for (const qint64 run : joint.runs)
            if (runOf(r_, run))
                runs << QString::number(run);
        if (!fitMeansSomething(joint)) {
            QStringList why;
            // The error is the reason where there is one; the warnings are named only in its
            // absence.
            for (const QString &w : joint.error.isEmpty() ? joint.warnings : QStringList{joint.error})
                why << shownFitText(w);
            return Report::tr("Joint fit of runs %1: no meaningful result (%2)")
                .arg(runs.join(QStringLiteral(", ")), why.join(QStringLiteral("; ")));
        }
        // The first derived figure is shown as the half-life, so the joint fit has to put it
        // there. value(0) gives an empty figure instead of reading past the end when there is
        // none.
        return Report::tr("Joint fit of runs %1, one half-life for all, each run its own amplitude: %2, "
                          "χ²_λ/ndf = %3/%4, p = %5 (%6)")
            .arg(runs.join(QStringLiteral(", ")), report::localFigure(joint.derived.value(0)), localRounded(joint.chi2.value_or(0), 1))
            .arg(joint.ndf)
            .arg(localPValue(joint.pValue), pMethodText(joint));
    }

    void fitSection(const FitReport &fit, bool first)
    {
        const ExperimentRun *run = fit.runs.isEmpty() ? nullptr : runOf(r_, fit.runs.first());
        const ExperimentModel *model = experimentModel(fit.model);
        // Only a model fitted run by run has the run in its title; a fit over several runs, or one
        // whose first run is not among the samples, is headed "The fit".
        const bool byRun = model && model->runByRun();
        const QString title = byRun && run ? Report::tr("The fit of %1").arg(runTitle(*run)) : Report::tr("The fit");
        text_ += QStringLiteral("<h2%1>%2</h2>")
                     .arg(first ? QString() : QStringLiteral(" style='page-break-before: always'"), html(title));
        // A failed fit ends here and adds no graph, so markers count graphs and not fits: if the
        // first of two fits fails, the second one's graph is number 0.
        if (!fit.error.isEmpty()) {
            text_ += QStringLiteral("<p>%1</p>").arg(html(Report::tr("No fit: %1").arg(shownFitText(fit.error))));
            return;
        }
        GraphView view = fitView(fit, {});
        view.withResult = false; // the result follows under the graph
        graphs << QList<GraphView>{view};
        // The number is the place of the view just appended. layOut makes its pictures in the same
        // order and looks for exactly this text, so the two spellings must be changed together.
        text_ += QStringLiteral("<p align='center'>@@graph:%1@@</p>").arg(graphs.size() - 1);
        result(fit);
        points(fit);
    }

    void result(const FitReport &fit)
    {
        text_ += QStringLiteral("<h3>%1</h3><p>").arg(Report::tr("Result"));
        QStringList lines;
        // The figures are held back here, but χ², method and warnings still follow, as they show
        // why the result does not count.
        if (!fit.meaningful) {
            lines << html(Report::tr("No meaningful result: the figures mean nothing."));
        } else {
            QList<FitFigure> figures = fit.parameters;
            figures << fit.derived;
            for (const FitFigure &f : std::as_const(figures)) {
                QString line = QStringLiteral("%1: <b>%2</b>").arg(html(report::figureName(f, fit.model)), html(report::localFigure(f)));
                // A fixed parameter was not fitted and so has no interval to show.
                if (!f.fixed && f.interval.found()) {
                    const int decimals = std::max(0, decimalsFor(f.sigma));
                    const QString high = std::isfinite(f.interval.high) ? localRounded(f.interval.high, decimals) : QStringLiteral("∞");
                    line += html(Report::tr(", 68 % profile interval %1 … %2").arg(localRounded(f.interval.low, decimals), high));
                }
                lines << line;
            }
        }
        // For a histogram the χ² compares classes of counts; otherwise it is the likelihood's
        // χ²_λ, and the label says which.
        if (fit.chi2)
            lines << html((fit.histogram ? QStringLiteral("χ²/ndf") : QStringLiteral("χ²_λ/ndf"))
                          + QStringLiteral(" = %1/%2, p = %3 (%4)").arg(localRounded(*fit.chi2, 1)).arg(fit.ndf).arg(localPValue(fit.pValue), pMethodText(fit)));
        lines << html(methodText(fit));
        for (const QString &w : fit.warnings)
            lines << QStringLiteral("<span class='marked'>%1</span>").arg(html(Report::tr("Warning: %1").arg(shownFitText(w))));
        text_ += lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
    }

    // The two-source method is asked for by name first, then the histogram; what remains is
    // described as a maximum likelihood fit. A new method needs its own case before the last
    // return.
    static QString methodText(const FitReport &fit)
    {
        if (fit.method == QLatin1String("two-source-exact"))
            return Report::tr("Method: exact solution of the two-source method (Knoll, ch. 4), σ propagated from the four counts.");
        if (fit.histogram)
            return Report::tr("Method: χ² goodness of fit of the interval counts against Poisson's law, classes merged until each expects 5.");
        return Report::tr("Method: Poisson maximum likelihood (Baker–Cousins χ²_λ), σ from the inverse Hessian, "
                          "68 % profile-likelihood intervals; bars: Garwood's exact 68 % intervals.");
    }

    void points(const FitReport &fit)
    {
        QList<QStringList> rows;
        QStringList titles;
        if (fit.histogram) {
            titles = {Report::tr("pulses k"), Report::tr("intervals with k")};
            // The map puts the counts in rising order and holds only those that occurred: 3, 5, 3
            // give the rows 3 with 2 and 5 with 1, and none for 4.
            std::map<std::int64_t, int> frequency;
            for (const std::int64_t k : fit.intervalCounts)
                ++frequency[k];
            for (const auto &[k, n] : frequency)
                rows << QStringList{QString::number(k), QString::number(n)};
        } else if (fit.problem) {
            const ExperimentModel *model = experimentModel(fit.model);
            // The same test as in reportPoints, so that the titles chosen here fit the kind of
            // points it returns: four columns for intervals, six for runs.
            const bool intervals = model && model->shape == RunShape::Intervals;
            titles = intervals ? QStringList{Report::tr("t, min"), QStringLiteral("n"), Report::tr("rate, ipm"), QStringLiteral("✓")}
                               : QStringList{Report::tr("run"), Report::tr("value"), Report::tr("time, min"),
                                             Report::tr("pulses"), Report::tr("rate, ipm"), QStringLiteral("✓")};
            for (const ReportPoint &p : reportPoints(r_, fit)) {
                const QString rate = localDecimals(plusMinus(p.rate, p.rateSigma));
                const QString mark = p.inFit ? QStringLiteral("✓") : QStringLiteral("–");
                if (intervals)
                    rows << QStringList{localRounded(p.begin, 2) + QStringLiteral("–") + localRounded(p.end, 2),
                                        QString::number(p.count), rate, mark};
                else
                    rows << QStringList{QString::number(p.run), p.value ? localDecimals(QString::number(*p.value, 'g', 6)) : QString(),
                                        localRounded(p.minutes, 2), QString::number(p.count), rate, mark};
            }
        }
        // A fit with neither histogram nor points gets no heading over an empty table.
        if (rows.isEmpty())
            return;
        text_ += QStringLiteral("<h3>%1</h3>").arg(Report::tr("Points: n pulses, ✓ in the fit, – left out"));
        pointsTable(titles, rows);
    }

    // A long table in up to four columns of rows side by side, each
    // beginning where the one before ends.
    void pointsTable(const QStringList &titles, const QList<QStringList> &rows)
    {
        // The number of blocks side by side, from 1 to 4. More than five titles are too wide to
        // repeat, so the table of runs stays in one block however long it is.
        const qsizetype halves = titles.size() > 5 || rows.size() <= 20 ? 1 : rows.size() <= 40 ? 2 : rows.size() <= 60 ? 3 : 4;
        // Rounded up, so that no row is lost: 50 rows in 3 blocks give (50 + 2)/3 = 17 lines.
        const qsizetype each = (rows.size() + halves - 1) / halves;
        text_ += QStringLiteral("<table class='grid points' cellspacing='0' cellpadding='0'><thead><tr>");
        for (qsizetype h = 0; h < halves; ++h)
            for (const QString &t : titles)
                text_ += QStringLiteral("<th class='pt'>%1</th>").arg(html(t));
        text_ += QStringLiteral("</tr></thead>");
        for (qsizetype i = 0; i < each; ++i) {
            text_ += QStringLiteral("<tr>");
            for (qsizetype h = 0; h < halves; ++h) {
                // Block h begins at row h * each. The last block may run out early: with 50 rows
                // in 3 blocks of 17 the last cell asks for row 50, past the end, and gets blank
                // cells that keep the grid whole.
                const QStringList cells = rows.value(h * each + i, QStringList(titles.size(), QString()));
                for (qsizetype c = 0; c < cells.size(); ++c)
                    text_ += QStringLiteral("<td align='right' class='pt'>%1</td>").arg(html(cells[c]));
            }
            text_ += QStringLiteral("</tr>");
        }
        text_ += QStringLiteral("</table>");
    }

    void references()
    {
        QStringList refs{
            QStringLiteral("S. Baker, R. D. Cousins, Nucl. Instrum. Methods 221 (1984) 437: the likelihood χ²_λ of counts."),
            QStringLiteral("F. James, Statistical Methods in Experimental Physics, 2nd ed. (2006), ch. 9.2: profile-likelihood intervals."),
            QStringLiteral("F. Garwood, Biometrika 28 (1936) 437: exact intervals of a Poisson count."),
            QStringLiteral("G. Cowan, Statistical Data Analysis (1998), ch. 1.6: the fitted curve's band."),
        };
        // The works on the bootstrap, the two-source method and the class's mean are cited only
        // where the report uses them; the four above stand in every report.
        bool bootstrap = false, knoll = false;
        for (const FitReport &f : r_.fits) {
            bootstrap = bootstrap || f.pMethod == QLatin1String("parametric-bootstrap");
            knoll = knoll || f.method == QLatin1String("two-source-exact");
        }
        if (bootstrap)
            refs << QStringLiteral("A. C. Davison, D. V. Hinkley, Bootstrap Methods and their Application (1997), ch. 4: p by a parametric bootstrap.");
        if (knoll)
            refs << QStringLiteral("G. F. Knoll, Radiation Detection and Measurement, ch. 4: the dead time by two sources.");
        if (class_)
            refs << QStringLiteral("R. T. Birge, Phys. Rev. 40 (1932) 207; Particle Data Group, Review of Particle Physics, "
                                   "Introduction: weighted averages and the scale factor.");
        // The works are joined by line feeds and escaped as one text; only then do the line feeds
        // become <br>, which escaping would have spoilt.
        text_ += QStringLiteral("<h3>%1</h3><p class='small'>%2</p>")
                     .arg(Report::tr("References"), html(refs.join(u'\n')).replace(u'\n', QStringLiteral("<br>")));
    }

    const LabReport &r_;
    const std::optional<ClassResults> class_;
    QString text_;
};

// The pixel sizes come out as points on paper, since the page is laid out with one unit to a
// point.
const char StyleSheet[] =
    "h1 { font-size: 16px; margin-bottom: 6px; }"
    "h2 { font-size: 12px; margin-top: 10px; margin-bottom: 4px; }"
    "h3 { font-size: 10px; margin-top: 6px; margin-bottom: 2px; }"
    "p { margin-top: 2px; margin-bottom: 2px; }"
    "th { background-color: #e8e8e8; font-weight: bold; text-align: left; }"
    "table.grid { border-width: 0.5px; border-style: solid; border-color: #a0a0a0; }"
    "td.name { font-weight: bold; padding-right: 8px; }"
    "td.split { border-left: 1px solid #a0a0a0; }"
    "td.keep { white-space: nowrap; }"
    ".pt { font-size: 7px; white-space: nowrap; }"
    ".ct { font-size: 8px; white-space: nowrap; }"
    ".caption { font-weight: bold; margin-top: 6px; }"
    ".small { font-size: 7px; }"
    ".marked { color: #c03020; font-weight: bold; }";

// Both numbers lie in the range Qt leaves to programs. The object type leads the layout to
// GraphHandler, and the property tells the handler which picture is meant.
constexpr int GraphObject = QTextFormat::UserObject + 1;
constexpr int GraphIndex = QTextFormat::UserProperty + 1;

// Draws a graph where the text holds its place, at the page's width.
class GraphHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    explicit GraphHandler(std::vector<graph::ViewsPicture> &pictures, double width)
        : pictures_(pictures), width_(width)
    {
    }

    // The layout asks this to reserve the place. The graph takes the full width and keeps its
    // proportions: a picture of 700 by 430 on a width of 500 is given a height of about 307. An
    // unknown number takes no room.
    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &format) override
    {
        const size_t i = size_t(format.intProperty(GraphIndex));
        if (i >= pictures_.size())
            return {};
        const QSize size = pictures_[i].size();
        return {width_, width_ * size.height() / size.width()};
    }

    // The rectangle is the one the layout reserved from intrinsicSize, in the document's
    // coordinates; the painter's scale brings it to the device.
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) override
    {
        const size_t i = size_t(format.intProperty(GraphIndex));
        if (i < pictures_.size())
            pictures_[i].paint(*painter, rect);
    }

private:
    std::vector<graph::ViewsPicture> &pictures_;
    double width_;
};

// The report laid out on pages of the given size in points.
struct LaidOut {
    std::unique_ptr<QTextDocument> document;
    std::vector<graph::ViewsPicture> pictures;
    std::unique_ptr<GraphHandler> handler;
};

LaidOut layOut(const LabReport &report, const QSizeF &page)
{
    LaidOut out;
    ReportText text(report);
    // build() has to run before the graphs are read, since it is what fills them.
    const QString body = text.build();
    for (const QList<GraphView> &views : std::as_const(text.graphs))
        out.pictures.emplace_back(views, GraphSize);
    out.document = std::make_unique<QTextDocument>();
    QTextDocument &doc = *out.document;
    // The text is laid out at one unit to a point and drawn much larger, so the widths must come
    // from the font's design and not from metrics rounded for a small size.
    doc.setUseDesignMetrics(true);
    // The page's margins are already taken off the size passed in; the document's own would narrow
    // the text a second time.
    doc.setDocumentMargin(0);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels does not depend on the screen's resolution, as one in points would, so the
    // pages break alike on every screen.
    font.setPixelSize(BodyPixels);
    doc.setDefaultFont(font);
    // Has to come before setHtml: a default style sheet does not touch content already in the
    // document.
    doc.setDefaultStyleSheet(QString::fromLatin1(StyleSheet));
    out.handler = std::make_unique<GraphHandler>(out.pictures, page.width());
    // Registered before any graph is put in, so that the layout can ask for its size as soon as it
    // meets one.
    doc.documentLayout()->registerHandler(GraphObject, out.handler.get());
    doc.setHtml(QStringLiteral("<html><body>%1</body></html>").arg(body));
    // No ligatures: the PDF's text reads "fit", not "ﬁt", when searched or copied.
    QTextCursor all(&doc);
    all.select(QTextCursor::Document);
    QTextCharFormat plain;
    plain.setFontStyleStrategy(QFont::PreferNoShaping);
    // Merging changes only the style strategy; sizes, bold and colours from the style sheet stay.
    all.mergeCharFormat(plain);
    // Each marker's place becomes its graph.
    for (size_t i = 0; i < out.pictures.size(); ++i) {
        // The closing "@@" keeps graph 1 from being found in the marker of graph 10. The cursor
        // comes back with the marker selected, so the insertion below replaces it.
        QTextCursor at = doc.find(QStringLiteral("@@graph:%1@@").arg(i));
        if (at.isNull())
            continue;
        QTextCharFormat format;
        format.setObjectType(GraphObject);
        format.setProperty(GraphIndex, int(i));
        at.insertText(QString(QChar::ObjectReplacementCharacter), format);
    }
    // The page size is what splits the document into pages; without one, pageCount() would give a
    // single endless page.
    doc.setPageSize(page);
    return out;
}

// Draws in points from the page's corner, so the painter must be scaled already but no longer
// shifted or clipped to the text, which ends above the foot.
void paintFoot(QPainter &painter, const QRectF &content, const LabReport &report, int page, int pages)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(7);
    painter.setFont(font);
    painter.setPen(QColor(0x60, 0x60, 0x60));
    const QRectF foot(content.left(), content.bottom() + 4, content.width(), FootPoints - 4);
    const QString left = report.group.isEmpty() ? report::experimentTitle(report.options.fitModel) : report.group;
    painter.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter,
                     Report::tr("%1 — written %2").arg(left, report.written.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, Report::tr("page %1 of %2").arg(page).arg(pages));
}

} // namespace

QString reportHtml(const LabReport &report)
{
    ReportText text(report);
    return text.build();
}

bool paintReport(const LabReport &report, QPagedPaintDevice &device, QString &error)
{
    // The page's paintable rectangle in points; the text and graphs are laid
    // out in points and scaled to the device's resolution.
    const QRectF paintable = device.pageLayout().paintRect(QPageLayout::Point);
    // What the device already keeps free counts towards the margin: its 0 leaves 42 points to add,
    // its 20 leave 22, and from 42 on nothing is added. The left margin decides for all four
    // sides.
    const double margin = std::max(0.0, MarginPoints - device.pageLayout().margins(QPageLayout::Point).left());
    // On A4 without margins of its own, 595 by 842 points, this leaves 511 by 740 for the text.
    const QRectF content(margin, margin, paintable.width() - 2 * margin, paintable.height() - 2 * margin - FootPoints);
    if (!(content.width() > 100 && content.height() > 100)) {
        error = QStringLiteral("the page is too small for a report");
        return false;
    }
    LaidOut laid = layOut(report, content.size());
    QPainter painter;
    if (!painter.begin(&device)) {
        error = QStringLiteral("cannot paint on the page");
        return false;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // Device units to a point: at 1200 dpi about 16.7.
    const double scale = device.logicalDpiX() / 72.0;
    const int pages = laid.document->pageCount();
    const double height = content.height();
    for (int page = 0; page < pages; ++page) {
        // The first page is open once the painter has begun, so a new one is asked for only
        // between pages.
        if (page > 0 && !device.newPage()) {
            error = QStringLiteral("cannot begin page %1").arg(page + 1);
            painter.end();
            return false;
        }
        painter.save();
        // The second factor works out as the vertical resolution over 72, for devices whose two
        // resolutions differ.
        painter.scale(scale, scale * device.logicalDpiY() / device.logicalDpiX());
        painter.save();
        // The document is one long strip, moved up by a page's height each time: at 740 points a
        // page, the third page is shifted by 1480.
        painter.translate(content.left(), content.top() - page * height);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, page * height, content.width(), height);
        // Otherwise the program's palette would give the text its colour, and a dark theme would
        // print light text on white paper.
        context.palette.setColor(QPalette::Text, Qt::black);
        // The clip is in the document's coordinates, so it must follow the shift. It keeps the
        // neighbouring pages' lines out of the margins and the foot.
        painter.setClipRect(context.clip);
        laid.document->documentLayout()->draw(&painter, context);
        // Takes back shift and clip but keeps the scale; under the clip the foot would not appear.
        painter.restore();
        paintFoot(painter, content, report, page + 1, pages);
        painter.restore();
    }
    if (!painter.end()) {
        error = QStringLiteral("the pages could not be finished");
        return false;
    }
    return true;
}

bool writeReport(const QString &path, const LabReport &report, QString &error)
{
    // The writer lives only inside this call, so it is done with the file before writeBeside
    // flushes and checks it.
    return report::writeBeside(path, error, [&](QIODevice &file, QString &why) {
        QPdfWriter pdf(&file);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        // With no margins on the device paintReport has the whole sheet and adds its own. Size,
        // margins and resolution must be set before it, as it reads them at the start.
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        pdf.setResolution(1200);
        pdf.setCreator(QStringLiteral("geiger"));
        // Chosen as head() chooses the heading, so the PDF's title and the one on the first page
        // agree.
        pdf.setTitle(report.title.isEmpty() ? report::experimentTitle(report.fits.isEmpty() ? report.options.fitModel
                                                                                            : report.fits.first().model)
                                            : report.title);
        return paintReport(report, pdf, why);
    });
}

#include "ReportPages.moc"
