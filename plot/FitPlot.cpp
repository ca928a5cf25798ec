#include "plot/FitPlot.h"

#include "experiment/Experiment.h"
#include "experiment/Figures.h"
#include "plot/Drawing.h"
#include "statistics/Statistics.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Width = 860;
constexpr double PanelHeight = 560; // one fit: data, pulls, legend
constexpr double Left = 90;
constexpr double Right = 830;

const QColor Ink(0x20, 0x20, 0x20);
const QColor Grid(0xdd, 0xdd, 0xdd);
const QColor DataColour(0x1f, 0x5f, 0xa8);
const QColor CurveColour(0xc0, 0x30, 0x20);
const QColor GaussColour(0x2e, 0x7d, 0x32);

// The count's exact 68 % interval (Garwood): a zero count still has an upper bar.
constexpr double OneSigma = 0.682689492137;

// A frame with its scales: data coordinates to the picture's.
struct Frame {
    QRectF area;
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    double stepX = 1, stepY = 1;

    void fit(double xl, double xh, double yl, double yh, bool fromZero)
    {
        if (!(xh > xl)) {
            xl -= 0.5;
            xh += 0.5;
        }
        if (!(yh > yl)) {
            yl -= 0.5;
            yh += 0.5;
        }
        const double padX = (xh - xl) * 0.04, padY = (yh - yl) * 0.08;
        stepX = tickStep(xh - xl + 2 * padX);
        stepY = tickStep(yh - yl + 2 * padY);
        x0 = xl - padX;
        x1 = xh + padX;
        y0 = fromZero ? std::min(0.0, yl) : std::floor((yl - padY) / stepY) * stepY;
        y1 = std::ceil((yh + padY) / stepY) * stepY;
        if (fromZero && yl >= 0)
            y0 = 0;
    }
    double x(double v) const { return area.left() + (v - x0) / (x1 - x0) * area.width(); }
    double y(double v) const { return area.bottom() - (std::clamp(v, y0, y1) - y0) / (y1 - y0) * area.height(); }
    QPointF at(double vx, double vy) const { return {x(vx), y(vy)}; }
};

