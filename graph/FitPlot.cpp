#include "graph/FitPlot.h"

#include "experiment/ExperimentTable.h"
#include "graph/GraphFile.h"

#include "experiment/JointFit.h"

namespace {

// One fit's share of the picture.
const QSize PanelSize(860, 640);

// Whether the fit's x is the time since its run's start (the decays').
bool overTime(const FitReport &r)
{
    const ExperimentModel *model = experimentModel(r.model);
    return model && model->overTime;
}

// The title: the model, what was fitted, the sample's label where the
// subject does not already name it, and the first run's day and counter
// where the record gives them.
QString titleOf(const FitReport &r, const FitPlotStyle &style)
{
    QString title = QStringLiteral("%1 — %2").arg(r.model, r.subject);
    if (!r.sampleLabel.isEmpty() && !r.subject.contains(r.sampleLabel))
        title += QStringLiteral(" — \"%1\"").arg(r.sampleLabel);
    if (!r.runs.isEmpty() && style.runCaptions.contains(r.runs.first()))
        title += QStringLiteral(" — ") + style.runCaptions.value(r.runs.first());
    return title;
}

} // namespace

GraphView fitView(const FitReport &report, const FitPlotStyle &style)
{
    GraphView view;
    view.kind = report.histogram ? GraphView::Kind::Histogram : GraphView::Kind::Points;
    view.title = titleOf(report, style);
    view.xTitle = report.xTitle;
    view.overTime = overTime(report);
    if (report.problem)
        for (const fit::Observation &o : report.problem->data)
            if (!o.background)
                view.points << GraphPoint{o, false};
    view.background = report.background;
    view.fit = report;
    view.histogram = report.intervalCounts;
    view.logY = style.logY;
    view.values = style.values;
    return view;
}

bool writeFitPlot(const QString &path, const QList<FitReport> &reports, const FitPlotStyle &style, QString &error)
{
    // A fit that could not be made has nothing to draw.
    QList<GraphView> views;
    QString model;
    for (const FitReport &r : reports)
        if (r.error.isEmpty()) {
            // A joint fit is drawn run by run, each with the shared λ.
            const QList<FitReport> slices = jointSlices(r);
            for (const FitReport &slice : slices)
                views << fitView(slice, style);
            if (slices.isEmpty())
                views << fitView(r, style);
            if (model.isEmpty())
                model = r.model;
        }
    if (views.isEmpty())
        views << GraphView{};
    return graph::writeViews(path, views, PanelSize,
                             model.isEmpty() ? QStringLiteral("fit") : QStringLiteral("fit %1").arg(model),
                             QStringLiteral("Counts of a Geiger counter with the fitted model and the pulls"), error);
}
