#pragma once
// Views written to a file: SVG through QCustomPlot's toPainter onto a
// QSvgGenerator, PDF and PNG as its savePdf and savePng draw them, chosen by
// the file's name; written beside the file's place and renamed into it once
// whole, so that a failed write leaves an earlier picture as it was.
#include "graph/ExperimentGraph.h"

#include <QList>
#include <QSize>
#include <QString>

namespace graph {

// The views one under another, each `each` pixels, into the file the name
// says: .pdf (a page the picture's size, a pixel a point), .png (twice the
// size, for print), anything else SVG with the title and description given.
// A symbolic link is followed to the file it names. False with the reason in
// error ("PATH: reason") when the file cannot be written whole (the file
// there is then as it was), and without a QApplication to draw with.
bool writeViews(const QString &path, const QList<GraphView> &views, const QSize &each, const QString &title,
                const QString &description, QString &error);

} // namespace graph
