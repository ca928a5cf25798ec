#include "graph/GraphContent.h"

#include "experiment/ExperimentTable.h"
#include "experiment/Figures.h"
#include "statistics/Statistics.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace graph {

namespace {

// The picture's own words: English, or the window's language where a program
// loads a translation for them (the lab does; geiger-measure does not).
QString words(const char *text)
{
    return QCoreApplication::translate("GraphContent", text);
}

constexpr double Inf = std::numeric_limits<double>::infinity();

// A number written with a decimal point, in the locale's decimal sign.
QString localNumber(QString number, const QLocale &numbers)
{
    if (numbers.decimalPoint() != QLatin1String("."))
        number.replace(u'.', numbers.decimalPoint());
    return number;
}

// Above this a count's Garwood interval is √n either side to better than a
// part in 10⁷, and the count no longer fits a whole number of pulses.
constexpr double ExactUpTo = 1e15;

// A count's exact 68 % interval (Garwood, Biometrika 28 (1936) 437, from the
// χ² quantiles): a zero count still has an upper bar.
CountInterval barOf(double count)
{
    if (count < ExactUpTo)
        return poissonInterval(std::llround(count), OneSigma);
    return {count - std::sqrt(count), count + std::sqrt(count)};
}

// Garwood's intervals of the counts seen, each worked out once: a live decay
// repeats the same few counts thousands of times.
class Bars {
public:
    CountInterval operator()(double count)
    {
        const auto [at, fresh] = known_.try_emplace(count);
        if (fresh)
            at->second = barOf(count);
        return at->second;
    }

private:
    std::map<double, CountInterval> known_;
};

// Whether the fitted model's rate axis is logarithmic unless asked otherwise (the decays').
bool logarithmicByDefault(const QString &model)
{
    const ExperimentModel *m = experimentModel(model);
    return m && m->logY;
}

// ---- The fit's lines of the legend ----

QString chi2Line(const FitReport &r)
{
    return QStringLiteral("%1/ndf = %2/%3, %4 (%5)")
        .arg(r.histogram ? QStringLiteral("χ²") : QStringLiteral("χ²_λ"))
        .arg(*r.chi2, 0, 'f', 1)
        .arg(r.ndf)
        .arg(r.pValue == 0 ? QStringLiteral("p < 1e-300") : QStringLiteral("p = %1").arg(r.pValue, 0, 'g', 3),
             r.pMethod == QLatin1String("chi2")
                 ? QStringLiteral("χ² distribution")
                 : QStringLiteral("parametric bootstrap, %1 sets, seed %2").arg(r.pSets).arg(r.pSeed));
}

// The result, then the method: what was fitted, the warnings, the figures
// a hundred characters to a line, χ² and p, the method, the band and bars.
QStringList fitLines(const FitReport &r)
{
    QStringList lines{QStringLiteral("fit %1: %2").arg(r.model, r.subject)};
    if (!r.error.isEmpty()) {
        lines << QStringLiteral("no fit: ") + r.error;
        return lines;
    }
    if (!r.meaningful) {
        lines << QStringLiteral("no meaningful result:");
        for (const QString &warning : r.warnings)
            lines << QStringLiteral("  ") + warning;
    } else {
        for (const QString &warning : r.warnings)
            lines << QStringLiteral("warning: ") + warning;
    }
    QString line;
    if (r.meaningful)
        for (const QList<FitFigure> *list : {&r.parameters, &r.derived})
            for (const FitFigure &f : *list) {
                const QString figure = QStringLiteral("%1 = %2").arg(f.name, figureText(f));
                if (!line.isEmpty() && line.size() + figure.size() > 100) {
                    lines << line;
                    line.clear();
                }
                line += (line.isEmpty() ? QString() : QStringLiteral(";  ")) + figure;
            }
    if (!line.isEmpty())
        lines << line;
    if (r.chi2 && r.meaningful)
        lines << chi2Line(r);
    if (r.histogram) {
        lines << QStringLiteral("method: χ² goodness of fit to Poisson(mean), classes merged to expect at least 5 each");
        lines << QStringLiteral("the mean by maximum likelihood; bars: Garwood 68 % intervals");
    } else {
        lines << QStringLiteral("method: Poisson maximum likelihood (Baker–Cousins χ²_λ), σ from the inverse Hessian");
        lines << QStringLiteral("band: 68 %, the covariance by the delta method; bars: Garwood 68 % intervals");
    }
    return lines;
}

// ---- Points: counts as rates, the fitted model, the pulls ----

// The fitted model of a report that means something.
class Model {
public:
    Model(const FitReport &r, bool overTime) : problem_(*r.problem), result_(*r.result), overTime_(overTime) {}

    double expected(const fit::Observation &o) const { return problem_.expected(o, result_.value); }

    // The model's rate at x: the expectation over a short time there.
    double rate(double x) const { return expected(at(x)) / Short; }

