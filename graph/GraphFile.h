#pragma once
// Views written to a file: SVG through QCustomPlot's toPainter onto a
// QSvgGenerator, PDF and PNG by its savePdf and savePng, chosen by the
// file's name.
#include "graph/ExperimentGraph.h"

#include <QList>
#include <QSize>
#include <QString>

namespace graph {

// The views one under another, each `each` pixels, into the file the name
// says: .pdf (a page the picture's size, a pixel a point), .png (twice the
// size, for print), anything else SVG with the title and description given.
// False with the reason in error when the file cannot be written, and
// without a QApplication to draw with.
bool writeViews(const QString &path, const QList<GraphView> &views, const QSize &each, const QString &title,
                const QString &description, QString &error);

} // namespace graph
