/*
 * Turns measured runs into fitting problems for three laws: exponential decay over time,
 * exponential attenuation over x, and a power law of distance. Each builder appends the optional
 * background run to the data, supplies a function for the expected count, and estimates start
 * values by straightening the law into a line and fitting it with weightedLine. Parameters are
 * addressed by position, so the names, the start values and the indices inside each function must
 * keep the same order, with the background rate B last.
 */
#include "fit/Models.h"

#include <algorithm>
#include <cmath>

namespace fit {

namespace {

struct Line {
    double intercept = 0;
    double slope = 0;
};

// Weighted least squares of y on x; a flat line through the weighted mean
// when the x do not vary.
Line weightedLine(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &w)
{
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sw += w[i];
        sx += w[i] * x[i];
        sy += w[i] * y[i];
        sxx += w[i] * x[i] * x[i];
        sxy += w[i] * x[i] * y[i];
    }
    // With no points or no weight the result is a zero line, which the exponential builders turn
    // into a start amplitude of e⁰ = 1.
    if (sw <= 0)
        return {};
    // For unit weights and x = 1, 2, 3 this is 3·14 − 6² = 6; for x = 2, 2, 2 it is 3·12 − 6² = 0.
    // The tolerance is relative to sw·sxx, and <= also covers all x being 0.
    const double d = sw * sxx - sx * sx;
    if (std::abs(d) <= 1e-12 * sw * sxx)
        return {sy / sw, 0};
    const double slope = (sw * sxy - sx * sy) / d;
    return {(sy - slope * sx) / sw, slope};
}

double backgroundRate(const std::optional<Observation> &background)
{
    return background && background->minutes() > 0 ? background->count / background->minutes() : 0.0;
}

// The rate above background, kept positive for its logarithm.
double netRate(const Observation &o, double b)
{
    // The floor is half a pulse over the run: 20 pulses in 10 minutes against b = 3 give 2 − 3 =
    // −1, replaced by 0.05.
    return std::max(o.count / o.minutes() - b, 0.5 / o.minutes());
}

std::vector<Observation> withBackground(std::vector<Observation> data, const std::optional<Observation> &background)
{
    if (background) {
        Observation b = *background;
        // Set on a copy, whatever the caller's flag was, because the expectation functions use it
        // to leave out the source term.
        b.background = true;
        data.push_back(b);
    }
    return data;
}

} // namespace

Problem decayProblem(const std::vector<Observation> &intervals, const std::optional<Observation> &background)
{
    Problem problem;
    problem.names = {"A", "lambda", "B"};
    problem.data = withBackground(intervals, background);
    problem.expected = [](const Observation &o, const std::vector<double> &p) {
        const double t = o.minutes();
        if (o.background)
            return p[2] * t;
        // With A = 100, λ = 0.1 and the interval 0 to 10, the source gives 100·(1 − e⁻¹)/0.1 ≈ 632
        // pulses.
        const double lambda = p[1];
        // ∫ A e^(−λs) ds over [t0, t1]; −expm1 keeps it exact as λ → 0.
        const double source = std::abs(lambda) < 1e-300 ? p[0] * t
                                                        : p[0] * std::exp(-lambda * o.begin) * -std::expm1(-lambda * t) / lambda;
        return source + p[2] * t;
    };
    const double b = backgroundRate(background);
    std::vector<double> x, y, w;
    for (const Observation &o : intervals) {
        // An interval without duration has no rate to take a logarithm of, so it is left out of
        // the start estimate.
        if (o.minutes() <= 0)
            continue;
        x.push_back(0.5 * (o.begin + o.end));
        y.push_back(std::log(netRate(o, b)));
        // The variance of ln n is about 1/n, so the count itself is the weight; the floor of 1
        // keeps empty intervals in the line.
        w.push_back(std::max(o.count, 1.0));
    }
    const Line line = weightedLine(x, y, w);
    // The slope of ln R is −λ. If the rates do not fall, a small positive λ is used as the start.
    const double lambda = line.slope < 0 ? -line.slope : 1e-3;
    problem.start = {std::exp(line.intercept), lambda, b};
    return problem;
}

