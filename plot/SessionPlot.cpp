/*
 * Draws a counting session as one SVG page: the rate of each sample run with its error bar, the
 * background and its limits where there is one, a legend and the scatter test of each series.
 * writeSessionPlot() builds a SessionPicture, asks it for its height, opens the file and lets the
 * picture paint itself. The constructor picks the runs and fixes the scale, so the drawing steps
 * merely read members and turn rates and run positions into coordinates through y() and x(). The
 * steps run from back to front, and the legend tells the series lines where to begin.
 */
#include "plot/SessionPlot.h"

#include "experiment/Figures.h"
#include "plot/Drawing.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace {

// Lengths are in SVG user units, which equal pixels here because the size and the view box agree.
// The plotting area spans x 90 to 770 and y 60 to 390; what lies under 390 is for run names,
// legend and series lines.
constexpr double Width = 800;
constexpr double BaseHeight = 560; // and a line for each series
const QRectF Area(90, 60, 680, 330); // the plotting area inside the axes

const QColor Ink(0x20, 0x20, 0x20);
const QColor Grid(0xdd, 0xdd, 0xdd);
const QColor RunColour(0x1f, 0x5f, 0xa8);
const QColor DetectedColour(0xc0, 0x30, 0x20);
const QColor BackgroundColour(0x2e, 0x7d, 0x32);
const QColor LimitColour(0xe0, 0x8a, 0x00);
const QColor CriticalColour(0x8e, 0x24, 0xaa);