    // The rate's σ by the delta method, σ² = gᵀ C g with g the rate's
    // gradient by the parameters (Cowan, Statistical Data Analysis, ch. 1.6),
    // from the model's derivatives or central differences on the
    // parameters' own scale.
    // With `less` a parameter's index, the σ of the rate less that
    // parameter (the net rate R − B): its derivative by it 1 smaller.
    double rateSigma(double x, int less = -1) const
    {
        const std::vector<double> &theta = result_.value;
        const size_t n = theta.size();
        std::vector<double> g(n, 0.0);
        const fit::Observation o = at(x);
        if (problem_.withGradient) {
            problem_.withGradient(o, theta, g.data());
        } else {
            for (size_t j = 0; j < n; ++j) {
                const double sigma = j < result_.sigma.size() ? result_.sigma[j] : 0;
                const double h = 1e-4 * std::max(std::abs(theta[j]), sigma > 0 ? sigma : 1e-6);
                std::vector<double> up = theta, down = theta;
                up[j] += h;
                down[j] -= h;
                g[j] = (problem_.expected(o, up) - problem_.expected(o, down)) / (2 * h);
            }
        }
        if (less >= 0 && size_t(less) < n)
            g[size_t(less)] -= Short;
        double variance = 0;
        for (size_t i = 0; i < n && i < result_.covariance.size(); ++i)
            for (size_t j = 0; j < n && j < result_.covariance[i].size(); ++j)
                variance += g[i] * result_.covariance[i][j] * g[j];
        if (!std::isfinite(variance))
            return variance; // no band where the covariance says nothing
        return std::sqrt(std::max(0.0, variance)) / Short;
    }

    // The span of x the fit saw: a decay's from its first interval's start to its last's end.
    std::optional<Span> span() const
    {
        Span s{Inf, -Inf};
        for (const fit::Observation &o : problem_.data)
            if (!o.background) {
                s.low = std::min(s.low, overTime_ ? o.begin : o.x);
                s.high = std::max(s.high, overTime_ ? o.end : o.x);
            }
        if (!(s.low <= s.high) || !std::isfinite(s.low) || !std::isfinite(s.high))
            return std::nullopt;
        return s;
    }

    std::optional<double> parameter(const char *name) const
    {
        const int i = index(name);
        if (i < 0)
            return std::nullopt;
        return result_.value[size_t(i)];
    }

    // A parameter's place among the fitted values; -1 for none.
    int index(const char *name) const
    {
        const int i = result_.index(name);
        return i >= 0 && size_t(i) < result_.value.size() ? i : -1;
    }

    // A parameter's σ; NaN where the fit gives none (a value on its bound).
    double sigma(int i) const
    {
        return i >= 0 && size_t(i) < result_.sigma.size() ? result_.sigma[size_t(i)]
                                                          : std::numeric_limits<double>::quiet_NaN();
    }

    // The model's rate at x with other parameters.
    double rate(double x, const std::vector<double> &theta) const { return problem_.expected(at(x), theta) / Short; }

    // The model's terms one at a time where it sums two sources above B (a
    // double decay: A1 with λ1, A2 with λ2): for each, the fitted values
    // with the other's amplitude and B at 0.
    std::vector<std::vector<double>> terms() const
    {
        const int a1 = index("A1"), a2 = index("A2"), b = index("B");
        if (a1 < 0 || a2 < 0)
            return {};
        std::vector<std::vector<double>> terms;
        for (const int kept : {a1, a2}) {
            std::vector<double> theta = result_.value;
            for (const int other : {a1, a2, b})
                if (other >= 0 && other != kept)
                    theta[size_t(other)] = 0;
            terms.push_back(std::move(theta));
        }
        return terms;
    }

private:
    static constexpr double Short = 1e-6; // minutes
    fit::Observation at(double x) const
    {
        return overTime_ ? fit::Observation{0, x, x + Short, 0, false} : fit::Observation{0, 0, Short, x, false};
    }

    fit::Problem problem_;
    fit::Result result_;
    bool overTime_;
};

bool meansSomething(const std::optional<FitReport> &fit)
{
    return fit && fit->error.isEmpty() && fit->meaningful && fit->problem && fit->result
           && fit->result->value.size() == fit->problem->names.size();
}

// Each point with a count over a time as a rate with its bar, numbered by
// its place among the points where `numbered`; the observations beside them
// for the pulls.
void markersOfPoints(const QList<GraphPoint> &points, bool overTime, bool numbered, std::vector<Marker> &markers,
                     std::vector<fit::Observation> &observations)
{
    Bars bars;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const fit::Observation &o = points[i].observation;
        const double t = o.minutes();
        const double x = overTime ? 0.5 * (o.begin + o.end) : o.x;
        if (o.background || !(t > 0) || !std::isfinite(t) || !(o.count >= 0) || !std::isfinite(o.count)
            || !std::isfinite(x))
            continue;
        const CountInterval bar = bars(o.count);
        Marker m;
        m.x = x;
        m.y = o.count / t;
        m.low = bar.lower / t;
        m.high = bar.upper / t;
        m.excluded = points[i].excluded;
        m.point = numbered ? int(i) : -1;
        if (!std::isfinite(m.y) || !std::isfinite(m.high))
            continue;
        markers.push_back(m);
        observations.push_back(o);
    }
}

