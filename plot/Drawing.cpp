/*
 * Turns axis spans into round steps and labels, strips characters from text that XML does not
 * accept, lays out legend keys and paints a picture into a file. Legend keeps a cursor (x_, y_)
 * that key and band share, so the order of their calls decides the rows. writePicture opens the
 * file itself, picks the device by the suffix and runs the caller's paint function on it, in the
 * same units for each format.
 */
#include "plot/Drawing.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <cmath>

double tickStep(double span)
{
    // A span of 50 gives rough 8.33 and power 1; 1, 2 and 5 are too small, so the step is 10. A
    // span of 100 gives 16.7 and power 10, so the step is 20. The span must be above zero for the
    // logarithm.
    const double rough = span / 6;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (factor * power >= rough)
            return factor * power;
    return 10 * power;
}

QString tickText(double value, double step)
{
    // A step of 0.5 has the logarithm -0.30, floored to -1, so one decimal; a step of 20 needs
    // none.
    const int decimals = std::max(0, -int(std::floor(std::log10(step))));
    return QString::number(std::abs(value) < step / 1e6 ? 0.0 : value, 'f', decimals);
}

QString pictureText(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!(u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) && !c.isSurrogate() && u != 0xfffe && u != 0xffff)
            kept += c;
    }
    return kept;
}

Legend::Legend(QPainter &painter, const QFontMetricsF &metrics, double left, double right, double y, Style style)
    : p_(painter), metrics_(metrics), left_(left), right_(right), x_(left), y_(y), style_(style)
{
}

void Legend::key(const QPen &pen, bool point, const QString &text, const QColor &ink)
{
    // A key takes 24 for its sample, 6 of gap and then the text. The test on x_ keeps a key wider
    // than the whole row from wrapping when it already stands at the row's start.
    if (x_ > left_ && x_ + 30 + metrics_.horizontalAdvance(text) > right_) {
        x_ = left_;
        y_ += style_.rowHeight;
    }
    p_.setPen(pen);
    if (point) {
        p_.setBrush(pen.color());
        p_.drawLine(QPointF(x_ + 12, y_ - style_.barHalf), QPointF(x_ + 12, y_ + style_.barHalf));
        p_.drawEllipse(QPointF(x_ + 12, y_), style_.pointRadius, style_.pointRadius);
    } else {
        p_.drawLine(QPointF(x_, y_), QPointF(x_ + 24, y_));
    }
    p_.setPen(ink);
    p_.drawText(QPointF(x_ + 30, y_ + 4), text);
    x_ += 30 + metrics_.horizontalAdvance(text) + 24;
}

void Legend::band(const QColor &fill, const QString &text, const QColor &ink)
{
    if (x_ > left_ && x_ + 30 + metrics_.horizontalAdvance(text) > right_) {
        x_ = left_;
        y_ += style_.rowHeight;
    }
    p_.setPen(Qt::NoPen);
    p_.setBrush(fill);
    p_.drawRect(QRectF(x_, y_ - style_.barHalf, 24, 2 * style_.barHalf));
    p_.setBrush(Qt::NoBrush);
    p_.setPen(ink);
    p_.drawText(QPointF(x_ + 30, y_ + 4), text);
    x_ += 30 + metrics_.horizontalAdvance(text) + 24;
}

bool writePicture(const QString &path, const QSizeF &size, const QString &title, const QString &description,
                  const std::function<void(QPainter &)> &paint, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    bool painted = true;
    if (suffix == QLatin1String("pdf")) {
        // One page the picture's size, a unit a point.
        QPdfWriter pdf(&file);
        pdf.setTitle(title);
        pdf.setCreator(QStringLiteral("geiger-measure"));
        pdf.setResolution(72);
        pdf.setPageLayout(QPageLayout(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch), QPageLayout::Portrait, QMarginsF()));
        QPainter p;
        painted = p.begin(&pdf);
        if (painted) {
            p.fillRect(QRectF(QPointF(), size), Qt::white);
            paint(p);
            p.end();
        }
    } else if (suffix == QLatin1String("png")) {
        // Twice the size, for print.
        QImage image((size * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        p.scale(2, 2);
        paint(p);
        p.end();
        painted = image.save(&file, "PNG");
    } else {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size.toSize());
        svg.setViewBox(QRectF(QPointF(), size));
        svg.setTitle(title);
        svg.setDescription(description);
        QPainter p(&svg);
        p.fillRect(QRectF(QPointF(), size), Qt::white);
        paint(p);
        // Ending the painter completes the SVG, so it must come before the flush below.
        p.end();
    }
    // The flush brings out errors of buffered writes, such as a full disk, that the painting
    // itself did not report.
    if (!painted || !file.flush() || file.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1: %2").arg(path, painted ? file.errorString() : QStringLiteral("cannot draw into it"));
        return false;
    }
    return true;
}