Problem absorptionProblem(const std::vector<Observation> &runs, const std::optional<Observation> &background)
{
    Problem problem;
    problem.names = {"R0", "mu", "B"};
    problem.data = withBackground(runs, background);
    problem.expected = [](const Observation &o, const std::vector<double> &p) {
        if (o.background)
            return p[2] * o.minutes();
        return (p[0] * std::exp(-p[1] * o.x) + p[2]) * o.minutes();
    };
    const double b = backgroundRate(background);
    std::vector<double> x, y, w;
    for (const Observation &o : runs) {
        x.push_back(o.x);
        y.push_back(std::log(netRate(o, b)));
        w.push_back(std::max(o.count, 1.0));
    }
    const Line line = weightedLine(x, y, w);
    // The intercept is ln R at x = 0, so its exponential is the unattenuated rate R0.
    problem.start = {std::exp(line.intercept), line.slope < 0 ? -line.slope : 1e-3, b};
    return problem;
}

Problem inverseSquareProblem(const std::vector<Observation> &runs, const std::optional<Observation> &background,
                             bool freeExponent)
{
    Problem problem;
    problem.names = freeExponent ? std::vector<std::string>{"A", "x0", "n", "B"}
                                 : std::vector<std::string>{"A", "x0", "B"};
    problem.data = withBackground(runs, background);
    problem.expected = [freeExponent](const Observation &o, const std::vector<double> &p) {
        // A free exponent takes index 2 and moves B to index 3.
        const double bRate = freeExponent ? p[3] : p[2];
        if (o.background)
            return bRate * o.minutes();
        const double base = o.x + p[1];
        if (!(base > 0))
            return std::nan(""); // behind the source: no count expected there
        const double exponent = freeExponent ? p[2] : 2.0;
        return (p[0] / std::pow(base, exponent) + bRate) * o.minutes();
    };
    // 1/√(R − B) = (x + x0)/√A is a line in x: slope 1/√A, intercept x0/√A.
    const double b = backgroundRate(background);
    std::vector<double> x, y, w;
    for (const Observation &o : runs) {
        const double net = netRate(o, b);
        x.push_back(o.x);
        y.push_back(1 / std::sqrt(net));
        // var(1/√R) = var(R)/(4R³), var(R) ≈ n/t²
        w.push_back(4 * net * net * net * o.minutes() * o.minutes() / std::max(o.count, 1.0));
    }
    const Line line = weightedLine(x, y, w);
    // A = 100 and x0 = 1 give slope 0.1 and intercept 0.1, hence x0 = 1 here and A = 1/0.1² = 100
    // below.
    double x0 = line.slope > 0 ? line.intercept / line.slope : 0;
    // The source must lie before the nearest point.
    double nearest = x.empty() ? 0 : *std::min_element(x.begin(), x.end());
    // Otherwise the expectation would be NaN at the nearest point and the fit would refuse the
    // start. With nearest = 2 and x0 = −3, x0 becomes −1.998, leaving a distance of 0.002.
    if (nearest + x0 <= 0)
        x0 = -nearest + 1e-3 * std::max(1.0, std::abs(nearest));
    // A from the line's slope, or, where the rates do not fall with the
    // distance, the weighted mean of (R − B)·(x + x0)².
    double a = 0;
    if (line.slope > 0) {
        a = 1 / (line.slope * line.slope);
    } else {
        double sum = 0, weights = 0;
        for (const Observation &o : runs) {
            sum += o.count * netRate(o, b) * (o.x + x0) * (o.x + x0);
            weights += o.count;
        }
        a = weights > 0 ? sum / weights : 1;
    }
    problem.start = freeExponent ? std::vector<double>{a, x0, 2.0, b} : std::vector<double>{a, x0, b};
    return problem;
}

} // namespace fit
