/*
 * Draws fit reports into one picture, a panel below the other: the counts with error bars and the
 * fitted curve, the pulls under them, then a legend with the result and the method. For each
 * report drawReport first reduces it to a PanelData (from a histogram or from a fitted problem),
 * then scalesFor derives both frames from that data, and only then do the drawing functions run,
 * since they map through the finished frames. Optional parts travel as empty functions, empty
 * optionals or NaN in PanelData, and the drawing functions leave out what is not set. writeFitPlot
 * stacks the panels and leaves the file to writePicture.
 */
#include "plot/FitPlot.h"

#include "experiment/Experiment.h"
#include "experiment/Figures.h"
#include "plot/Drawing.h"
#include "statistics/Statistics.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

namespace {

constexpr double Width = 860;
constexpr double PanelHeight = 640; // one fit: data, pulls, legend
constexpr double Left = 90;
constexpr double Right = 830;

const QColor Ink(0x20, 0x20, 0x20);
const QColor Grid(0xdd, 0xdd, 0xdd);
const QColor DataColour(0x1f, 0x5f, 0xa8);
const QColor CurveColour(0xc0, 0x30, 0x20);
const QColor GaussColour(0x2e, 0x7d, 0x32);
const QColor BandColour(0xc0, 0x30, 0x20, 0x40);       // the fit's 68 % confidence band
const QColor BackgroundFill(0x80, 0x80, 0x80, 0x40);   // the measured background ±1σ
const QColor BackgroundLine(0x60, 0x60, 0x60);         // the fitted B

// The count's exact 68 % interval (Garwood): a zero count still has an upper bar.
constexpr double OneSigma = 0.682689492137;

// A frame with its scales: data coordinates to the picture's.
struct Frame {
    QRectF area;
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    double stepX = 1, stepY = 1;
    bool log = false; // y on a logarithmic scale, from one power of ten to another

    // The y scale over whole decades from the lowest positive value to the highest.
    void fitLog(double xl, double xh, double yl, double yh)
    {
        // Called for the x scale and its step; the y limits it sets are replaced below by whole
        // decades.
        fit(xl, xh, yl, yh, true);
        log = true;
        // The negated comparisons also catch NaN. An infinite yl is an ordinary input: scalesFor
        // passes it when no value is positive, and the axis then starts from a hundredth of yh.
        if (!(yh > 0) || !std::isfinite(yh))
            yh = 1;
        if (!(yl > 0) || !std::isfinite(yl))
            yl = yh / 100;
        if (!(yh > yl))
            yh = yl * 10;
        // Values from 3 to 450 give an axis from 1 to 1000. Both ends stay positive, which the
        // logarithms in y() and yTicks() rely on.
        y0 = std::pow(10.0, std::floor(std::log10(yl)));
        y1 = std::pow(10.0, std::ceil(std::log10(yh)));
        if (y1 <= y0)
            y1 = y0 * 10;
    }
    // The y axis' marks: 1, 2, 5 of each decade (only 1 over many), or the steps.
    std::vector<double> yTicks() const
    {
        std::vector<double> ticks;
        if (!log) {
            // The half step of slack keeps the top mark although repeated adding of stepY may land
            // slightly above y1.
            for (double v = y0; v <= y1 + stepY / 2; v += stepY)
                ticks.push_back(v);
            return ticks;
        }
        // A logarithmic axis spans whole decades, so 3.5 separates three from four: 1 to 1000 is
        // marked 1, 2, 5, 10 and so on, 1 to 10000 only at the powers of ten. The factor 1.0001
        // below absorbs rounding at the top mark.
        const bool many = std::log10(y1 / y0) > 3.5;
        for (double decade = y0; decade <= y1 * 1.0001; decade *= 10)
            for (const double m : many ? std::vector<double>{1} : std::vector<double>{1, 2, 5})
                if (decade * m <= y1 * 1.0001)
                    ticks.push_back(decade * m);
        return ticks;
    }