// Two decimals at most, without idle zeros: 2.50 gives "2.5" and 10.00 gives "10". The zeros go
// first and stop at the point, so the zero of the 10 itself stays.
QString minutesText(double minutes)
{
    QString text = QString::number(minutes, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// The session's picture, drawn step by step onto one painter.
class SessionPicture {
public:
    SessionPicture(const QList<RunReport> &runs, const QList<SeriesReport> &series,
                   const std::optional<Background> &background)
        : series_(series)
    {
        // Background runs and runs without a rate get no slot. The later steps dereference the
        // rate of a shown run unchecked and rely on this filter. The pointers lead into the
        // caller's list, which must outlive the picture unchanged.
        for (const RunReport &r : runs)
            if (!r.background && r.rate)
                shown_.append(&r);
        // The background's rate, when there is one (a plain value: GCC's
        // optimiser takes an optional's value for uninitialised here).
        if (background) {
            if (const auto rate = rateStatistics(background->count, background->minutes)) {
                backgroundLevel_ = rate->perMinute;
                backgroundSigma_ = rate->sigma;
                haveBackground_ = true;
            }
        }
        // Comes last, since the range depends on the runs picked and on the background set above.
        scale();
    }

    // The 18 is the line spacing of seriesTests(); change both together. Three series give 560 +
    // 54 = 614.
    double height() const { return BaseHeight + 18 * double(series_.size()); }

    void draw(QPainter &p, const QString &title)
    {
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRectF(0, 0, Width, height()), Qt::white);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        p.setFont(font);
        const QFontMetricsF metrics(font);
        // The frame and the background go first, so that the bars and points of the runs lie on
        // top of them.
        frame(p, font, title);
        if (haveBackground_)
            backgroundAndLimits(p);
        eachRun(p, metrics);
        const double below = legend(p, metrics);
        seriesTests(p, metrics, below + 26);
    }

private:
    // The range of rates: every bar, the background and the detection limit.
    void scale()
    {
        // Starting from an inverted infinite range, the first value included sets both ends; if
        // none comes, low stays infinite and the check below puts 0 to 1 in its place.
        double low = INFINITY, high = -INFINITY;
        const auto include = [&](double v) {
            low = std::min(low, v);
            high = std::max(high, v);
        };
        for (const RunReport *r : shown_) {
            include(r->rate->perMinute - r->rate->sigma);
            include(r->rate->perMinute + r->rate->sigma);
            // The detection limit is a rate above the background, so the background's level is
            // added before it can share the axis with the gross rates.
            if (r->detection && haveBackground_)
                include(backgroundLevel_ + r->detection->detectionRate);
            anyDetected_ = anyDetected_ || (r->detection && r->detection->detected);
        }
        if (haveBackground_) {
            include(backgroundLevel_ - backgroundSigma_);
            include(backgroundLevel_ + backgroundSigma_);
        }
        if (!std::isfinite(low)) {
            low = 0;
            high = 1;
        }
        // A tenth of the span as margin, but at least 5 % of the top value and at least 0.5. Rates
        // from 10 to 30 get max(2, 1.5, 0.5) = 2, so 8 to 32. The floor of 0.5 keeps the span
        // above zero when all the values coincide, and y() divides by that span.
        const double pad = std::max((high - low) * 0.1, std::max(std::abs(high) * 0.05, 0.5));
        low = std::max(0.0, low - pad);
        high += pad;
        step_ = tickStep(high - low);
        // Both ends move outwards to whole steps, so that the axis begins and ends on a grid line:
        // with a step of 5, the range 8 to 32 becomes 5 to 35.
        low_ = std::floor(low / step_) * step_;
        high_ = std::ceil(high / step_) * step_;
        // The runs share the width evenly: four get 170 each, with the first centred at 90 + 85 =
        // 175. The minimum of 1 avoids a division by zero when no run is shown.
        slot_ = Area.width() / std::max(int(shown_.size()), 1);
    }
    // SVG's y grows downwards, hence the subtraction: on an axis from 5 to 35, the rate 20 lies at
    // 390 - 0.5 * 330 = 225.
    double y(double rate) const { return Area.bottom() - (rate - low_) / (high_ - low_) * Area.height(); }
    double x(int i) const { return Area.left() + slot_ * (i + 0.5); }

    // Title, axes, grid.
    void frame(QPainter &p, const QFont &font, const QString &title) const
    {
        QFont titleFont = font;
        titleFont.setPixelSize(15);
        p.setFont(titleFont);
        p.setPen(Ink);
        p.drawText(QRectF(0, 12, Width, 24), Qt::AlignCenter, title);
        p.setFont(font);
        // Adding the step again and again gathers rounding error; the half step of tolerance keeps
        // the top grid line from being lost to it.
        for (double v = low_; v <= high_ + step_ / 2; v += step_) {
            p.setPen(QPen(Grid, 1));
            p.drawLine(QPointF(Area.left(), y(v)), QPointF(Area.right(), y(v)));
            p.setPen(Ink);
            p.drawText(QRectF(0, y(v) - 8, Area.left() - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                       tickText(v, step_));
        }
        p.setPen(QPen(Ink, 1));
        p.drawLine(Area.bottomLeft(), Area.bottomRight());
        p.drawLine(Area.bottomLeft(), Area.topLeft());
        // The axis label is drawn around a moved and turned origin; save and restore keep that
        // transformation from the steps that follow.
        p.save();
        p.translate(22, Area.center().y());
        p.rotate(-90);
        p.drawText(QRectF(-Area.height() / 2, -10, Area.height(), 20), Qt::AlignCenter,
                   QStringLiteral("rate, pulses per minute"));
        p.restore();
    }

    // The background with its ±1σ band and, run by run, the limits above it.
    void backgroundAndLimits(QPainter &p) const
    {
        QColor band = BackgroundColour;
        band.setAlphaF(0.15);
        // The higher rate has the smaller y, so level + sigma is the top edge of the rectangle.
        p.fillRect(QRectF(QPointF(Area.left(), y(backgroundLevel_ + backgroundSigma_)),
                          QPointF(Area.right(), y(backgroundLevel_ - backgroundSigma_))),
                   band);
        p.setPen(QPen(BackgroundColour, 2, Qt::DashLine));
        p.drawLine(QPointF(Area.left(), y(backgroundLevel_)), QPointF(Area.right(), y(backgroundLevel_)));
        // L_C and L_D depend on each run's counting time: a step for each run.
        const auto level = [&](double Detection::*limit, const QColor &colour) {
            // One path for the whole staircase: each run with a detection adds a level piece as
            // wide as its slot. Neighbouring slots share an edge, so the line to the next start is
            // an upright riser.
            QPainterPath path;
            for (int i = 0; i < int(shown_.size()); ++i) {
                if (!shown_[i]->detection)
                    continue;
                const double at = y(backgroundLevel_ + (*shown_[i]->detection).*limit);
                const QPointF from(x(i) - slot_ / 2, at), to(x(i) + slot_ / 2, at);
                if (path.elementCount() == 0)
                    path.moveTo(from);
                else
                    path.lineTo(from);
                path.lineTo(to);
            }
            p.setPen(QPen(colour, 1.5, Qt::DotLine));
            // Without this, drawPath() would fill the area under the steps with whatever brush was
            // set.
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        };
        level(&Detection::criticalRate, CriticalColour);
        level(&Detection::detectionRate, LimitColour);
    }

    // Each run: its rate and ±1σ, its name, number and counting time.
    void eachRun(QPainter &p, const QFontMetricsF &metrics) const
    {
        for (int i = 0; i < int(shown_.size()); ++i) {
            const RunReport &r = *shown_[i];
            const QColor colour = r.detection && r.detection->detected ? DetectedColour : RunColour;
            const double top = y(r.rate->perMinute + r.rate->sigma);
            const double bottom = y(r.rate->perMinute - r.rate->sigma);
            p.setPen(QPen(colour, 1.5));
            p.drawLine(QPointF(x(i), top), QPointF(x(i), bottom));
            p.drawLine(QPointF(x(i) - 6, top), QPointF(x(i) + 6, top));
            p.drawLine(QPointF(x(i) - 6, bottom), QPointF(x(i) + 6, bottom));
            // A filled point marks a run whose outcome is Ended, a white one any other outcome.
            p.setBrush(r.outcome == RunOutcome::Ended ? QBrush(colour) : QBrush(Qt::white));
            p.drawEllipse(QPointF(x(i), y(r.rate->perMinute)), 4, 4);
            p.setPen(Ink);
            const QString name = r.label.isEmpty() ? QStringLiteral("run %1").arg(r.index) : pictureText(r.label);
            // Texts are cut to their slot less 4, so that with many runs the names do not run into
            // each other.
            p.drawText(QRectF(x(i) - slot_ / 2, Area.bottom() + 6, slot_, 18), Qt::AlignCenter,
                       metrics.elidedText(name, Qt::ElideRight, slot_ - 4));
            p.drawText(QRectF(x(i) - slot_ / 2, Area.bottom() + 22, slot_, 18), Qt::AlignCenter,
                       metrics.elidedText(QStringLiteral("#%1, %2 min").arg(r.index).arg(minutesText(r.minutes)),
                                          Qt::ElideRight, slot_ - 4));
        }
        p.drawText(QRectF(Area.left(), Area.bottom() + 42, Area.width(), 18), Qt::AlignCenter,
                   QStringLiteral("sample runs: name, run number and counting time"));
    }

    // The legend under the axis; the baseline of its last row.
    double legend(QPainter &p, const QFontMetricsF &metrics) const
    {
        Legend legend(p, metrics, Area.left(), Area.right(), Area.bottom() + 84, Legend::Style{4, 8, 22});
        legend.key(QPen(RunColour, 1.5), true, QStringLiteral("run, rate ± 1σ"), Ink);
        if (haveBackground_) {
            if (anyDetected_)
                legend.key(QPen(DetectedColour, 1.5), true, QStringLiteral("detected"), Ink);
            // Level and sigma are both rounded to the decimals chosen from sigma, so the two
            // numbers agree in precision.
            const int decimals = decimalsFor(backgroundSigma_);
            legend.key(QPen(BackgroundColour, 2, Qt::DashLine), false,
                       QStringLiteral("background %1 ± %2 ipm (band: ± 1σ)")
                           .arg(roundedTo(backgroundLevel_, decimals), roundedTo(backgroundSigma_, decimals)),
                       Ink);
            legend.key(QPen(CriticalColour, 1.5, Qt::DotLine), false,
                       QStringLiteral("background + L_C (critical level)"), Ink);
            legend.key(QPen(LimitColour, 1.5, Qt::DotLine), false,
                       QStringLiteral("background + L_D (detection limit)"), Ink);
        }
        return legend.y();
    }

    // Each series' test of the Poisson scatter, a line each.
    void seriesTests(QPainter &p, const QFontMetricsF &metrics, double ly) const
    {
        for (const SeriesReport &s : series_) {
            const Dispersion &d = s.dispersion;
            // The label is put in before the rest is appended, so a percent sign in it is not
            // taken for a placeholder of the later arg() calls.
            QString text = s.label.isEmpty() ? QStringLiteral("all runs")
                                             : QStringLiteral("\u201c%1\u201d").arg(pictureText(s.label));
            text += QStringLiteral(": %1 runs, ").arg(d.runs);
            // Both values are optional and are dereferenced below, so both must be there;
            // otherwise the line says that there was no test.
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
    }

    const QList<SeriesReport> &series_;
    QList<const RunReport *> shown_;
    double backgroundLevel_ = 0, backgroundSigma_ = 0;
    bool haveBackground_ = false;
    bool anyDetected_ = false;
    double low_ = 0, high_ = 1, step_ = 1, slot_ = 1;
};

} // namespace

bool writeSessionPlot(const QString &path, const QString &rawTitle, const QList<RunReport> &runs,
                      const QList<SeriesReport> &series, const std::optional<Background> &background, QString &error)
{
    const QString title = pictureText(rawTitle);
    // Built before the file is opened, because the generator needs the final height before
    // painting begins.
    SessionPicture picture(runs, series, background);
    const double height = picture.height();

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(QSize(int(Width), int(height)));
    svg.setViewBox(QRectF(0, 0, Width, height));
    // Escaped for the title element of the SVG's XML; the picture itself draws the unescaped text.
    svg.setTitle(title.toHtmlEscaped());
    svg.setDescription(QStringLiteral("Count rates of a Geiger counter session, pulses per minute"));
    QPainter p(&svg);
    picture.draw(p, title);
    // Ending the painter makes the generator write out the document. It has to happen before the
    // flush below, or the check would miss errors of that writing, such as a full disk.
    p.end();

    if (!file.flush() || file.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
