/*
 * Fills one GraphView of the session kind with the runs, the series and the background and hands
 * it to graph::writeViews, whose success or failure, with the text in error, goes straight back to
 * the caller.
 */
#include "graph/SessionPlot.h"

#include "graph/GraphContent.h"
#include "graph/GraphFile.h"

namespace {

constexpr int Width = 800;
constexpr int BaseHeight = 560; // and a line for each series
constexpr int SeriesLine = 18;

} // namespace

bool writeSessionPlot(const QString &path, const QString &title, const QList<RunReport> &runs,
                      const QList<SeriesReport> &series, const std::optional<Background> &background, QString &error)
{
    GraphView view;
    view.kind = GraphView::Kind::Session;
    view.title = title;
    view.xTitle = QStringLiteral("sample runs: name, run number and counting time");
    view.runs = runs;
    view.series = series;
    view.sessionBackground = background;
    // The height grows with the series: three of them give 560 + 3 · 18 = 614.
    return graph::writeViews(path, {view}, QSize(Width, BaseHeight + SeriesLine * int(series.size())),
                             graph::pictureText(title),
                             QStringLiteral("Count rates of a Geiger counter session, pulses per minute"), error);
}
