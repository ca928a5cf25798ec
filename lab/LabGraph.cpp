/*
 * Builds the picture of a session from its runs, points and fits. graphViewOf() sets the title,
 * axis and range, then takes one of two ways: a series, a background with sample and a dead time
 * hand over whole runs and return, while the other kinds hand over points, background and fit, a
 * Poisson test its histogram too. Decay runs shown beside the current one are laid over it with
 * their own fits. Asking for those fits can make the session compute them.
 */
#include "lab/LabGraph.h"

#include "lab/LabSession.h"
#include "statistics/Detection.h"
#include "statistics/Statistics.h"

#include <QCoreApplication>

namespace {

class Graph {
    Q_DECLARE_TR_FUNCTIONS(Graph)
};

// The runs as a session reports them, for the picture of a series or a decision.
void sessionRuns(const LabSession &session, GraphView &view)
{
    const std::optional<ExperimentBackground> bg = session.background();
    if (bg)
        view.sessionBackground = Background{bg->count, bg->minutes, bg->source};
    const QList<ExperimentRun> &runs = session.runs();
    int index = 0;
    for (int place = 0; place < runs.size(); ++place) {
        const ExperimentRun &r = runs.at(place);
        // The pair {place, -1} marks a whole run as left out. The index counts just the runs kept:
        // with the second of three left out, the others become 1 and 2, while recordRun keeps
        // their numbers in the record.
        if (r.background || !r.count || session.excluded().contains({place, -1}))
            continue;
        RunReport report;
        report.index = ++index;
        report.label = r.label;
        report.recordRun = r.run;
        report.minutes = r.minutes;
        report.count = qint32(*r.count);
        report.outcome = RunOutcome::Ended;
        report.rate = rateStatistics(*r.count, r.minutes);
        // Without a measured background there is nothing to decide against, so the report goes
        // without a detection.
        if (bg)
            report.detection = detectAboveBackground(*r.count, r.minutes, bg->count, bg->minutes);
        view.runs.append(report);
    }
}

// The sample runs shown (a class's groups, a student's runs).
QList<int> shownRuns(const LabSession &session)
{
    QList<int> shown;
    for (const int place : session.samplePlaces())
        if (session.runShown(place))
            shown << place;
    return shown;
}

// The other runs shown over the current one's, each with its own fit.
void overlaidRuns(const LabSession &session, GraphView &view)
{
    const std::optional<int> current = session.shownPlace();
    const std::optional<std::pair<double, double>> &range = session.range();
    for (const int place : shownRuns(session)) {
        // While a run is going on, the current place lies one past the last finished run and
        // matches none here, so the finished runs shown are all laid under it.
        if (place == current)
            continue;
        const ExperimentRun &run = session.runs().at(place);
        const auto intervals = intervalsOf(run, true);
        if (!intervals)
            continue;
        GraphRun overlay{runName(run), {}, session.fitAt(place)};
        for (int i = 0; i < int(intervals->size()); ++i) {
            const fit::Observation &o = intervals->at(size_t(i));
            const double x = (o.begin + o.end) / 2;
            // The middle of the interval decides, and the range's ends belong to it: with a range
            // from 2 to 10, an interval from 1 to 2 has its middle at 1.5 and is out. Such points
            // are still handed over, marked.
            const bool out = session.excluded().contains({place, i}) || (range && (x < range->first || x > range->second));
            overlay.points << GraphPoint{o, out};
        }
        view.overlaid << overlay;
    }
    // The name is set when there are other runs to tell it from. The size test keeps a run still
    // going on, which has no entry in runs(), from being looked up.
    if (!view.overlaid.isEmpty() && current && *current < session.runs().size())
        view.pointsName = runName(session.runs().at(*current));
}

} // namespace

QString runName(const ExperimentRun &run)
{
    const QString number = run.run > 0 ? Graph::tr("run %1").arg(run.run) : Graph::tr("the run going on");
    return run.label.isEmpty() ? number : Graph::tr("%1 “%2”").arg(number, run.label);
}

QString xTitleOf(const LabSession &session)
{
    const LabExperiment &e = session.experiment();
    // Asked before inIntervals(), because a Poisson test is counted in intervals too and would get
    // the time axis.
    if (e.kind == ExperimentKind::Poisson)
        return Graph::tr("pulses in an interval");
    if (e.inIntervals())
        return Graph::tr("time since the run's start, min");
    const ExperimentOptions o = e.options();
    if (!o.varyName.isEmpty())
        return o.varyUnit.isEmpty() ? o.varyName : QStringLiteral("%1, %2").arg(o.varyName, o.varyUnit);
    return Graph::tr("run");
}

QString tableTitleOf(const LabSession &session)
{
    if (session.experiment().options().varyName.isEmpty() && !session.experiment().inIntervals())
        return Graph::tr("No.");
    return xTitleOf(session);
}

QLocale pictureNumbers()
{
    QLocale numbers;
    // 12500 is written without a separator, which in some languages would look like a decimal
    // sign.
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    return numbers;
}

GraphView graphViewOf(const LabSession &session, const QList<LabPoint> &points)
{
    GraphView view;
    view.numbers = pictureNumbers();
    const LabExperiment &e = session.experiment();
    view.title = e.label.isEmpty() ? experimentInfo(e.kind).name
                                   : QStringLiteral("%1: %2").arg(experimentInfo(e.kind).name, e.label);
    // Kinds not counted in intervals give 0 and keep the title with the label. A run going on is
    // not among the places counted.
    if (const qsizetype shown = e.inIntervals() ? shownRuns(session).size() : 0; shown > 1)
        view.title = Graph::tr("%1: %2 runs").arg(experimentInfo(e.kind).name).arg(shown);
    view.xTitle = xTitleOf(session);
    view.overTime = e.inIntervals();
    view.logY = e.logY;
    view.range = session.range();
    view.withResult = false; // the window's result box says it
    // These kinds are drawn from whole runs, so they leave before points and fit are filled in.
    if (e.kind == ExperimentKind::CountingSeries || e.kind == ExperimentKind::BackgroundAndSample
        || e.kind == ExperimentKind::DeadTime) {
        view.kind = GraphView::Kind::Session;
        sessionRuns(session, view);
        return view;
    }
    if (e.kind == ExperimentKind::Poisson) {
        view.kind = GraphView::Kind::Histogram;
        for (const LabPoint &p : points)
            if (!p.background && !p.excluded && !p.outside)
                view.histogram.push_back(std::int64_t(p.observation.count));
    }
    // Background points are dropped because the pooled background goes over on its own below.
    // Points left out stay in, flagged, so they can still be drawn.
    for (const LabPoint &p : points)
        if (!p.background)
            view.points.append(GraphPoint{p.observation, p.excluded || p.outside});
    view.background = session.background();
    if (const std::optional<FitReport> &fit = session.fit())
        view.fit = *fit;
    // Several runs of a decay drawn over each other, unless one after another is asked for.
    if (view.kind == GraphView::Kind::Points && e.inIntervals() && e.overlaid)
        overlaidRuns(session, view);
    return view;
}