void pointMarkers(const GraphView &view, GraphContent &c, std::vector<fit::Observation> &observations)
{
    markersOfPoints(view.points, view.overTime, true, c.markers, observations);
}

// The background the net views take off the rates: the fitted B where the
// fit has one (what its curve stands on; a background run measured beside
// it is in it), else the measured background's rate.
struct Subtraction {
    Level level;
    bool fitted = false;
    int parameter = -1; // the fitted B's place among the fit's parameters
};

std::optional<Level> measuredLevel(const GraphView &view)
{
    if (!view.background || !(view.background->minutes > 0) || view.background->count < 0)
        return std::nullopt;
    return Level{double(view.background->count) / view.background->minutes,
                 std::sqrt(double(view.background->count)) / view.background->minutes};
}

std::optional<Subtraction> subtractionOf(const GraphView &view, const std::optional<Model> &model)
{
    if (model)
        if (const int b = model->index("B"); b >= 0 && std::isfinite(*model->parameter("B")))
            return Subtraction{{*model->parameter("B"), model->sigma(b)}, true, b};
    if (const auto measured = measuredLevel(view))
        return Subtraction{*measured, false, -1};
    return std::nullopt;
}

// The fitted curve over the span the fit saw, its band, B, the model's terms
// alone and a pull for each marker; less B for the net views.
void fittedModel(const Model &model, GraphContent &c, const std::vector<fit::Observation> &observations,
                 const std::optional<Subtraction> &less)
{
    const double shift = less ? less->level.value : 0;
    const int lessParameter = less && less->fitted ? less->parameter : -1;
    const std::vector<std::vector<double>> terms = model.terms();
    c.components.resize(terms.size());
    // The curve over the span the fit saw: a model says nothing beyond it.
    Span span{Inf, -Inf};
    if (const auto s = model.span())
        span = *s;
    else
        for (const Marker &m : c.markers) {
            span.low = std::min(span.low, m.x);
            span.high = std::max(span.high, m.x);
        }
    if (span.low <= span.high) {
        constexpr int Steps = 400;
        for (int i = 0; i <= Steps; ++i) {
            const double x = span.low + (span.high - span.low) * i / Steps;
            for (size_t k = 0; k < terms.size(); ++k)
                if (const double v = model.rate(x, terms[k]); std::isfinite(v)) {
                    c.components[k].x.push_back(x);
                    c.components[k].y.push_back(v);
                }
            const double v = model.rate(x) - shift;
            if (!std::isfinite(v))
                continue;
            c.curve.x.push_back(x);
            c.curve.y.push_back(v);
            if (i % 2 == 0)
                if (const double e = model.rateSigma(x, lessParameter); std::isfinite(e)) {
                    c.band.x.push_back(x);
                    c.band.low.push_back(v - e);
                    c.band.high.push_back(v + e);
                }
        }
    }
    if (const auto b = model.parameter("B"); b && std::isfinite(*b) && !less)
        c.fittedB = *b;
    for (size_t i = 0; i < c.markers.size(); ++i) {
        const double mu = model.expected(observations[i]);
        const double pull = (observations[i].count - mu) / std::sqrt(mu);
        if (mu > 0 && std::isfinite(pull))
            c.pulls.push_back({c.markers[i].x, pull, c.markers[i].excluded});
    }
}

// The other runs over the same axes: their markers, and the curves of the
// fits that mean something over the span each fit saw (the markers' without
// one). Drawn on the rates as counted, each run having its own background.
void overlaidRuns(const GraphView &view, GraphContent &c)
{
    for (const GraphRun &run : view.overlaid) {
        Overlay o;
        o.name = pictureText(run.name);
        std::vector<fit::Observation> observations;
        markersOfPoints(run.points, view.overTime, false, o.markers, observations);
        if (meansSomething(run.fit)) {
            const Model model(*run.fit, view.overTime);
            Span span{Inf, -Inf};
            if (const auto s = model.span())
                span = *s;
            else
                for (const Marker &m : o.markers) {
                    span.low = std::min(span.low, m.x);
                    span.high = std::max(span.high, m.x);
                }
            constexpr int Steps = 400;
            for (int i = 0; span.low <= span.high && i <= Steps; ++i) {
                const double x = span.low + (span.high - span.low) * i / Steps;
                if (const double v = model.rate(x); std::isfinite(v)) {
                    o.curve.x.push_back(x);
                    o.curve.y.push_back(v);
                }
            }
        }
        c.overlays.push_back(std::move(o));
    }
}

// ---- Histogram: the Poisson test's frequencies ----