void axes(QPainter &p, const Frame &f, const QString &xTitle, const QString &yTitle, bool xTicks)
{
    p.setPen(Ink);
    for (double v = f.y0; v <= f.y1 + f.stepY / 2; v += f.stepY) {
        p.setPen(QPen(Grid, 1));
        p.drawLine(QPointF(f.area.left(), f.y(v)), QPointF(f.area.right(), f.y(v)));
        p.setPen(Ink);
        p.drawText(QRectF(0, f.y(v) - 8, f.area.left() - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                   tickText(v, f.stepY));
    }
    for (double v = std::ceil(f.x0 / f.stepX - 1e-9) * f.stepX; v <= f.x1 + f.stepX * 1e-9; v += f.stepX) {
        p.setPen(QPen(Grid, 1));
        p.drawLine(QPointF(f.x(v), f.area.top()), QPointF(f.x(v), f.area.bottom()));
        if (xTicks) {
            p.setPen(Ink);
            p.drawText(QRectF(f.x(v) - 40, f.area.bottom() + 4, 80, 16), Qt::AlignCenter, tickText(v, f.stepX));
        }
    }
    p.setPen(QPen(Ink, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(f.area);
    if (!xTitle.isEmpty())
        p.drawText(QRectF(f.area.left(), f.area.bottom() + 20, f.area.width(), 18), Qt::AlignCenter, xTitle);
    p.save();
    p.translate(20, f.area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-f.area.height() / 2, -10, f.area.height(), 20), Qt::AlignCenter, yTitle);
    p.restore();
}

// A point with its asymmetric error bar.
void point(QPainter &p, const Frame &f, double x, double y, double low, double high, const QColor &colour)
{
    p.setPen(QPen(colour, 1.3));
    p.drawLine(f.at(x, low), f.at(x, high));
    p.drawLine(QPointF(f.x(x) - 3, f.y(high)), QPointF(f.x(x) + 3, f.y(high)));
    p.drawLine(QPointF(f.x(x) - 3, f.y(low)), QPointF(f.x(x) + 3, f.y(low)));
    p.setBrush(colour);
    p.drawEllipse(f.at(x, y), 3, 3);
}

// The curve from `from` to `to` (the data's range: a model says nothing beyond it).
void curve(QPainter &p, const Frame &f, const std::function<double(double)> &y, double from, double to,
           const QPen &pen)
{
    QPainterPath path;
    constexpr int Steps = 400;
    for (int i = 0; i <= Steps; ++i) {
        const double x = from + (to - from) * i / Steps;
        const double v = y(x);
        if (!std::isfinite(v))
            continue;
        if (path.elementCount() == 0)
            path.moveTo(f.at(x, v));
        else
            path.lineTo(f.at(x, v));
    }
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

struct Datum {
    double x = 0, y = 0, low = 0, high = 0; // a rate (or a frequency) and its 68 % bar
    double pull = 0;                        // (n − μ)/√μ
};

// The legend's lines under the pulls: the result, then the method.
QStringList legendLines(const FitReport &r)
{
    QStringList figures;
    for (const QList<FitFigure> *list : {&r.parameters, &r.derived})
        for (const FitFigure &f : *list)
            figures << QStringLiteral("%1 = %2%3").arg(f.name, plusMinus(f.value, f.sigma),
                                                       f.unit.isEmpty() ? QString() : u' ' + f.unit);
    QStringList lines;
    lines << QStringLiteral("fit %1: %2").arg(r.model, r.subject);
    QString line;
    for (const QString &f : figures) {
        if (line.size() + f.size() > 100) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(";  ")) + f;
    }
    if (!line.isEmpty())
        lines << line;
    if (r.chi2)
        lines << QStringLiteral("%1/ndf = %2/%3, p = %4")
                     .arg(r.histogram ? QStringLiteral("χ²") : QStringLiteral("χ²_λ"))
                     .arg(*r.chi2, 0, 'f', 1)
                     .arg(r.ndf)
                     .arg(r.pValue, 0, 'g', 3);
    lines << (r.histogram ? QStringLiteral("method: χ² goodness of fit to Poisson(mean), classes merged to expect ≥ 5; "
                                           "bars: Garwood 68 % intervals")
                          : QStringLiteral("method: Poisson maximum likelihood (Baker–Cousins χ²_λ), σ from the inverse "
                                           "Hessian; bars: Garwood 68 % intervals"));
    return lines;
}

// What a panel shows: the points with their bars and pulls, the fitted curve
// (and for the histogram the Gaussian), the y axis' title.
struct PanelData {
    std::vector<Datum> data;
    std::function<double(double)> fitted, gauss;
    QString yTitle;
};

// Frequencies of each count, the Poisson law and the Gaussian of the same mean.
PanelData histogramData(const FitReport &r)
{
    PanelData d;
    const auto &g = *r.histogram;
    std::int64_t top = 0;
    for (const std::int64_t c : r.intervalCounts)
        top = std::max(top, c);
    std::vector<double> frequency(size_t(top) + 1, 0.0);
    for (const std::int64_t c : r.intervalCounts)
        frequency[size_t(c)] += 1;
    const double n = g.intervals, mean = g.mean;
    for (size_t k = 0; k < frequency.size(); ++k) {
        const CountInterval bar = poissonInterval(std::int64_t(frequency[k]), OneSigma);
        const double expected = n * std::exp(double(k) * std::log(mean) - mean - std::lgamma(double(k) + 1));
        d.data.push_back({double(k), frequency[k], bar.lower, bar.upper,
                          expected > 0 ? (frequency[k] - expected) / std::sqrt(expected) : 0});
    }
    d.fitted = [n, mean](double k) {
        const double r = std::round(k);
        return r < 0 ? 0.0 : n * std::exp(r * std::log(mean) - mean - std::lgamma(r + 1));
    };
    d.gauss = [n, mean](double k) {
        return n * std::exp(-(k - mean) * (k - mean) / (2 * mean)) / std::sqrt(2 * std::numbers::pi * mean);
    };
    d.yTitle = QStringLiteral("intervals");
    return d;
}

// The counts as rates with their bars and pulls, and the model's rate.
PanelData fitData(const FitReport &r)
{
    PanelData d;
    const fit::Problem &problem = *r.problem;
    const std::vector<double> &theta = r.result->value;
    const bool decay = r.model == QLatin1String("decay");
    for (const fit::Observation &o : problem.data) {
        if (o.background)
            continue;
        const double t = o.minutes();
        const CountInterval bar = poissonInterval(std::int64_t(std::llround(o.count)), OneSigma);
        const double mu = problem.expected(o, theta);
        d.data.push_back({decay ? 0.5 * (o.begin + o.end) : o.x, o.count / t, bar.lower / t, bar.upper / t,
                          (o.count - mu) / std::sqrt(mu)});
    }
    // The model's rate: the expectation over a short time at each point.
    d.fitted = [problem, theta, decay](double x) {
        constexpr double Short = 1e-6;
        const fit::Observation o{0, decay ? x : 0, decay ? x + Short : Short, decay ? 0 : x, false};
        return problem.expected(o, theta) / Short;
    };
    d.yTitle = QStringLiteral("rate, pulses per minute");
    return d;
}

// The two frames' scales from the data, and the span the curve is drawn over.
struct Scales {
    Frame main, pulls;
    double curveFrom = 0, curveTo = 1;
};

Scales scalesFor(const FitReport &r, const PanelData &d, double top)
{
    Scales s;
    s.main.area = QRectF(Left, top + 40, Right - Left, 270);
    s.pulls.area = QRectF(Left, top + 320, Right - Left, 90);
    double xl = INFINITY, xh = -INFINITY, yl = INFINITY, yh = -INFINITY, pullMax = 3;
    for (const Datum &datum : d.data) {
        xl = std::min(xl, datum.x);
        xh = std::max(xh, datum.x);
        yl = std::min(yl, datum.low);
        yh = std::max(yh, datum.high);
        pullMax = std::max(pullMax, std::abs(datum.pull));
    }
    if (d.data.empty()) {
        xl = yl = 0;
        xh = yh = 1;
    }
    // The curve over the data's range; a decay's from the run's start to its end.
    s.curveFrom = xl;
    s.curveTo = xh;
    if (r.problem && r.model == QLatin1String("decay"))
        for (const fit::Observation &o : r.problem->data)
            if (!o.background) {
                s.curveFrom = std::min(s.curveFrom, o.begin);
                s.curveTo = std::max(s.curveTo, o.end);
            }
    if (d.fitted) // where the curve rises above the data (the start of a decay)
        for (int i = 0; i <= 50; ++i)
            if (const double v = d.fitted(s.curveFrom + (s.curveTo - s.curveFrom) * i / 50); std::isfinite(v))
                yh = std::max(yh, v);
    if (!r.histogram) {
        xl = std::min(xl, s.curveFrom);
        xh = std::max(xh, s.curveTo);
    }
    s.main.fit(xl, xh, yl, yh, true);
    s.pulls.x0 = s.main.x0;
    s.pulls.x1 = s.main.x1;
    s.pulls.stepX = s.main.stepX;
    const double pullRange = std::ceil(pullMax);
    s.pulls.y0 = -pullRange;
    s.pulls.y1 = pullRange;
    s.pulls.stepY = pullRange > 4 ? std::ceil(pullRange / 2) : 1;
    return s;
}

// The data, the histogram's bars, the Gaussian and the fitted curve.
void drawMain(QPainter &p, const FitReport &r, const PanelData &d, const Scales &s)
{
    const Frame &main = s.main;
    p.save();
    p.setClipRect(main.area);
    if (r.histogram) {
        for (const Datum &datum : d.data) {
            p.setPen(QPen(DataColour.lighter(160), 1));
            p.setBrush(DataColour.lighter(185));
            p.drawRect(QRectF(main.at(datum.x - 0.4, datum.y), main.at(datum.x + 0.4, 0)));
        }
        curve(p, main, d.gauss, main.x0, main.x1, QPen(GaussColour, 1.5, Qt::DashLine));
    }
    if (d.fitted)
        curve(p, main, d.fitted, r.histogram ? main.x0 : s.curveFrom, r.histogram ? main.x1 : s.curveTo,
              QPen(CurveColour, 1.8));
    for (const Datum &datum : d.data)
        point(p, main, datum.x, datum.y, datum.low, datum.high, DataColour);
    p.restore();
}

// The pulls, with the zero line and ±2.
void drawPulls(QPainter &p, const PanelData &d, const Frame &pulls)
{
    p.save();
    p.setClipRect(pulls.area);
    p.setPen(QPen(Ink, 1));
    p.drawLine(pulls.at(pulls.x0, 0), pulls.at(pulls.x1, 0));
    p.setPen(QPen(Grid.darker(130), 1, Qt::DashLine));
    for (const double level : {-2.0, 2.0})
        p.drawLine(pulls.at(pulls.x0, level), pulls.at(pulls.x1, level));
    for (const Datum &datum : d.data) {
        p.setPen(QPen(DataColour, 1.3));
        p.drawLine(pulls.at(datum.x, 0), pulls.at(datum.x, datum.pull));
        p.setBrush(DataColour);
        p.drawEllipse(pulls.at(datum.x, datum.pull), 2.5, 2.5);
    }
    p.restore();
}

// The legend: the keys, then the result and the method.
void drawLegend(QPainter &p, const FitReport &r, const QFontMetricsF &metrics, double top)
{
    Legend legend(p, metrics, Left, Right, top, Legend::Style{3, 7, 20});
    if (r.histogram) {
        legend.key(QPen(DataColour, 1.3), true, QStringLiteral("intervals with k pulses, 68 % bar"), Ink);
        legend.key(QPen(CurveColour, 1.8), false, QStringLiteral("Poisson, mean %1").arg(r.histogram->mean, 0, 'f', 2),
                   Ink);
        legend.key(QPen(GaussColour, 1.5, Qt::DashLine), false, QStringLiteral("Gaussian, variance = mean"), Ink);
    } else {
        legend.key(QPen(DataColour, 1.3), true, QStringLiteral("counts as rates, 68 % bar"), Ink);
        legend.key(QPen(CurveColour, 1.8), false, QStringLiteral("fitted model"), Ink);
    }
    double ly = legend.y() + 20;
    p.setPen(Ink);
    for (const QString &line : legendLines(r)) {
        p.drawText(QPointF(Left, ly), metrics.elidedText(pictureText(line), Qt::ElideRight, Right - Left));
        ly += 17;
    }
}

void drawReport(QPainter &p, const FitReport &r, double top, const QFontMetricsF &metrics)
{
    PanelData d;
    if (r.histogram)
        d = histogramData(r);
    else if (r.problem && r.result)
        d = fitData(r);
    const Scales s = scalesFor(r, d, top);

    QFont bold = p.font();
    bold.setBold(true);
    p.save();
    p.setFont(bold);
    p.setPen(Ink);
    p.drawText(QRectF(Left, top + 10, Right - Left, 22), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(pictureText(QStringLiteral("%1 — %2").arg(r.model, r.subject)), Qt::ElideRight,
                                  Right - Left));
    p.restore();

    axes(p, s.main, QString(), d.yTitle, false);
    axes(p, s.pulls, pictureText(r.xTitle), QStringLiteral("pull"), true);
    drawMain(p, r, d, s);
    drawPulls(p, d, s.pulls);
    drawLegend(p, r, metrics, s.pulls.area.bottom() + 56);
}

} // namespace

bool writeFitPlot(const QString &path, const QList<FitReport> &reports, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const double height = PanelHeight * std::max<qsizetype>(1, reports.size());
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(QSize(int(Width), int(height)));
    svg.setViewBox(QRectF(0, 0, Width, height));
    svg.setTitle(reports.isEmpty() ? QStringLiteral("fit") : QStringLiteral("fit %1").arg(reports.first().model));
    svg.setDescription(QStringLiteral("Counts of a Geiger counter with the fitted model and the pulls"));

    QPainter p(&svg);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, Width, height), Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    for (qsizetype i = 0; i < reports.size(); ++i)
        drawReport(p, reports[i], PanelHeight * double(i), metrics);
    p.end();

    if (!file.flush() || file.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
