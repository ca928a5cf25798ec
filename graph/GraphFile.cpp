#include "graph/GraphFile.h"

#include "graph/GraphContent.h"
#include "graph/Panels.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QSvgGenerator>

namespace graph {

namespace {

bool writeSvg(QCustomPlot &plot, QFile &file, const QSize &size, const QString &title, const QString &description)
{
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(), size));
    // The generator writes these as they are: they must be XML already.
    svg.setTitle(title.toHtmlEscaped());
    svg.setDescription(description.toHtmlEscaped());
    QCPPainter painter;
    if (!painter.begin(&svg))
        return false;
    painter.setMode(QCPPainter::pmVectorized);
    plot.toPainter(&painter, size.width(), size.height());
    return painter.end();
}

} // namespace

bool writeViews(const QString &path, const QList<GraphView> &views, const QSize &each, const QString &title,
                const QString &description, QString &error)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        error = QStringLiteral("%1: drawing a picture needs a QApplication").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QSize size(each.width(), each.height() * int(std::max<qsizetype>(1, views.size())));
    QCustomPlot plot;
    clearPlot(plot);
    auto *margins = new QCPMarginGroup(&plot);
    for (const GraphView &view : views)
        addPanels(plot, graphContent(view), size.width(), margins);
    const QString suffix = QFileInfo(path).suffix().toLower();
    bool drawn = false;
    if (suffix == QLatin1String("pdf")) {
        file.close();
        drawn = plot.savePdf(path, size.width(), size.height(), QCP::epAllowCosmetic,
                             QCoreApplication::applicationName(), title);
    } else if (suffix == QLatin1String("png")) {
        file.close();
        drawn = plot.savePng(path, size.width(), size.height(), 2.0);
    } else {
        drawn = writeSvg(plot, file, size, title, description) && file.flush() && file.error() == QFileDevice::NoError;
    }
    if (!drawn) {
        error = QStringLiteral("%1: %2").arg(path, file.error() != QFileDevice::NoError ? file.errorString()
                                                                                        : QStringLiteral("cannot draw into it"));
        return false;
    }
    return true;
}

} // namespace graph