// Above this largest count only the counts seen are drawn, not every one from 0.
constexpr std::int64_t EveryCountUpTo = 4096;

void histogramContent(const GraphView &view, GraphContent &c)
{
    std::map<std::int64_t, double> frequency;
    std::int64_t top = 0;
    for (const std::int64_t k : view.histogram)
        if (k >= 0) {
            frequency[k] += 1;
            top = std::max(top, k);
        }
    if (!frequency.empty() && top <= EveryCountUpTo)
        for (std::int64_t k = 0; k <= top; ++k)
            frequency.try_emplace(k, 0.0);
    const bool tested = view.fit && view.fit->histogram;
    const double n = tested ? view.fit->histogram->intervals : 0, mean = tested ? view.fit->histogram->mean : 0;
    const auto poisson = [n, mean](double k) {
        return k < 0 || !(mean > 0) ? 0.0 : n * std::exp(k * std::log(mean) - mean - std::lgamma(k + 1));
    };
    for (const auto &[k, f] : frequency) {
        const CountInterval bar = barOf(f);
        c.markers.push_back({double(k), f, bar.lower, bar.upper});
        if (tested) {
            const double expected = poisson(double(k));
            c.pulls.push_back({double(k), expected > 0 ? (f - expected) / std::sqrt(expected) : 0, false});
        }
    }
    const double lowest = frequency.empty() ? 0 : double(frequency.begin()->first);
    const double highest = frequency.empty() ? 1 : double(frequency.rbegin()->first);
    const double pad = std::max(0.6, (highest - lowest) * 0.04); // room for the bars' width
    c.x = {lowest - pad, highest + pad};
    if (tested) {
        constexpr int Steps = 400;
        for (int i = 0; i <= Steps; ++i) {
            const double k = c.x.low + (c.x.high - c.x.low) * i / Steps;
            c.curve.x.push_back(k);
            c.curve.y.push_back(poisson(std::round(k)));
            c.gauss.x.push_back(k);
            c.gauss.y.push_back(mean > 0 ? n * std::exp(-(k - mean) * (k - mean) / (2 * mean))
                                               / std::sqrt(2 * std::numbers::pi * mean)
                                         : 0);
        }
    }
    double high = 1;
    for (const Marker &m : c.markers)
        high = std::max(high, m.high);
    for (const Curve *curve : {&c.curve, &c.gauss})
        for (const double v : curve->y)
            if (std::isfinite(v))
                high = std::max(high, v);
    c.y = {0, high * 1.08};
    c.yTitle = words(QT_TRANSLATE_NOOP("GraphContent", "frequency: intervals"));
    c.keys << Key{Part::Data, words(QT_TRANSLATE_NOOP("GraphContent", "intervals with k pulses, 68 % bar"))};
    if (tested) {
        c.keys << Key{Part::Curve, words(QT_TRANSLATE_NOOP("GraphContent", "Poisson, mean %1")).arg(view.numbers.toString(mean, 'f', 2))}
               << Key{Part::Gauss, words(QT_TRANSLATE_NOOP("GraphContent", "Gaussian, variance = mean"))};
    }
    c.hasPulls = true;
}

// ---- The ranges of the data's panel ----

// The markers of the content and of its overlays.
std::vector<const Marker *> allMarkers(const GraphContent &c)
{
    std::vector<const Marker *> all;
    for (const Marker &m : c.markers)
        all.push_back(&m);
    for (const Overlay &o : c.overlays)
        for (const Marker &m : o.markers)
            all.push_back(&m);
    return all;
}

// The fitted curve and the overlays' curves.
std::vector<const Curve *> curvesOf(const GraphContent &c)
{
    std::vector<const Curve *> curves{&c.curve};
    for (const Overlay &o : c.overlays)
        curves.push_back(&o.curve);
    return curves;
}

// x over the markers and the curves, 4 % beyond them.
Span xSpan(const GraphContent &c)
{
    Span s{Inf, -Inf};
    for (const Marker *m : allMarkers(c)) {
        s.low = std::min(s.low, m->x);
        s.high = std::max(s.high, m->x);
    }
    for (const Curve *curve : curvesOf(c))
        if (!curve->x.empty()) {
            s.low = std::min(s.low, curve->x.front());
            s.high = std::max(s.high, curve->x.back());
        }
    if (!(s.low <= s.high))
        s = {0, 1};
    if (!(s.high > s.low))
        s = {s.low - 0.5, s.high + 0.5};
    const double pad = (s.high - s.low) * 0.04;
    return {s.low - pad, s.high + pad};
}

// How far the bars and the background's ±σ reach, from a span to widen,
// with more values that can only raise its top (a curve, the limits).
Span reach(const GraphContent &c, Span span, const std::vector<double> &tops)
{
    for (const Marker *m : allMarkers(c)) {
        span.low = std::min(span.low, m->low);
        span.high = std::max(span.high, m->high);
    }
    for (const double v : tops)
        span.high = std::max(span.high, v);
    for (const std::optional<Level> &level : {c.background, c.subtracted})
        if (level && std::isfinite(level->sigma)) {
            span.low = std::min(span.low, level->value - level->sigma);
            span.high = std::max(span.high, level->value + level->sigma);
        }
    return span;
}

