#include "graph/ExperimentGraph.h"

#include "graph/GraphContent.h"
#include "graph/GraphFile.h"
#include "graph/Panels.h"

#include <qcustomplot.h>

namespace {

// How near a pixel must be to a point to hit it: a marker's radius and a little.
constexpr double HitRadius = 6;

// Above this many markers the graph redraws within a frame only with stamped
// markers and without antialiasing.
constexpr size_t ManyMarkers = 500;

} // namespace

ExperimentGraph::ExperimentGraph(QCustomPlot &plot) : plot_(plot)
{
}

ExperimentGraph::~ExperimentGraph() = default;

void ExperimentGraph::rebuild()
{
    panels_.reset();
}

void ExperimentGraph::show(const GraphView &view)
{
    const graph::GraphContent content = graph::graphContent(view);
    const bool many = content.markers.size() > ManyMarkers;
    const graph::MarkerDrawing drawing = many ? graph::MarkerDrawing::Stamps : graph::MarkerDrawing::Shapes;
    // The same panels with other data (a poll, a refit): the data change in
    // place; anything else builds the panels anew.
    if (main_ && panels_ && panels_->shape == graph::shapeOf(content, std::max(plot_.width(), 100), drawing)) {
        for (const auto &fill : panels_->fills)
            fill(content);
    } else {
        graph::clearPlot(plot_);
        panels_ = std::make_unique<graph::Panels>(
            graph::addPanels(plot_, content, plot_.width(), new QCPMarginGroup(&plot_), drawing));
        main_ = panels_->data;
    }
    drawn_.clear();
    for (const graph::Marker &m : content.markers)
        if (m.point >= 0)
            drawn_.push_back({m.x, m.y, m.point});
    plot_.setNotAntialiasedElements(many ? QCP::aePlottables | QCP::aeScatters | QCP::aeFills : QCP::aeNone);
    plot_.replot(QCustomPlot::rpQueuedReplot);
}

std::optional<int> ExperimentGraph::pointAt(const QPointF &pixel) const
{
    if (!main_)
        return std::nullopt;
    const QCPAxis *x = main_->axis(QCPAxis::atBottom);
    const QCPAxis *y = main_->axis(QCPAxis::atLeft);
    const QRectF area = QRectF(main_->rect()).adjusted(-HitRadius, -HitRadius, HitRadius, HitRadius);
    std::optional<int> nearest;
    double best = HitRadius * HitRadius;
    for (const Drawn &d : drawn_) {
        const QPointF at(x->coordToPixel(d.x), y->coordToPixel(d.y));
        if (!area.contains(at))
            continue;
        const QPointF offset = at - pixel;
        if (const double distance = QPointF::dotProduct(offset, offset); distance <= best) {
            best = distance;
            nearest = d.point;
        }
    }
    return nearest;
}

bool writeGraph(const QString &path, const GraphView &view, const QSize &size, QString &error)
{
    return graph::writeViews(path, {view}, size, graph::pictureText(view.title),
                             QStringLiteral("Counts of a Geiger counter as rates"), error);
}