    void fit(double xl, double xh, double yl, double yh, bool fromZero)
    {
        // A single point, or equal values, has no width to divide by, so the range is opened by
        // one unit: 5 to 5 becomes 4.5 to 5.5.
        if (!(xh > xl)) {
            xl -= 0.5;
            xh += 0.5;
        }
        if (!(yh > yl)) {
            yl -= 0.5;
            yh += 0.5;
        }
        // With y from 0 to 43 and fromZero, padY is 3.44, the padded span 49.88 gives a step of
        // 10, and the top is 46.44 rounded up to 50. The y axis thus ends on a mark, while x keeps
        // its bare 4 % margin.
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
    double y(double v) const
    {
        // Values outside the axis are held at its edge. On the logarithmic scale this is also what
        // makes a zero rate or a lower bar that ends at 0 drawable: it lands on the bottom line
        // instead of at minus infinity.
        if (log)
            return area.bottom()
                   - std::log10(std::clamp(v, y0, y1) / y0) / std::log10(y1 / y0) * area.height();
        return area.bottom() - (std::clamp(v, y0, y1) - y0) / (y1 - y0) * area.height();
    }
    QPointF at(double vx, double vy) const { return {x(vx), y(vy)}; }
};

void axes(QPainter &p, const Frame &f, const QString &xTitle, const QString &yTitle, bool xTicks)
{
    p.setPen(Ink);
    for (const double v : f.yTicks()) {
        p.setPen(QPen(Grid, 1));
        p.drawLine(QPointF(f.area.left(), f.y(v)), QPointF(f.area.right(), f.y(v)));
        p.setPen(Ink);
        // On a logarithmic axis each mark serves as its own step, capped at 1: 0.2 gets one
        // decimal, 50 gets none.
        p.drawText(QRectF(0, f.y(v) - 8, f.area.left() - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                   tickText(v, f.log ? std::min(v, 1.0) : f.stepY));
    }
    // Starts at the first multiple of the step inside the frame: from x0 = -2 with a step of 10
    // the first mark is 0. The 1e-9 keeps a mark that rounding pushed just past either edge.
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
    // The origin moves to the middle of the axis before the turn, so in the rotated system the
    // text's width runs along the frame's height and the title is centred on it.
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
        // A value that is not finite is left out, and the next finite one is joined to the last by
        // a straight line. The path starts at the first finite value, wherever that is.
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

// One drawn point. The pull compares the count n with the expected count μ, not the rates, because
// only counts have the Poisson variance μ.
struct Datum {
    double x = 0, y = 0, low = 0, high = 0; // a rate (or a frequency) and its 68 % bar
    double pull = 0;                        // (n − μ)/√μ
};

// The legend's lines under the pulls: the result, then the method.
QStringList legendLines(const FitReport &r)
{
    QStringList figures;
    // The figures are listed only for a meaningful fit; otherwise the warnings follow as the
    // reasons why there is no result.
    if (r.meaningful)
        for (const QList<FitFigure> *list : {&r.parameters, &r.derived})
            for (const FitFigure &f : *list)
                figures << QStringLiteral("%1 = %2").arg(f.name, figureText(f));
    QStringList lines;
    lines << QStringLiteral("fit %1: %2").arg(r.model, r.subject);
    if (!r.meaningful) {
        lines << QStringLiteral("no meaningful result:");
        for (const QString &warning : r.warnings)
            lines << QStringLiteral("  ") + warning;
    } else
        for (const QString &warning : r.warnings)
            lines << QStringLiteral("warning: ") + warning;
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
    if (r.chi2 && r.meaningful)
        lines << QStringLiteral("%1/ndf = %2/%3, %4 (%5)")
                     .arg(r.histogram ? QStringLiteral("χ²") : QStringLiteral("χ²_λ"))
                     .arg(*r.chi2, 0, 'f', 1)
                     .arg(r.ndf)
                     .arg(r.pValue == 0 ? QStringLiteral("p < 1e-300") : QStringLiteral("p = %1").arg(r.pValue, 0, 'g', 3),
                          r.pMethod == QLatin1String("chi2")
                              ? QStringLiteral("χ² distribution")
                              : QStringLiteral("parametric bootstrap, %1 sets, seed %2").arg(r.pSets).arg(r.pSeed));
    lines << (r.histogram ? QStringLiteral("method: χ² goodness of fit to Poisson(mean), classes merged to expect ≥ 5; "
                                           "bars: Garwood 68 % intervals")
                          : QStringLiteral("method: Poisson maximum likelihood (Baker–Cousins χ²_λ), σ from the inverse "
                                           "Hessian"));
    if (!r.histogram)
        lines << QStringLiteral("band: 68 %, the covariance by the delta method; bars: Garwood 68 % intervals");
    return lines;
}

// What a panel shows: the points with their bars and pulls, the fitted curve
// (and for the histogram the Gaussian), the y axis' title.
struct PanelData {
    std::vector<Datum> data;
    std::function<double(double)> fitted, gauss;
    std::function<double(double)> fittedSigma; // the fitted rate's σ from the covariance
    double fittedB = std::numeric_limits<double>::quiet_NaN();
    std::optional<std::pair<double, double>> measuredBackground; // the rate ± σ of a background run
    QString yTitle;
};

// Frequencies of each count, the Poisson law and the Gaussian of the same mean.
PanelData histogramData(const FitReport &r)
{
    // Needs r.histogram to be set, and counts that are not negative, since they serve as indices.
    // Counts of 0, 2, 2 give the frequencies 1, 0, 2: a count that never occurred still gets its
    // point, with an upper bar.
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
        // The Poisson term is formed from logarithms because the power and the factorial would
        // overflow for large counts. With n = 3 and mean 4/3, k = 2 expects 0.70 intervals; two
        // seen give a pull of 1.55.
        const double expected = n * std::exp(double(k) * std::log(mean) - mean - std::lgamma(double(k) + 1));
        // Far from the mean the expectation can underflow to 0; the pull is then set to 0 rather
        // than divided by it.
        d.data.push_back({double(k), frequency[k], bar.lower, bar.upper,
                          expected > 0 ? (frequency[k] - expected) / std::sqrt(expected) : 0});
    }
    // The law exists only at whole counts, so rounding k draws it as a staircase, level from k -
    // 0.5 to k + 0.5. Below zero there are no counts, and lgamma is not asked.
    d.fitted = [n, mean](double k) {
        const double r = std::round(k);
        return r < 0 ? 0.0 : n * std::exp(r * std::log(mean) - mean - std::lgamma(r + 1));
    };
    // The density times n can be compared with the frequencies directly because each class is one
    // count wide.
    d.gauss = [n, mean](double k) {
        return n * std::exp(-(k - mean) * (k - mean) / (2 * mean)) / std::sqrt(2 * std::numbers::pi * mean);
    };
    d.yTitle = QStringLiteral("intervals");
    return d;
}

bool isDecay(const FitReport &r)
{
    return r.model == QLatin1String("decay") || r.model == QLatin1String("double-decay");
}

// The counts as rates with their bars and pulls, and the model's rate.
PanelData fitData(const FitReport &r)
{
    // Needs both r.problem and r.result, which drawReport checks before it calls.
    PanelData d;
    const fit::Problem &problem = *r.problem;
    const std::vector<double> &theta = r.result->value;
    const bool decay = isDecay(r);
    for (const fit::Observation &o : problem.data) {
        // Counts of the background run take no point here; what was measured of it appears as a
        // band further down.
        if (o.background)
            continue;
        const double t = o.minutes();
        // The interval belongs to the count and is scaled to a rate afterwards. 16 pulses in 4
        // minutes are drawn at 4 per minute; if the model expects 20, the pull is (16 - 20)/√20 =
        // -0.89.
        const CountInterval bar = poissonInterval(std::int64_t(std::llround(o.count)), OneSigma);
        const double mu = problem.expected(o, theta);
        // A decay's point sits at the middle of its counting interval, any other at its own x.
        d.data.push_back({decay ? 0.5 * (o.begin + o.end) : o.x, o.count / t, bar.lower / t, bar.upper / t,
                          (o.count - mu) / std::sqrt(mu)});
    }
    // The model's rate: the expectation over a short time at each point.
    constexpr double Short = 1e-6;
    // For a decay, x is the time at which the short interval begins; for other models the interval
    // begins at 0 and x is passed on as the observation's x.
    const auto at = [decay](double x) {
        return fit::Observation{0, decay ? x : 0, decay ? x + Short : Short, decay ? 0 : x, false};
    };
    // The captures are copies because the function leaves with PanelData and runs after this
    // function's locals, such as at, are gone.
    d.fitted = [problem, theta, at](double x) { return problem.expected(at(x), theta) / Short; };
    d.yTitle = QStringLiteral("rate, pulses per minute");
    // Without a meaningful result there is no σ, no fitted B and no background band. fitted stays
    // set, so it still counts for the y scale, but drawMain does not draw it.
    if (!r.meaningful)
        return d;
    // Its σ by the delta method: σ² = gᵀ C g with g the rate's gradient by the
    // parameters (Cowan, Statistical Data Analysis, ch. 1.6), from the model's
    // derivatives or central differences on the parameters' own scale.
    const auto covariance = r.result->covariance;
    const auto sigma = r.result->sigma;
    d.fittedSigma = [problem, theta, at, covariance, sigma](double x) {
        const size_t n = theta.size();
        std::vector<double> g(n, 0.0);
        const fit::Observation o = at(x);
        if (problem.withGradient) {
            problem.withGradient(o, theta, g.data());
        } else {
            for (size_t j = 0; j < n; ++j) {
                // The step follows the larger of the parameter and its σ, so a parameter at 0
                // still gets a usable one: 50 ± 2 is moved by 0.005, 0 ± 0.5 by 0.00005. Where
                // both are 0, the step is 1e-10.
                const double h = 1e-4 * std::max(std::abs(theta[j]), sigma[j] > 0 ? sigma[j] : 1e-6);
                std::vector<double> up = theta, down = theta;
                up[j] += h;
                down[j] -= h;
                g[j] = (problem.expected(o, up) - problem.expected(o, down)) / (2 * h);
            }
        }
        // The sum runs over all pairs, so correlations between the parameters widen or narrow the
        // band.
        double variance = 0;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                variance += g[i] * covariance[i][j] * g[j];
        // Rounding can leave a tiny negative variance, which the square root must not see. The
        // gradient is that of the expected count over Short, so σ is divided by Short once, like
        // the rate itself.
        return std::sqrt(std::max(0.0, variance)) / Short;
    };
    // A negative index means the model has no B; fittedB then stays NaN, which keeps it out of the
    // scale, the drawing and the legend.
    if (const int b = r.result->index("B"); b >= 0)
        d.fittedB = theta[size_t(b)];
    // 400 pulses in 100 minutes give 4 ± 0.2 per minute.
    if (r.background && r.background->minutes > 0)
        d.measuredBackground = std::pair{double(r.background->count) / r.background->minutes,
                                         std::sqrt(double(r.background->count)) / r.background->minutes};
    return d;
}

// The two frames' scales from the data, and the span the curve is drawn over.
struct Scales {
    Frame main, pulls;
    double curveFrom = 0, curveTo = 1;
};

// Derives both frames for a panel whose upper edge is at top. It must run before anything is
// drawn, and it looks at the curve as well as the points, so that neither is cut off at the top.
Scales scalesFor(const FitReport &r, const PanelData &d, double top, bool logY)
{
    Scales s;
    s.main.area = QRectF(Left, top + 40, Right - Left, 270);
    s.pulls.area = QRectF(Left, top + 320, Right - Left, 90);
    // The infinities let the first point set the limits; pullMax starts at 3 so that the pull axis
    // reaches at least ±3 and the lines at ±2 stay inside it.
    double xl = INFINITY, xh = -INFINITY, yl = INFINITY, yh = -INFINITY, pullMax = 3;
    double lowestPositive = INFINITY; // for a logarithmic axis
    for (const Datum &datum : d.data) {
        xl = std::min(xl, datum.x);
        xh = std::max(xh, datum.x);
        yl = std::min(yl, datum.low);
        // The lower bar counts if it is positive, else the point itself; a zero count offers
        // neither and leaves the value as it is.
        lowestPositive = std::min(lowestPositive, datum.low > 0 ? datum.low : datum.y > 0 ? datum.y : INFINITY);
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
    if (r.problem && isDecay(r))
        for (const fit::Observation &o : r.problem->data)
            if (!o.background) {
                s.curveFrom = std::min(s.curveFrom, o.begin);
                s.curveTo = std::max(s.curveTo, o.end);
            }
    if (d.fitted) // where the curve rises above the data (the start of a decay)
        for (int i = 0; i <= 50; ++i)
            if (const double v = d.fitted(s.curveFrom + (s.curveTo - s.curveFrom) * i / 50); std::isfinite(v))
                yh = std::max(yh, v);
    // The x axis must hold the whole curve, which for a decay begins and ends outside the points
    // at the interval middles.
    if (!r.histogram) {
        xl = std::min(xl, s.curveFrom);
        xh = std::max(xh, s.curveTo);
    }
    // The band's lower edge can be 0, as with a single background pulse (1 - 1); fitLog then
    // replaces it.
    if (d.measuredBackground) // the background band in view
        lowestPositive = std::min(lowestPositive, d.measuredBackground->first - d.measuredBackground->second);
    if (d.fittedB > 0)
        lowestPositive = std::min(lowestPositive, d.fittedB);
    // A histogram keeps the linear axis even when a logarithmic one is asked for.
    if (logY && !r.histogram)
        s.main.fitLog(xl, xh, lowestPositive, yh);
    else
        s.main.fit(xl, xh, yl, yh, true);
    // The pulls copy the x scale instead of fitting their own, so each pull stands exactly under
    // its point.
    s.pulls.x0 = s.main.x0;
    s.pulls.x1 = s.main.x1;
    s.pulls.stepX = s.main.stepX;
    // A largest pull of 5.2 gives an axis from -6 to 6 with marks every 3; up to ±4 the marks are
    // 1 apart.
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
    // Painted from back to front: background, band, curve, and the points last so that nothing
    // covers them. The clip is undone by the restore at the end.
    p.save();
    p.setClipRect(main.area);
    if (r.histogram) {
        for (const Datum &datum : d.data) {
            p.setPen(QPen(DataColour.lighter(160), 1));
            p.setBrush(DataColour.lighter(185));
            // Each bar is 0.8 of a count wide, which leaves a gap between neighbours.
            p.drawRect(QRectF(main.at(datum.x - 0.4, datum.y), main.at(datum.x + 0.4, 0)));
        }
        curve(p, main, d.gauss, main.x0, main.x1, QPen(GaussColour, 1.5, Qt::DashLine));
    }
    if (d.measuredBackground) {
        const auto [rate, sigma] = *d.measuredBackground;
        p.setPen(Qt::NoPen);
        p.setBrush(BackgroundFill);
        p.drawRect(QRectF(main.at(main.x0, rate + sigma), main.at(main.x1, rate - sigma)));
    }
    if (std::isfinite(d.fittedB)) {
        p.setPen(QPen(BackgroundLine, 1.2, Qt::DashDotLine));
        p.drawLine(main.at(main.x0, d.fittedB), main.at(main.x1, d.fittedB));
    }
    if (d.fitted && d.fittedSigma) {
        // The 68 % band: the curve ± its σ, one polygon out along the top and back along the bottom.
        constexpr int Steps = 200;
        QPolygonF band;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i <= Steps; ++i) {
                // The second pass counts back from the right end, so the outline closes without
                // crossing itself.
                const int k = pass == 0 ? i : Steps - i;
                const double x = s.curveFrom + (s.curveTo - s.curveFrom) * k / Steps;
                const double v = d.fitted(x), e = d.fittedSigma(x);
                if (std::isfinite(v) && std::isfinite(e))
                    band << main.at(x, pass == 0 ? v + e : v - e);
            }
        p.setPen(Qt::NoPen);
        p.setBrush(BandColour);
        p.drawPolygon(band);
    }
    // The histogram's law spans the whole frame; a fitted rate is drawn only over the run's or the
    // data's range, and not at all without a meaningful result.
    if (d.fitted && (r.meaningful || r.histogram))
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
void drawLegend(QPainter &p, const FitReport &r, const PanelData &d, const QFontMetricsF &metrics, double top)
{
    // The style is a marker radius of 3, half a bar of 7 and rows 20 apart. The keys below repeat
    // the pens of drawMain and must change together with them.
    Legend legend(p, metrics, Left, Right, top, Legend::Style{3, 7, 20});
    if (r.histogram) {
        legend.key(QPen(DataColour, 1.3), true, QStringLiteral("intervals with k pulses, 68 % bar"), Ink);
        legend.key(QPen(CurveColour, 1.8), false, QStringLiteral("Poisson, mean %1").arg(r.histogram->mean, 0, 'f', 2),
                   Ink);
        legend.key(QPen(GaussColour, 1.5, Qt::DashLine), false, QStringLiteral("Gaussian, variance = mean"), Ink);
    } else {
        legend.key(QPen(DataColour, 1.3), true, QStringLiteral("counts as rates, 68 % bar"), Ink);
        if (r.meaningful) {
            legend.key(QPen(CurveColour, 1.8), false, QStringLiteral("fitted model"), Ink);
            legend.band(BandColour, QStringLiteral("its 68 % confidence band"), Ink);
        }
        if (d.measuredBackground)
            legend.band(BackgroundFill, QStringLiteral("measured background, 68 % band"), Ink);
        if (std::isfinite(d.fittedB))
            legend.key(QPen(BackgroundLine, 1.2, Qt::DashDotLine), false, QStringLiteral("fitted B"), Ink);
    }
    // Taken after the last key, so the text starts below however many rows the keys wrapped into.
    double ly = legend.y() + 20;
    p.setPen(Ink);
    for (const QString &line : legendLines(r)) {
        // Characters unfit for XML go before the line is measured, so the shortening works on the
        // text that is really drawn.
        p.drawText(QPointF(Left, ly), metrics.elidedText(pictureText(line), Qt::ElideRight, Right - Left));
        ly += 17;
    }
}

// The title: the model, what was fitted, the sample's label where the
// subject does not already name it, and the first run's day and counter
// where the record gives them.
QString titleOf(const FitReport &r, const FitPlotStyle &style)
{
    QString title = QStringLiteral("%1 — %2").arg(r.model, r.subject);
    if (!r.sampleLabel.isEmpty() && !r.subject.contains(r.sampleLabel))
        title += QStringLiteral(" — \"%1\"").arg(r.sampleLabel);
    // runCaptions is looked up by the first run only; a run without a caption adds nothing.
    if (!r.runs.isEmpty() && style.runCaptions.contains(r.runs.first()))
        title += QStringLiteral(" — ") + style.runCaptions.value(r.runs.first());
    return title;
}

void drawReport(QPainter &p, const FitReport &r, double top, const QFontMetricsF &metrics, const FitPlotStyle &style)
{
    // A report with neither a histogram nor a fitted problem leaves d empty; scalesFor then falls
    // back to 0 to 1 and the frames are drawn without points.
    PanelData d;
    if (r.histogram)
        d = histogramData(r);
    else if (r.problem && r.result)
        d = fitData(r);
    // Without a choice in the style, only the decay models get a logarithmic axis.
    const Scales s = scalesFor(r, d, top, style.logY.value_or(isDecay(r)));

    QFont bold = p.font();
    bold.setBold(true);
    p.save();
    p.setFont(bold);
    p.setPen(Ink);
    p.drawText(QRectF(Left, top + 10, Right - Left, 22), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(pictureText(titleOf(r, style)), Qt::ElideRight, Right - Left));
    p.restore();

    axes(p, s.main, QString(), d.yTitle, false);
    axes(p, s.pulls, pictureText(r.xTitle), QStringLiteral("pull"), true);
    drawMain(p, r, d, s);
    drawPulls(p, d, s.pulls);
    // The 56 clears the tick labels and the axis title, which end 38 below the frame. The legend
    // starts 466 into the panel, leaving 174 of its 640 for keys and text.
    drawLegend(p, r, d, metrics, s.pulls.area.bottom() + 56);
}

} // namespace

bool writeFitPlot(const QString &path, const QList<FitReport> &reports, const FitPlotStyle &style, QString &error)
{
    // A fit that could not be made has nothing to draw.
    QList<FitReport> drawn;
    for (const FitReport &r : reports)
        if (r.error.isEmpty())
            drawn << r;
    // At least one panel's height is kept, so that with no fit to draw the result is a blank
    // picture and not one without a size. Three fits make 1920.
    const double height = PanelHeight * std::max<qsizetype>(1, drawn.size());
    const QString title = drawn.isEmpty() ? QStringLiteral("fit") : QStringLiteral("fit %1").arg(drawn.first().model);
    return writePicture(
        path, QSizeF(Width, height), title,
        QStringLiteral("Counts of a Geiger counter with the fitted model and the pulls"),
        [&](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(12);
            p.setFont(font);
            // Made from the font the painter was just given, since the wrapping and shortening
            // measure text with these metrics.
            const QFontMetricsF metrics(font);
            for (qsizetype i = 0; i < drawn.size(); ++i)
                drawReport(p, drawn[i], PanelHeight * double(i), metrics, style);
        },
        error);
}