// A linear rate axis from 0 to 8 % above the highest bar or background: the
// axes follow the points shown, in or out of the fit, and not what the fit
// made of them, so that a point left out moves nothing.
Span linearSpan(const GraphContent &c)
{
    auto [low, high] = reach(c, {0, -Inf}, {});
    if (!(high > low))
        high = low + 1;
    return {low, high + 0.08 * (high - low)};
}

// A logarithmic rate axis over whole decades, from the lowest positive bar's
// end (or rate, background) to the highest; finite whatever the counts. Like
// the linear one it follows the points and the measured background only: a
// fitted B near 0 would pull it down by decades.
Span logSpan(const GraphContent &c)
{
    double low = Inf, high = -Inf;
    const auto positive = [&](double v) {
        if (v > 0 && std::isfinite(v))
            low = std::min(low, v);
    };
    for (const Marker *m : allMarkers(c)) {
        positive(m->low > 0 ? m->low : m->y);
        high = std::max(high, m->high);
    }
    if (c.background) {
        positive(c.background->value - c.background->sigma > 0 ? c.background->value - c.background->sigma
                                                               : c.background->value);
        high = std::max(high, c.background->value + c.background->sigma);
    }
    if (!(high > 0) || !std::isfinite(high))
        high = 1;
    if (!(low < Inf))
        low = high / 100;
    if (!(high > low))
        high = low * 10;
    Span s{std::pow(10.0, std::floor(std::log10(low))), std::pow(10.0, std::ceil(std::log10(high)))};
    if (!(s.high > s.low))
        s.high = s.low * 10;
    return s;
}

// On a log axis nothing drawn goes below its lowest value: a zero's point
// and the lower end of its bar sit on the axis.
void clampToLogAxis(GraphContent &c)
{
    const auto up = [&](double &v) { v = std::max(v, c.y.low); };
    const auto markers = [&](std::vector<Marker> &list) {
        for (Marker &m : list) {
            up(m.y);
            up(m.low);
            up(m.high);
        }
    };
    markers(c.markers);
    for (double &v : c.curve.y)
        up(v);
    for (Overlay &o : c.overlays) {
        markers(o.markers);
        for (double &v : o.curve.y)
            up(v);
    }
    for (size_t i = 0; i < c.band.x.size(); ++i) {
        up(c.band.low[i]);
        up(c.band.high[i]);
    }
}

// The pulls' axis: symmetric, at least ±3 and at most ±10, so that one
// datum far off (a histogram's tail that expects next to nothing) leaves the
// rest readable; a pull beyond it sits on the axis' end.
void pullAxis(GraphContent &c)
{
    constexpr double Widest = 10;
    double most = 3;
    for (const Pull &p : c.pulls)
        most = std::max(most, std::abs(p.value));
    const double range = std::min(std::ceil(most), Widest);
    c.pullSpan = {-range, range};
    c.pullStep = range > 4 ? std::ceil(range / 2) : 1;
    for (Pull &p : c.pulls)
        p.value = std::clamp(p.value, -range, range);
}

// The net rates: each marker and its bar less B. The bar stays the gross
// count's Garwood bar, shifted: B's own σ moves every point alike, so it is
// said once (the key, a band about 0), not added to each bar.
void lessBackground(GraphContent &c, const Level &b)
{
    for (Marker &m : c.markers) {
        m.y -= b.value;
        m.low -= b.value;
        m.high -= b.value;
    }
}

// The natural logarithm of a value; −∞ at or below 0 (a bar's end that the
// axis' bottom then takes).
double lnOf(double v)
{
    return v > 0 ? std::log(v) : -Inf;
}

// ln(R − B): the markers with R − B > 0, the curve and the terms where they
// are above 0, the band's upper edge where it is. Returns how many points
// could not be shown.
int logarithms(GraphContent &c)
{
    const auto shown = std::remove_if(c.markers.begin(), c.markers.end(), [](const Marker &m) { return !(m.y > 0); });
    const int left = int(c.markers.end() - shown);
    c.markers.erase(shown, c.markers.end());
    for (Marker &m : c.markers) {
        m.y = std::log(m.y);
        m.low = lnOf(m.low);
        m.high = std::log(m.high);
    }
    const auto logOfCurve = [](Curve &curve) {
        Curve kept;
        for (size_t i = 0; i < curve.x.size(); ++i)
            if (curve.y[i] > 0) {
                kept.x.push_back(curve.x[i]);
                kept.y.push_back(std::log(curve.y[i]));
            }
        curve = std::move(kept);
    };
    logOfCurve(c.curve);
    for (Curve &term : c.components)
        logOfCurve(term);
    Band band;
    for (size_t i = 0; i < c.band.x.size(); ++i)
        if (c.band.high[i] > 0) {
            band.x.push_back(c.band.x[i]);
            band.low.push_back(lnOf(c.band.low[i]));
            band.high.push_back(std::log(c.band.high[i]));
        }
    c.band = std::move(band);
    return left;
}

