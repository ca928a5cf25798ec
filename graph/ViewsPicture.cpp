/*
 * Draws the views once into an SVG held in memory and renders it afterwards onto a painter as
 * often as asked. The constructor does all the drawing; when a step fails it returns early and
 * svg_ stays null, which valid() reports and paint() answers by drawing nothing.
 */
#include "graph/ViewsPicture.h"

#include "graph/GraphContent.h"
#include "graph/Panels.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QBuffer>
#include <QSvgGenerator>
#include <QSvgRenderer>

namespace graph {

// Two views of 400 by 300 give 400 by 600; an empty list still gets the height of one.
ViewsPicture::ViewsPicture(const QList<GraphView> &views, const QSize &each)
    : size_(each.width(), each.height() * int(std::max<qsizetype>(1, views.size())))
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QCustomPlot plot;
    clearPlot(plot);
    auto *margins = new QCPMarginGroup(&plot);
    for (const GraphView &view : views)
        addPanels(plot, graphContent(view), size_.width(), margins);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size_);
    generator.setViewBox(QRect(QPoint(), size_));
    QCPPainter painter;
    if (!painter.begin(&generator))
        return;
    // Vectors, and lines that scale with the picture: a cosmetic pen would
    // be one device pixel wide on a printer's page.
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNonCosmetic);
    plot.toPainter(&painter, size_.width(), size_.height());
    // end() finishes the SVG text, so bytes may be read after it and not before.
    if (!painter.end())
        return;
    svg_ = std::make_unique<QSvgRenderer>(bytes);
    if (!svg_->isValid())
        svg_.reset();
}

// Defaulted here, where QSvgRenderer is a complete type: the unique_ptr cannot delete it from the
// header's forward declaration.
ViewsPicture::~ViewsPicture() = default;
ViewsPicture::ViewsPicture(ViewsPicture &&) noexcept = default;
ViewsPicture &ViewsPicture::operator=(ViewsPicture &&) noexcept = default;

bool ViewsPicture::valid() const
{
    return svg_ != nullptr;
}

void ViewsPicture::paint(QPainter &painter, const QRectF &target) const
{
    if (svg_)
        svg_->render(&painter, target);
}

} // namespace graph
