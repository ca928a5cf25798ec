#pragma once
// A graph's content put on a QCustomPlot: the title, the data's panel (the
// markers with QCPErrorBars, the curve, its band as a fill between two
// graphs, the backgrounds, a log axis by QCPAxisTickerLog), the pulls' panel
// under it, the legend and the lines of the result, one group a view, one
// under the other.
#include "graph/GraphContent.h"

class QCustomPlot;
class QCPAxisRect;
class QCPMarginGroup;

namespace graph {

// Where a view's panels went.
struct Panels {
    QCPAxisRect *data = nullptr;
    QCPAxisRect *pulls = nullptr; // none for a session
};

// How the markers are drawn: as shapes (vectors, for the files), or stamped
// from one small picture, far quicker to redraw when there are thousands.
enum class MarkerDrawing { Shapes, Stamps };

// Empties the plot: its layout, plottables, items and margin groups.
void clearPlot(QCustomPlot &plot);

// Adds the content's panels as the next row of the plot's layout, the
// texts cut to `width` pixels; the panels' left and right margins follow
// the group, so that the axes of all views line up.
Panels addPanels(QCustomPlot &plot, const GraphContent &content, int width, QCPMarginGroup *margins,
                 MarkerDrawing drawing = MarkerDrawing::Shapes);

} // namespace graph