// The ln axis over the bars, their lower ends where they have one, a little beyond.
Span lnSpan(const GraphContent &c)
{
    Span s{Inf, -Inf};
    for (const Marker &m : c.markers) {
        s.low = std::min(s.low, std::isfinite(m.low) ? m.low : m.y);
        s.high = std::max(s.high, m.high);
    }
    if (!(s.low <= s.high) || !std::isfinite(s.low) || !std::isfinite(s.high))
        return {0, 1};
    if (!(s.high > s.low))
        s = {s.low - 0.5, s.high + 0.5};
    const double pad = 0.06 * (s.high - s.low);
    return {s.low - pad, s.high + pad};
}

// On the ln axis a bar's end or the band below the axis sits on it.
void clampToAxisBottom(GraphContent &c)
{
    for (Marker &m : c.markers)
        m.low = std::max(m.low, c.y.low);
    for (double &v : c.band.low)
        v = std::max(v, c.y.low);
}

// A falling term ended where it leaves the panel at the bottom, on the
// axis' bottom (interpolated on the axis' scale): a log axis cannot take
// what the term goes down to, and the rest would be out of sight.
void endAtBottom(Curve &curve, double bottom, bool log)
{
    for (size_t i = 0; i < curve.y.size(); ++i) {
        if (curve.y[i] >= bottom)
            continue;
        curve.x.resize(i + 1);
        curve.y.resize(i + 1);
        const double above = i > 0 ? curve.y[i - 1] : 0;
        if (i == 0 || (log && !(curve.y[i] > 0))) {
            curve.x.pop_back();
            curve.y.pop_back();
            return;
        }
        const auto scale = [log](double v) { return log ? std::log(v) : v; };
        const double share = (scale(above) - scale(bottom)) / (scale(above) - scale(curve.y[i]));
        curve.x[i] = curve.x[i - 1] + share * (curve.x[i] - curve.x[i - 1]);
        curve.y[i] = bottom;
        return;
    }
}

// The axes and what sits on them by what the points stand for.
void pointAxes(GraphContent &c, GraphView::Values values, bool logarithmic)
{
    c.logY = values == GraphView::Values::Rates && logarithmic;
    c.x = xSpan(c); // before any point is left out: x the same in every view
    if (values == GraphView::Values::LogNetRates) {
        if (const int left = logarithms(c))
            c.note = words(QT_TRANSLATE_NOOP("GraphContent", "points with R − B ≤ 0, not shown: %1")).arg(left);
        c.y = lnSpan(c);
        clampToAxisBottom(c);
    } else {
        c.y = c.logY ? logSpan(c) : linearSpan(c);
        if (c.logY)
            clampToLogAxis(c);
    }
    if (c.logY || values == GraphView::Values::LogNetRates)
        for (Curve &term : c.components)
            endAtBottom(term, c.y.low, c.logY);
}

