#include "graph/GraphFile.h"

#include "graph/GraphContent.h"
#include "graph/Panels.h"

#include "base/FileBeside.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QSvgGenerator>


namespace graph {

namespace {

// The picture as SVG, drawn into memory; empty when it cannot be drawn.
QByteArray svgBytes(QCustomPlot &plot, const QSize &size, const QString &title, const QString &description)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(), size));
    // The generator writes these as they are: they must be XML already.
    svg.setTitle(title.toHtmlEscaped());
    svg.setDescription(description.toHtmlEscaped());
    QCPPainter painter;
    if (!painter.begin(&svg))
        return {};
    painter.setMode(QCPPainter::pmVectorized);
    plot.toPainter(&painter, size.width(), size.height());
    if (!painter.end())
        return {};
    return buffer.data();
}

// The picture as PNG, drawn into memory as savePng draws it: twice the size,
// marked 96 dots an inch. Empty when it cannot be drawn.
QByteArray pngBytes(QCustomPlot &plot, const QSize &size)
{
    QImage image = plot.toPixmap(size.width(), size.height(), 2.0).toImage();
    if (image.isNull())
        return {};
    image.setDotsPerMeterX(int(96 / 0.0254));
    image.setDotsPerMeterY(int(96 / 0.0254));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return buffer.data();
}

// The plot into the file beside the picture's place, in the form its name
// says; false when it cannot be drawn, or with the file's reason.
bool draw(QCustomPlot &plot, FileBeside &file, const QString &suffix, const QSize &size, const QString &title,
          const QString &description)
{
    if (suffix == QLatin1String("pdf")) {
        // QCustomPlot's page through QPrinter, which opens the file by its name.
        plot.savePdf(file.path(), size.width(), size.height(), QCP::epAllowCosmetic,
                     QCoreApplication::applicationName(), title);
        return file.check(&wholePdf);
    }
    const QByteArray bytes =
        suffix == QLatin1String("png") ? pngBytes(plot, size) : svgBytes(plot, size, title, description);
    return !bytes.isEmpty() && file.write(bytes);
}

} // namespace

bool writeViews(const QString &path, const QList<GraphView> &views, const QSize &each, const QString &title,
                const QString &description, QString &error)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        error = QStringLiteral("%1: drawing a picture needs a QApplication").arg(path);
        return false;
    }
    FileBeside file(path);
    if (!file.made()) {
        error = QStringLiteral("%1: %2").arg(path, file.reason());
        return false;
    }
    const QSize size(each.width(), each.height() * int(std::max<qsizetype>(1, views.size())));
    QCustomPlot plot;
    clearPlot(plot);
    auto *margins = new QCPMarginGroup(&plot);
    for (const GraphView &view : views)
        addPanels(plot, graphContent(view), size.width(), margins);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (!draw(plot, file, suffix, size, title, description) || !file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.reason().isEmpty() ? QStringLiteral("cannot draw into it")
                                                                           : file.reason());
        return false;
    }
    return true;
}

} // namespace graph
