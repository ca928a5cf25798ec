#pragma once
// Views drawn onto any painter at any resolution: a page of a PDF or a
// printer, beside text. QCustomPlot draws only through its own painter, so
// the views are drawn once into SVG (toPainter onto a QSvgGenerator, every
// line of a width that scales) and rendered from it into the place given.
// Needs a QApplication to be made (the offscreen platform will do).
#include "graph/ExperimentGraph.h"

#include <QList>
#include <QRectF>
#include <QSize>

#include <memory>

class QPainter;
class QSvgRenderer;

namespace graph {

class ViewsPicture {
public:
    // The views one under another, each `each` units (a unit a point where
    // the picture fills its size), as the files show them.
    ViewsPicture(const QList<GraphView> &views, const QSize &each);
    ~ViewsPicture();
    ViewsPicture(ViewsPicture &&) noexcept;
    ViewsPicture &operator=(ViewsPicture &&) noexcept;

    // Whether it could be drawn (false without a QApplication).
    bool valid() const;
    QSize size() const { return size_; }
    // Draws it scaled into target, whatever the painter's device.
    void paint(QPainter &painter, const QRectF &target) const;

private:
    QSize size_;
    std::unique_ptr<QSvgRenderer> svg_;
};

} // namespace graph
