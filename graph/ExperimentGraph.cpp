#include "graph/ExperimentGraph.h"

#include "graph/GraphContent.h"
#include "graph/GraphFile.h"
#include "graph/Panels.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

// How near a pixel must be to a point to hit it: a marker's radius and a little.
constexpr double HitRadius = 6;

// Above this many markers the graph redraws within a frame only with stamped
// markers and without antialiasing.
constexpr size_t ManyMarkers = 500;

} // namespace

// The mouse on the plot, seen before the plot sees it: a press of the left
// button, then a drag along x or a click; Escape gives a drag up.
class ExperimentGraph::Mouse : public QObject {
public:
    explicit Mouse(ExperimentGraph &graph) : graph_(graph) { graph_.plot_.installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != &graph_.plot_)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            pressed(*static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseMove:
            moved(*static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseButtonRelease:
            released(*static_cast<QMouseEvent *>(event));
            break;
        case QEvent::ShortcutOverride: // Escape is the drag's, not a shortcut's (the lab's Abort)
            if (dragging_ && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (dragging_ && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
                givenUp();
                return true;
            }
            break;
        case QEvent::FocusOut:
            if (dragging_)
                givenUp();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void pressed(const QMouseEvent &event)
    {
        if (event.button() != Qt::LeftButton)
            return;
        press_ = event.position();
        down_ = true;
        dragging_ = false;
        // x as the panel placed it at the press: the drag's pictures may
        // build the panels anew, laid out only at their replot.
        axis_ = graph_.axisAt(press_);
    }

    void moved(const QMouseEvent &event)
    {
        if (!down_ || !(event.buttons() & Qt::LeftButton))
            return;
        if (!dragging_) {
            if (std::abs(event.position().x() - press_.x()) < QApplication::startDragDistance())
                return;
            dragging_ = axis_.has_value(); // a drag only from the data's panel
            if (!dragging_) {
                down_ = false; // from elsewhere: neither a drag nor a click
                return;
            }
        }
        graph_.showDragged(range(event.position()));
    }

    // From the press to a pixel, sorted; beyond the panel's sides to its edge.
    std::pair<double, double> range(const QPointF &to) const
    {
        const double a = axis_->at(press_.x()), b = axis_->at(to.x());
        return {std::min(a, b), std::max(a, b)};
    }

    void released(const QMouseEvent &event)
    {
        if (event.button() != Qt::LeftButton || !down_)
            return;
        down_ = false;
        if (!dragging_) {
            if (graph_.OnClicked)
                graph_.OnClicked(press_);
            return;
        }
        dragging_ = false;
        const auto [low, high] = range(event.position());
        const unsigned shown = graph_.shown_;
        if (graph_.OnRangeDragged)
            graph_.OnRangeDragged(low, high);
        // Unless the caller showed its view with the range, what was shown before.
        if (graph_.shown_ == shown && graph_.content_)
            graph_.place(*graph_.content_);
    }

    void givenUp()
    {
        down_ = dragging_ = false;
        if (graph_.content_)
            graph_.place(*graph_.content_);
    }

    ExperimentGraph &graph_;
    QPointF press_;
    std::optional<XAxis> axis_; // none: the press was not on a view of points' data
    bool down_ = false;     // the left button went down on the plot and is held
    bool dragging_ = false; // and has moved along x from the data's panel
};

ExperimentGraph::ExperimentGraph(QCustomPlot &plot) : plot_(plot), mouse_(std::make_unique<Mouse>(*this))
{
}

ExperimentGraph::~ExperimentGraph() = default;

void ExperimentGraph::rebuild()
{
    panels_.reset();
}

void ExperimentGraph::show(const GraphView &view)
{
    ++shown_;
    content_ = std::make_unique<graph::GraphContent>(graph::graphContent(view));
    place(*content_);
}

void ExperimentGraph::place(const graph::GraphContent &content)
{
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

std::optional<ExperimentGraph::XAxis> ExperimentGraph::axisAt(const QPointF &pixel) const
{
    if (!main_ || !content_ || content_->kind != GraphView::Kind::Points)
        return std::nullopt;
    const QRect area = main_->rect();
    if (!area.contains(pixel.toPoint()) || area.width() < 2)
        return std::nullopt;
    const QCPAxis *x = main_->axis(QCPAxis::atBottom);
    const double left = area.left(), right = area.left() + area.width(); // the panel's edges, as its axis has them
    const XAxis axis{x->pixelToCoord(left), x->pixelToCoord(right), left, right};
    if (!std::isfinite(axis.low) || !std::isfinite(axis.high))
        return std::nullopt;
    return axis;
}

double ExperimentGraph::XAxis::at(double pixel) const
{
    const double share = (std::clamp(pixel, left, right) - left) / (right - left);
    return low + share * (high - low);
}

void ExperimentGraph::showDragged(const std::pair<double, double> &range)
{
    graph::GraphContent content = *content_;
    graph::shadeOutside(content, range.first, range.second);
    place(content);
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
