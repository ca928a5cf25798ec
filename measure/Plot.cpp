/*
 * Draws the count rates of a session into an SVG file of fixed width, its height growing with the
 * number of series. The runs are filtered first, then one pass over them and the background finds
 * the range of rates, which is padded and rounded to whole ticks. Two lambdas turn a rate and a
 * run's place into picture coordinates, and all the plotting below relies on them. Painting goes
 * from back to front: grid, background band, limits, runs, then legend and series lines. The file
 * is opened before painting starts, and checked for write errors once the painter has ended.
 */
#include "measure/Plot.h"

#include "measure/Report.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace {

constexpr double Width = 800;
constexpr double BaseHeight = 560; // and a line for each series
// The area runs from 90 to 770 across and from 60 to 390 down. The strip on its left takes the
// tick labels and the turned axis title; everything below 390 is for run names, legend and series
// lines.
const QRectF Area(90, 60, 680, 330); // the plotting area inside the axes

const QColor Ink(0x20, 0x20, 0x20);
const QColor Grid(0xdd, 0xdd, 0xdd);
// The legend draws its samples with these same constants, so a colour changed here changes in both
// places.
const QColor RunColour(0x1f, 0x5f, 0xa8);
const QColor DetectedColour(0xc0, 0x30, 0x20);
const QColor BackgroundColour(0x2e, 0x7d, 0x32);
const QColor LimitColour(0xe0, 0x8a, 0x00);
const QColor CriticalColour(0x8e, 0x24, 0xaa);

// A step of 1, 2 or 5 times a power of ten that cuts the span into about six parts.
double tickStep(double span)
{
    // The span must be above zero, as its logarithm is taken. A span of 13 gives a rough step of
    // 2.17 and a power of 1; 1 and 2 are too small, so the step is 5.
    const double rough = span / 6;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (factor * power >= rough)
            return factor * power;
    // Reached when the rough step is more than 5 times the power: a span of 48 gives 8, and so a
    // step of 10.
    return 10 * power;
}

// Text for the picture: control characters have no place in XML (not even
// as references), so they go; the title, which the generator writes as it
// is, is escaped here (the generator escapes drawn text itself).
QString pictureText(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tabs and line breaks go too, being below 0x20. Both halves of a surrogate pair are
        // dropped, so a character beyond U+FFFF, such as an emoji, vanishes whole instead of
        // leaving half a pair behind.
        if (!(u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) && !c.isSurrogate() && u != 0xfffe && u != 0xffff)
            kept += c;
    }
    return kept;
}