void pointKeys(GraphContent &c, GraphView::Values values, bool fitted, const std::optional<Subtraction> &less,
               const QString &pointsName)
{
    using Values = GraphView::Values;
    switch (values) {
    case Values::Rates:
        c.yTitle = words(QT_TRANSLATE_NOOP("GraphContent", "rate, pulses per minute"));
        // With other runs over them the points are named by their run, each overlay by its own.
        c.keys << Key{Part::Data, c.overlays.empty() || pointsName.isEmpty()
                                      ? words(QT_TRANSLATE_NOOP("GraphContent", "counts as rates, 68 % bar"))
                                      : pictureText(pointsName)};
        for (int i = 0; i < int(c.overlays.size()); ++i)
            c.keys << Key{Part::Overlay, c.overlays[size_t(i)].name, i};
        break;
    case Values::NetRates:
        c.yTitle = words(QT_TRANSLATE_NOOP("GraphContent", "net rate R − B, pulses per minute"));
        c.keys << Key{Part::Data, words(QT_TRANSLATE_NOOP("GraphContent", "counts as net rates, 68 % bar"))};
        break;
    case Values::LogNetRates:
        c.yTitle = words(QT_TRANSLATE_NOOP("GraphContent", "ln(R − B), R − B in pulses per minute"));
        c.keys << Key{Part::Data, words(QT_TRANSLATE_NOOP("GraphContent", "ln of the net rates, 68 % bar"))};
        break;
    }
    if (std::any_of(c.markers.begin(), c.markers.end(), [](const Marker &m) { return m.excluded; }))
        c.keys << Key{Part::Excluded, words(QT_TRANSLATE_NOOP("GraphContent", "left out of the fit"))};
    if (fitted)
        c.keys << Key{Part::Curve, words(QT_TRANSLATE_NOOP("GraphContent", "fitted model"))} << Key{Part::Band, words(QT_TRANSLATE_NOOP("GraphContent", "its 68 % confidence band"))};
    if (c.components.size() == 2)
        c.keys << Key{Part::Component, words(QT_TRANSLATE_NOOP("GraphContent", "the shorter half-life alone, A₁·e^(−λ₁t)")), 0}
               << Key{Part::Component, words(QT_TRANSLATE_NOOP("GraphContent", "the longer half-life alone, A₂·e^(−λ₂t)")), 1};
    if (c.background)
        c.keys << Key{Part::Background, words(QT_TRANSLATE_NOOP("GraphContent", "measured background, 68 % band"))};
    if (c.fittedB)
        c.keys << Key{Part::FittedB, words(QT_TRANSLATE_NOOP("GraphContent", "fitted B"))};
    if (less) {
        const Level &b = less->level;
        const int decimals = decimalsFor(std::isfinite(b.sigma) && b.sigma > 0 ? b.sigma : std::max(std::abs(b.value), 1.0) * 1e-3);
        const QString value = localNumber(roundedTo(b.value, decimals), c.numbers);
        QString text;
        if (std::isfinite(b.sigma) && b.sigma > 0) {
            const QString sigma = localNumber(roundedTo(b.sigma, decimals), c.numbers);
            text = less->fitted ? words(QT_TRANSLATE_NOOP("GraphContent", "fitted B = %1 ± %2 ipm taken off")).arg(value, sigma)
                                : words(QT_TRANSLATE_NOOP("GraphContent", "measured background %1 ± %2 ipm taken off")).arg(value, sigma);
        } else {
            text = less->fitted ? words(QT_TRANSLATE_NOOP("GraphContent", "fitted B = %1 ipm taken off")).arg(value)
                                : words(QT_TRANSLATE_NOOP("GraphContent", "measured background %1 ipm taken off")).arg(value);
        }
        c.keys << Key{Part::Subtracted, text};
    }
}

void pointsContent(const GraphView &view, GraphContent &c)
{
    using Values = GraphView::Values;
    std::vector<fit::Observation> observations;
    pointMarkers(view, c, observations);
    std::optional<Model> model;
    if (meansSomething(view.fit))
        model.emplace(*view.fit, view.overTime);
    std::optional<Subtraction> less;
    Values values = view.values;
    if (values != Values::Rates) {
        less = subtractionOf(view, model);
        if (!less) {
            values = Values::Rates;
            c.note = words(QT_TRANSLATE_NOOP("GraphContent", "no background known: the rates as counted"));
        }
    }
    if (model)
        fittedModel(*model, c, observations, less);
    if (values == Values::Rates)
        overlaidRuns(view, c);
    if (less) {
        lessBackground(c, less->level);
        if (values == Values::NetRates && std::isfinite(less->level.sigma))
            c.subtracted = Level{0, less->level.sigma};
    } else {
        c.background = measuredLevel(view);
    }
    const bool logarithmic = view.overTime || (view.fit && logarithmicByDefault(view.fit->model));
    pointAxes(c, values, view.logY.value_or(logarithmic));
    if (view.range)
        shadeOutside(c, view.range->first, view.range->second);
    c.hasPulls = true;
    pointKeys(c, values, model.has_value(), less, view.pointsName);
}

// ---- Session: each sample's rate against the background ----

