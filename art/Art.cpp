/*
 * Paints small pictures with QPainter and turns images into a flat byte form and back. The trefoil
 * and the two glyphs are drawn on first use into one shared store and handed out from there; the
 * lab picture and the decorative one are drawn anew at each call, with the trefoil painted into
 * them. The lamp goes straight onto the caller's painter. storedPixels and storedImage share one
 * layout and must change together.
 */
#include "art/Art.h"
#include "art/KeptUntilExit.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <QtEndian>

#include <cmath>
#include <map>

namespace {

// Each picture is drawn once and kept until the application ends.
struct Kept {
    std::map<int, QPixmap> trefoils;
    QIcon ok;
    QIcon abort;
};

constexpr qsizetype kHeader = 12; // of stored pixels: width, height, format

Kept &store()
{
    return keptUntilExit<Kept>();
}

QPixmap drawTrefoil(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all(0.5, 0.5, size - 1.0, size - 1.0);
    p.setPen(QPen(Qt::black, std::max(1.0, size / 32.0)));
    p.setBrush(QColor(255, 221, 0));
    p.drawEllipse(all);

    const QPointF c = all.center();
    // At size 100 the blades reach from 13 to 44 and the hub ends at 8, which leaves a yellow ring
    // 5 wide between them.
    const double r = size * 0.44, hub = size * 0.08, gap = size * 0.13;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int blade = 0; blade < 3; ++blade) {
        // Angles run counter-clockwise from three o'clock: the starts are 60, 180 and 300, and
        // each blade spans 60 degrees.
        const double start = 90.0 - 30.0 + blade * 120.0; // blades at top, lower left, lower right
        QPainterPath path;
        const QRectF outer(c.x() - r, c.y() - r, 2 * r, 2 * r);
        const QRectF inner(c.x() - gap, c.y() - gap, 2 * gap, 2 * gap);
        path.arcMoveTo(outer, start);
        path.arcTo(outer, start, 60.0);
        path.arcTo(inner, start + 60.0, -60.0);
        path.closeSubpath();
        p.drawPath(path);
    }
    p.drawEllipse(c, hub, hub);
    return pixmap;
}

} // namespace

QPixmap trefoilPixmap(int size)
{
    // Indexing adds a null pixmap for a size not seen before, and that null marks it as still to
    // be drawn.
    QPixmap &pixmap = store().trefoils[size];
    if (pixmap.isNull())
        pixmap = drawTrefoil(size);
    return pixmap;
}

QPixmap labPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The coordinates below are laid out on a 64 x 64 grid; at size 128 s is 2, at size 16 it is
    // 0.25.
    const double s = size / 64.0;
    p.setPen(QPen(QColor(60, 60, 60), std::max(1.0, 1.5 * s)));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(2 * s, 2 * s, 60 * s, 60 * s), 6 * s, 6 * s);
    p.drawPixmap(QRectF(30 * s, 30 * s, 30 * s, 30 * s), trefoilPixmap(std::max(16, size / 2)),
                 QRectF(0, 0, std::max(16, size / 2), std::max(16, size / 2)));
    // A decay: points falling along e^(−t), with the fitted curve through them.
    QPainterPath curve;
    for (int i = 0; i <= 40; ++i) {
        const double t = i / 40.0;
        // Dividing by 1 - e^-3 stretches the decay so that it runs exactly from y = 10 to y = 50;
        // y grows downwards, so the curve falls. At t = 0.2 the fraction is 0.451 / 0.950 = 0.475,
        // giving y = 29.
        const QPointF at((8 + 48 * t) * s, (10 + 40 * (1 - std::exp(-3 * t)) / (1 - std::exp(-3.0))) * s);
        if (i == 0)
            curve.moveTo(at);
        else
            curve.lineTo(at);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xc0, 0x30, 0x20), std::max(1.0, 2.5 * s)));
    p.drawPath(curve);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0xa8));
    for (const double t : {0.05, 0.2, 0.38, 0.6}) {
        // The same formula as the curve's: change one without the other and the points leave the
        // line.
        const double y = 10 + 40 * (1 - std::exp(-3 * t)) / (1 - std::exp(-3.0));
        p.drawEllipse(QPointF((8 + 48 * t) * s, y * s), 3.5 * s, 3.5 * s);
    }
    return pixmap;
}

QIcon labIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128})
        icon.addPixmap(labPixmap(size));
    return icon;
}