QString minutesText(double minutes)
{
    // Two fixed decimals guarantee a point in the text, which stops the loop before it can eat
    // zeros of the whole number: 10 becomes "10.00", then "10.", then "10", and 2.5 stays "2.5".
    QString text = QString::number(minutes, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString tickText(double value, double step)
{
    // As many decimals as the step needs: a step of 0.5 has a logarithm of about -0.3, rounded
    // down to -1, so one decimal; a step of 20 gives -1, raised to none.
    const int decimals = std::max(0, -int(std::floor(std::log10(step))));
    return QString::number(value, 'f', decimals);
}

} // namespace

bool writeSessionPlot(const QString &path, const QString &rawTitle, const QList<RunReport> &runs,
                      const QList<SeriesReport> &series, const std::optional<Background> &background, QString &error)
{
    const QString title = pictureText(rawTitle);
    // The 18 pixels for each series match the line advance in the loop that writes them, so the
    // two must change together. Three series make the picture 614 high.
    const double Height = BaseHeight + 18 * double(series.size());
    // Background runs and runs without a rate get no bar. The pointers refer into the caller's
    // list, which outlives them, and every one kept here has a rate, so the code below reads it
    // without asking again.
    QList<const RunReport *> shown;
    for (const RunReport &r : runs)
        if (!r.background && r.rate)
            shown.append(&r);
    // The background's rate, when there is one (a plain value: GCC's optimiser
    // takes an optional's value for uninitialised here).
    double backgroundLevel = 0, backgroundSigma = 0;
    bool haveBackground = false;
    if (background) {
        // A background that yields no rate is treated like no background at all: no band, no
        // limits and no legend entries for them.
        if (const auto rate = rateStatistics(background->count, background->minutes)) {
            backgroundLevel = rate->perMinute;
            backgroundSigma = rate->sigma;
            haveBackground = true;
        }
    }
    bool anyDetected = false;

    // The range of rates: every bar, the background and the detection limit.
    double low = INFINITY, high = -INFINITY;
    const auto include = [&](double v) {
        low = std::min(low, v);
        high = std::max(high, v);
    };
    for (const RunReport *r : shown) {
        include(r->rate->perMinute - r->rate->sigma);
        include(r->rate->perMinute + r->rate->sigma);
        if (r->detection && haveBackground)
            include(backgroundLevel + r->detection->detectionRate);
        anyDetected = anyDetected || (r->detection && r->detection->detected);
    }
    if (haveBackground) {
        include(backgroundLevel - backgroundSigma);
        include(backgroundLevel + backgroundSigma);
    }
    // Nothing was included: neither a bar nor a background. The range 0 to 1 keeps the arithmetic
    // finite, and after padding and rounding the empty axis runs from 0 to 1.5.
    if (!std::isfinite(low)) {
        low = 0;
        high = 1;
    }
    // A tenth of the span, but at least 5 % of the highest rate and at least 0.5, so that a single
    // level without spread still gets a span above zero. Rates from 20 to 30 are padded by 1.5, to
    // 18.5 and 31.5.
    const double pad = std::max((high - low) * 0.1, std::max(std::abs(high) * 0.05, 0.5));
    low = std::max(0.0, low - pad);
    high += pad;
    const double step = tickStep(high - low);
    // Moving both ends out to whole steps puts a grid line on each edge: 18.5 to 31.5 with a step
    // of 5 becomes 15 to 35.
    low = std::floor(low / step) * step;
    high = std::ceil(high / step) * step;
    // This captures low and high by reference, so it may be called only once both are final.
    // Picture coordinates grow downwards, hence the subtraction from the bottom: on an axis from
    // 15 to 35, a rate of 25 lies at 225.
    const auto y = [&](double rate) { return Area.bottom() - (rate - low) / (high - low) * Area.height(); };
    const int n = int(shown.size());
    // Each run gets an equal slot and stands in its middle; with four runs a slot is 170 wide and
    // the first run is at 175. The lower bound of 1 avoids a division by zero when no run is
    // shown.
    const double slot = Area.width() / std::max(n, 1);
    const auto x = [&](int i) { return Area.left() + slot * (i + 0.5); };

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Device, size and view box have to be set before a painter begins on the generator. Size and
    // view box agree, so one drawing unit is one pixel.
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(QSize(int(Width), int(Height)));
    svg.setViewBox(QRectF(0, 0, Width, Height));
    svg.setTitle(title.toHtmlEscaped());
    svg.setDescription(QStringLiteral("Count rates of a Geiger counter session, pulses per minute"));

    QPainter p(&svg);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, Width, Height), Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    p.setFont(font);
    // Names and legend texts are measured with this font, so the painter has to return to it after
    // the title.
    const QFontMetricsF metrics(font);

    // Title, axes, grid.
    QFont titleFont = font;
    titleFont.setPixelSize(15);
    p.setFont(titleFont);
    p.setPen(Ink);
    p.drawText(QRectF(0, 12, Width, 24), Qt::AlignCenter, title);
    p.setFont(font);
    // The half step of tolerance keeps the top grid line when repeated addition ends slightly
    // above high.
    for (double v = low; v <= high + step / 2; v += step) {
        p.setPen(QPen(Grid, 1));
        p.drawLine(QPointF(Area.left(), y(v)), QPointF(Area.right(), y(v)));
        p.setPen(Ink);
        p.drawText(QRectF(0, y(v) - 8, Area.left() - 8, 16), Qt::AlignRight | Qt::AlignVCenter, tickText(v, step));
    }
    p.setPen(QPen(Ink, 1));
    p.drawLine(Area.bottomLeft(), Area.bottomRight());
    p.drawLine(Area.bottomLeft(), Area.topLeft());
    // The origin moves to the middle of the axis and turns a quarter to the left, so the
    // rectangle's width runs along the axis. Without the restore, everything drawn later would be
    // turned as well.
    p.save();
    p.translate(22, Area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-Area.height() / 2, -10, Area.height(), 20), Qt::AlignCenter,
               QStringLiteral("rate, pulses per minute"));
    p.restore();

    // The background with its ±1σ band and, run by run, the limits above it.
    if (haveBackground) {
        QColor band = BackgroundColour;
        band.setAlphaF(0.15);
        p.fillRect(QRectF(QPointF(Area.left(), y(backgroundLevel + backgroundSigma)),
                          QPointF(Area.right(), y(backgroundLevel - backgroundSigma))),
                   band);
        p.setPen(QPen(BackgroundColour, 2, Qt::DashLine));
        p.drawLine(QPointF(Area.left(), y(backgroundLevel)), QPointF(Area.right(), y(backgroundLevel)));
        // L_C and L_D depend on each run's counting time: a step for each run.
        const auto level = [&](double Detection::*limit, const QColor &colour) {
            QPainterPath path;
            for (int i = 0; i < n; ++i) {
                if (!shown[i]->detection)
                    continue;
                const double at = y(backgroundLevel + (*shown[i]->detection).*limit);
                const QPointF from(x(i) - slot / 2, at), to(x(i) + slot / 2, at);
                // A line added to an empty path would start at the picture's origin, so the first
                // run with a limit moves there instead. Later runs are joined by a riser from the
                // previous level.
                if (path.elementCount() == 0)
                    path.moveTo(from);
                else
                    path.lineTo(from);
                path.lineTo(to);
            }
            p.setPen(QPen(colour, 1.5, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        };
        level(&Detection::criticalRate, CriticalColour);
        level(&Detection::detectionRate, LimitColour);
    }

    // Each run: its rate and ±1σ.
    for (int i = 0; i < n; ++i) {
        const RunReport &r = *shown[i];
        const QColor colour = r.detection && r.detection->detected ? DetectedColour : RunColour;
        const double top = y(r.rate->perMinute + r.rate->sigma);
        const double bottom = y(r.rate->perMinute - r.rate->sigma);
        p.setPen(QPen(colour, 1.5));
        p.drawLine(QPointF(x(i), top), QPointF(x(i), bottom));
        p.drawLine(QPointF(x(i) - 6, top), QPointF(x(i) + 6, top));
        p.drawLine(QPointF(x(i) - 6, bottom), QPointF(x(i) + 6, bottom));
        // A filled dot marks a run that ended normally, a white one a run aborted or interrupted.
        // The dot is drawn after the bar, so the white fill covers the bar inside the ring.
        p.setBrush(r.outcome == RunOutcome::Ended ? QBrush(colour) : QBrush(Qt::white));
        p.drawEllipse(QPointF(x(i), y(r.rate->perMinute)), 4, 4);
        p.setPen(Ink);
        const QString name = r.label.isEmpty() ? QStringLiteral("run %1").arg(r.index) : pictureText(r.label);
        // Text is cut to 4 pixels less than the slot, so that neighbouring names do not touch.
        p.drawText(QRectF(x(i) - slot / 2, Area.bottom() + 6, slot, 18), Qt::AlignCenter,
                   metrics.elidedText(name, Qt::ElideRight, slot - 4));
        p.drawText(QRectF(x(i) - slot / 2, Area.bottom() + 22, slot, 18), Qt::AlignCenter,
                   metrics.elidedText(QStringLiteral("#%1, %2 min").arg(r.index).arg(minutesText(r.minutes)),
                                      Qt::ElideRight, slot - 4));
    }
    p.drawText(QRectF(Area.left(), Area.bottom() + 42, Area.width(), 18), Qt::AlignCenter,
               QStringLiteral("sample runs: name, run number and counting time"));

    // The legend under the axis.
    double lx = Area.left();
    double ly = Area.bottom() + 84;
    // Places one entry at the cursor lx, ly and moves the cursor on; an entry that would pass the
    // right edge starts a new row. The sample takes 30 pixels with its gap and 24 more follow the
    // text, so a text 100 wide uses 154. The series lines continue from the ly left here.
    const auto legend = [&](const QPen &pen, bool point, const QString &text) {
        if (lx + 30 + metrics.horizontalAdvance(text) > Area.right()) {
            lx = Area.left();
            ly += 22;
        }
        p.setPen(pen);
        if (point) {
            p.setBrush(pen.color());
            p.drawLine(QPointF(lx + 12, ly - 8), QPointF(lx + 12, ly + 8));
            p.drawEllipse(QPointF(lx + 12, ly), 4, 4);
        } else {
            p.drawLine(QPointF(lx, ly), QPointF(lx + 24, ly));
        }
        p.setPen(Ink);
        p.drawText(QPointF(lx + 30, ly + 4), text);
        lx += 30 + metrics.horizontalAdvance(text) + 24;
    };
    legend(QPen(RunColour, 1.5), true, QStringLiteral("run, rate ± 1σ"));
    if (haveBackground) {
        if (anyDetected)
            legend(QPen(DetectedColour, 1.5), true, QStringLiteral("detected"));
        const int decimals = decimalsFor(backgroundSigma);
        legend(QPen(BackgroundColour, 2, Qt::DashLine), false,
               QStringLiteral("background %1 ± %2 ipm (band: ± 1σ)")
                   .arg(roundedTo(backgroundLevel, decimals), roundedTo(backgroundSigma, decimals)));
        legend(QPen(CriticalColour, 1.5, Qt::DotLine), false, QStringLiteral("background + L_C (critical level)"));
        legend(QPen(LimitColour, 1.5, Qt::DotLine), false, QStringLiteral("background + L_D (detection limit)"));
    }

    // Each series' test of the Poisson scatter, a line each.
    ly += 26;
    for (const SeriesReport &s : series) {
        const Dispersion &d = s.dispersion;
        // The label is filled in on its own and the rest is appended, so a "%1" inside a label is
        // not taken for a place marker.
        QString text = s.label.isEmpty() ? QStringLiteral("all runs") : QStringLiteral("\u201c%1\u201d").arg(pictureText(s.label));
        text += QStringLiteral(": %1 runs, ").arg(d.runs);
        if (d.chiSquare && d.pValue)
            text += QStringLiteral("χ² = %1 with %2 degree%3 of freedom, %4 p = %5: %6")
                        .arg(QString::number(*d.chiSquare, 'g', 4))
                        .arg(d.degreesOfFreedom)
                        .arg(d.degreesOfFreedom == 1 ? QString() : QStringLiteral("s"),
                             d.test == DispersionTest::ExactConditional ? QStringLiteral("exact conditional test,")
                                                                        : QStringLiteral("χ² approximation,"),
                             QString::number(*d.pValue, 'g', 3),
                             d.passes ? QStringLiteral("Poisson scatter, pass") : QStringLiteral("fail"));
        else
            text += QStringLiteral("no pulse counted, no χ² test");
        p.setPen(Ink);
        p.drawText(QPointF(Area.left(), ly), metrics.elidedText(text, Qt::ElideRight, Width - Area.left() - 10));
        ly += 18;
    }
    // Ending the painter makes the generator write out the document, so this must come before the
    // flush and the error check.
    p.end();

    // The file is buffered, so a failure such as a full disk may show up only on flushing; the
    // error state also catches a write that failed earlier.
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