QString minutesText(double minutes, const QLocale &numbers)
{
    QString text = QString::number(minutes, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return localNumber(text, numbers);
}

QString seriesLine(const SeriesReport &s)
{
    const Dispersion &d = s.dispersion;
    QString text = s.label.isEmpty() ? QStringLiteral("all runs") : QStringLiteral("\u201c%1\u201d").arg(s.label);
    text += QStringLiteral(": %1 runs, ").arg(d.runs);
    if (!d.chiSquare || !d.pValue)
        return text + QStringLiteral("no pulse counted, no χ² test");
    return text
           + QStringLiteral("χ² = %1 with %2 degree%3 of freedom, %4 p = %5: %6")
                 .arg(QString::number(*d.chiSquare, 'g', 4))
                 .arg(d.degreesOfFreedom)
                 .arg(d.degreesOfFreedom == 1 ? QString() : QStringLiteral("s"),
                      d.test == DispersionTest::ExactConditional ? QStringLiteral("exact conditional test,")
                                                                 : QStringLiteral("χ² approximation,"),
                      QString::number(*d.pValue, 'g', 3),
                      d.passes ? QStringLiteral("Poisson scatter, pass") : QStringLiteral("fail"));
}

// The rates: every bar, the background and each run's detection limit above it.
Span sessionSpan(const GraphContent &c)
{
    const auto [low, high] = reach(c, {Inf, -Inf}, c.limit.y);
    if (!std::isfinite(low) || !std::isfinite(high))
        return {0, 1};
    const double pad = std::max((high - low) * 0.1, std::max(std::abs(high) * 0.05, 0.5));
    return {std::max(0.0, low - pad), high + pad};
}

void sessionContent(const GraphView &view, GraphContent &c)
{
    if (view.sessionBackground)
        if (const auto rate = rateStatistics(view.sessionBackground->count, view.sessionBackground->minutes))
            c.background = Level{rate->perMinute, rate->sigma};
    bool anyDetected = false;
    for (const RunReport &r : view.runs) {
        if (r.background || !r.rate || !std::isfinite(r.rate->perMinute) || !std::isfinite(r.rate->sigma))
            continue;
        const double x = double(c.markers.size());
        Marker m{x, r.rate->perMinute, r.rate->perMinute - r.rate->sigma, r.rate->perMinute + r.rate->sigma};
        m.detected = r.detection && r.detection->detected;
        m.ended = r.outcome == RunOutcome::Ended;
        c.markers.push_back(m);
        anyDetected = anyDetected || m.detected;
        const QString name = r.label.isEmpty() ? words(QT_TRANSLATE_NOOP("GraphContent", "run %1")).arg(r.index)
                                               : pictureText(r.label);
        c.ticks << name + QLatin1Char('\n') + QStringLiteral("#%1, %2 min").arg(r.index).arg(minutesText(r.minutes, view.numbers));
        // L_C and L_D depend on each run's counting time: a step for each run.
        if (r.detection && c.background)
            for (const double at : {x - 0.5, x + 0.5}) {
                c.critical.x.push_back(at);
                c.critical.y.push_back(c.background->value + r.detection->criticalRate);
                c.limit.x.push_back(at);
                c.limit.y.push_back(c.background->value + r.detection->detectionRate);
            }
    }
    c.x = {-0.5, std::max<double>(1, double(c.markers.size())) - 0.5};
    c.y = sessionSpan(c);
    c.yTitle = words(QT_TRANSLATE_NOOP("GraphContent", "rate, pulses per minute"));
    c.keys << Key{Part::Data, words(QT_TRANSLATE_NOOP("GraphContent", "run, rate ± 1σ"))};
    if (c.background) {
        if (anyDetected)
            c.keys << Key{Part::Detected, words(QT_TRANSLATE_NOOP("GraphContent", "detected"))};
        const int decimals = decimalsFor(c.background->sigma);
        c.keys << Key{Part::BackgroundLevel, words(QT_TRANSLATE_NOOP("GraphContent", "background %1 ± %2 ipm (band: ± 1σ)"))
                                                 .arg(localNumber(roundedTo(c.background->value, decimals), view.numbers),
                                                      localNumber(roundedTo(c.background->sigma, decimals), view.numbers))}
               << Key{Part::Critical, words(QT_TRANSLATE_NOOP("GraphContent", "background + L_C (critical level)"))}
               << Key{Part::Limit, words(QT_TRANSLATE_NOOP("GraphContent", "background + L_D (detection limit)"))};
    }
    for (const SeriesReport &s : view.series)
        c.lines << seriesLine(s);
}

} // namespace

void shadeOutside(GraphContent &c, double low, double high)
{
    c.shaded.clear();
    if (low > c.x.low)
        c.shaded.push_back({c.x.low, std::min(low, c.x.high)});
    if (high < c.x.high)
        c.shaded.push_back({std::max(high, c.x.low), c.x.high});
}

QString pictureText(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
            if ((code & 0xfffe) != 0xfffe) // U+1FFFE, U+1FFFF, ...: non-characters
                kept += QStringView(text).mid(i, 2);
            ++i;
            continue;
        }
        // The embeddings, overrides and isolates would turn the rest of a
        // title around: a label with U+202E reverses what follows it.
        const bool directional = (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
        if (!(u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) && !c.isSurrogate() && u != 0xfffe && u != 0xffff
            && !directional)
            kept += c;
    }
    return kept;
}

GraphContent graphContent(const GraphView &view)
{
    GraphContent c;
    c.kind = view.kind;
    c.numbers = view.numbers;
    c.title = pictureText(view.title);
    c.xTitle = pictureText(view.xTitle);
    switch (view.kind) {
    case GraphView::Kind::Points:
        pointsContent(view, c);
        break;
    case GraphView::Kind::Histogram:
        histogramContent(view, c);
        break;
    case GraphView::Kind::Session:
        sessionContent(view, c);
        break;
    }
    if (view.resultLines)
        c.lines = *view.resultLines;
    else if (view.kind != GraphView::Kind::Session && view.fit)
        c.lines = fitLines(*view.fit);
    if (!view.withResult)
        c.lines.clear();
    if (!view.legend)
        c.keys.clear();
    if (!view.pulls) {
        c.hasPulls = false;
        c.pulls.clear();
    }
    for (QString &line : c.lines)
        line = pictureText(line);
    for (Key &key : c.keys)
        key.text = pictureText(key.text);
    if (c.hasPulls)
        pullAxis(c);
    return c;
}

} // namespace graph