QPixmap drawDecorativePicture()
{
    // A counter tube over a dial, in the colours of the icon.
    QPixmap pixmap(111, 88);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 88);
    sky.setColorAt(0, QColor(40, 48, 64));
    sky.setColorAt(1, QColor(12, 14, 20));
    p.fillRect(pixmap.rect(), sky);

    // dial
    const QRectF dial(10, 8, 58, 58);
    p.setPen(QPen(QColor(200, 200, 200), 2));
    p.setBrush(QColor(245, 240, 220));
    p.drawEllipse(dial);
    p.setPen(QPen(Qt::black, 1));
    for (int i = 0; i <= 10; ++i) {
        // Eleven marks from 210 degrees down to -30 in steps of 24, with mark 5 at the top (90).
        // The sine is negated because y grows downwards.
        const double a = (210.0 - i * 24.0) * M_PI / 180.0;
        const QPointF c = dial.center();
        p.drawLine(c + QPointF(std::cos(a), -std::sin(a)) * 22, c + QPointF(std::cos(a), -std::sin(a)) * 27);
    }
    // Points at mark 7: 210 - 168 = 42 degrees, up and to the right.
    const double needle = (210.0 - 7 * 24.0) * M_PI / 180.0;
    p.setPen(QPen(QColor(200, 0, 0), 2));
    p.drawLine(dial.center(), dial.center() + QPointF(std::cos(needle), -std::sin(needle)) * 24);
    p.drawPixmap(QRect(31, 40, 16, 16), trefoilPixmap(16));

    // tube
    QLinearGradient glass(78, 0, 100, 0);
    glass.setColorAt(0, QColor(150, 160, 170));
    glass.setColorAt(0.5, QColor(235, 240, 245));
    glass.setColorAt(1, QColor(120, 130, 140));
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(glass);
    p.drawRoundedRect(QRectF(80, 10, 18, 60), 8, 8);
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(QRectF(84, 70, 10, 8));

    // a few clicks
    p.setPen(QPen(QColor(255, 221, 0), 1));
    // Each arc's box grows by 4 on every side, so the three share the centre (88, 41). drawArc
    // counts in sixteenths of a degree: here from 30 degrees through 120 to 150.
    for (int i = 0; i < 3; ++i)
        p.drawArc(QRectF(70 - 4 * i, 34 - 4 * i, 36 + 8 * i, 14 + 8 * i), 30 * 16, 120 * 16);

    p.setPen(QColor(255, 221, 0));
    QFont font = p.font();
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 72, 78, 14), Qt::AlignCenter, QStringLiteral("GZ"));
    return pixmap;
}

static QIcon glyph(void (*draw)(QPainter &))
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return QIcon(pixmap); // the disabled form is greyed by the style
}

QIcon okGlyph()
{
    QIcon &icon = store().ok;
    if (icon.isNull())
        icon = glyph([](QPainter &p) {
        p.setPen(QPen(QColor(0, 128, 0), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.5, 12.5), QPointF(13.5, 3.5)}));
    });
    return icon;
}

QIcon abortGlyph()
{
    QIcon &icon = store().abort;
    if (icon.isNull())
        icon = glyph([](QPainter &p) {
        p.setPen(QPen(QColor(200, 0, 0), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    });
    return icon;
}

void paintLamp(QPainter &painter, const QRect &area, const QColor &colour, bool lit)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = lit ? colour : colour.darker(350);
    // The highlight sits a fifth of the width and height up and left of the centre; a lamp 20 wide
    // gets a shift of 4 and a gradient radius of 14.
    QRadialGradient shine(area.center() - QPointF(area.width() / 5.0, area.height() / 5.0), area.width() * 0.7);
    shine.setColorAt(0, lit ? QColor(255, 255, 255) : base.lighter(160));
    shine.setColorAt(0.35, base);
    shine.setColorAt(1, base.darker(160));
    painter.setPen(QPen(QColor(64, 64, 64), 1));
    painter.setBrush(shine);
    painter.drawEllipse(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

QByteArray storedPixels(const QImage &image)
{
    // Both formats take 4 bytes a pixel, so rows need no padding, and storedImage accepts only
    // these two.
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const QImage pixels = image.convertToFormat(format);
    QByteArray bytes(kHeader, '\0');
    qToLittleEndian<quint32>(quint32(pixels.width()), bytes.data());
    qToLittleEndian<quint32>(quint32(pixels.height()), bytes.data() + 4);
    qToLittleEndian<quint32>(quint32(format), bytes.data() + 8);
    for (int y = 0; y < pixels.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(pixels.constScanLine(y)), qsizetype(pixels.width()) * 4);
    return bytes;
}

QImage storedImage(const uchar *data, qsizetype size)
{
    if (!data || size < kHeader)
        return {};
    const quint32 width = qFromLittleEndian<quint32>(data);
    const quint32 height = qFromLittleEndian<quint32>(data + 4);
    const auto format = QImage::Format(qFromLittleEndian<quint32>(data + 8));
    // The length must match exactly: a 16 x 16 picture has 12 + 16 * 16 * 4 = 1036 bytes. The
    // sides are bounded before they are multiplied, which keeps the pixels within 64 MiB and the
    // row length within an int.
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) || width > 4096
        || height > 4096 || size != kHeader + qsizetype(width) * height * 4)
        return {};
    // Built on const bytes, the image owns nothing; changing it makes QImage take a copy of its
    // own first.
    return QImage(data + kHeader, int(width), int(height), int(width) * 4, format);
}
