#pragma once
// A graph's content put on a QCustomPlot: the title, the data's panel (the
// markers with QCPErrorBars, the curve, its band as a fill between two
// graphs, the backgrounds, a log axis by QCPAxisTickerLog), the pulls' panel
// under it, the legend and the lines of the result, one group a view, one
// under the other.
#include "graph/GraphContent.h"

#include <functional>
#include <vector>

class QCustomPlot;
class QCPAxisRect;
class QCPMarginGroup;

namespace graph {

// How the markers are drawn: as shapes (vectors, for the files), or stamped
// from one small picture, far quicker to redraw when there are thousands.
enum class MarkerDrawing { Shapes, Stamps };

// Where a view's panels went, and how to put another content of the same
// shape (shapeOf) into them: its data and ranges, in place, without
// building the panels again.
struct Panels {
    QCPAxisRect *data = nullptr;
    QCPAxisRect *pulls = nullptr; // none for a session
    QString shape;
    std::vector<std::function<void(const GraphContent &)>> fills;
};

// What a content's panels are made of: its kind, axes, texts, legend and the
// parts drawn, without the data. Contents of the same shape differ only in
// their data and ranges.
QString shapeOf(const GraphContent &content, int width, MarkerDrawing drawing);

// Empties the plot: its layout, plottables, items and margin groups.
void clearPlot(QCustomPlot &plot);

// Adds the content's panels as the next row of the plot's layout, the
// texts cut to `width` pixels; the panels' left and right margins follow
// the group, so that the axes of all views line up.
Panels addPanels(QCustomPlot &plot, const GraphContent &content, int width, QCPMarginGroup *margins,
                 MarkerDrawing drawing = MarkerDrawing::Shapes);

} // namespace graph
