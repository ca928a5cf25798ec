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

// The lowest rate of a series: half of it starts B where no background run
// gives it (the optimum is found from there with the analytic derivatives).
double lowestRate(const std::vector<Observation> &data)
{
    double lowest = Unbounded;
    for (const Observation &o : data)
        if (o.minutes() > 0)
            lowest = std::min(lowest, o.count / o.minutes());
    return std::isfinite(lowest) ? lowest : 0.0;
}

// B of a decay from three successive thirds of its intervals: with rates
// R = a·e^(−λt) + B at equally spaced times, (R1 − B)(R3 − B) = (R2 − B)².
// Where the rates do not fall that way, half the last third's rate.
double tailBackground(const std::vector<Observation> &intervals)
{
    std::vector<const Observation *> timed;
    for (const Observation &o : intervals)
        if (o.minutes() > 0)
            timed.push_back(&o);
    if (timed.size() < 3)
        return 0.5 * lowestRate(intervals);
    double rate[3];
    for (size_t g = 0; g < 3; ++g) {
        double count = 0, minutes = 0;
        for (size_t i = g * timed.size() / 3; i < (g + 1) * timed.size() / 3; ++i) {
            count += timed[i]->count;
            minutes += timed[i]->minutes();
        }
        rate[g] = count / minutes;
    }
    const double curvature = rate[0] + rate[2] - 2 * rate[1];
    const double b = (rate[0] * rate[2] - rate[1] * rate[1]) / curvature;
    if (rate[0] > rate[1] && rate[1] > rate[2] && curvature > 0 && b >= 0 && b < rate[2])
        return b;
    return 0.5 * rate[2];
}

std::vector<double> nonNegative(size_t p)
{
    return std::vector<double>(p, 0.0);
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

// Without a background run B comes from the runs' own counts (a decay's
// tail, the thickest absorbers); below about a hundred pulses counted the
// figures of seeded runs lie outside their ±σ and intervals far more often
// than those say (docs/operator.md, "When the figures mislead").
constexpr double FewPulses = 100;

void backgroundDoubt(const Problem &problem, Result &r)
{
    const int b = r.index("B");
    if (b < 0 || r.fixed[size_t(b)])
        return;
    double pulses = 0;
    for (const Observation &o : problem.data) {
        if (o.background)
            return;
        pulses += o.count;
    }
    if (pulses < FewPulses)
        r.warnings.push_back("only " + std::to_string(std::llround(pulses))
                             + " pulses and no background run: B is fitted from the runs' own counts, and at so few "
                               "the figures often lie far from the truth; count a background run");
}

// A half-life known to no better than 30 %: ln 2/λ is then too lopsided for
// ±σ, which covers the truth far less or far more often than 68 % of runs.
constexpr double LooseHalfLife = 0.3;

void halfLifeDoubt(Result &r, const char *lambda, const std::string &name)
{
    const int j = r.index(lambda);
    if (j < 0 || r.fixed[size_t(j)] || !(r.sigma[size_t(j)] > LooseHalfLife * r.value[size_t(j)]))
        return;
    r.warnings.push_back(name + " is uncertain by "
                         + std::to_string(std::lround(100 * r.sigma[size_t(j)] / r.value[size_t(j)]))
                         + " %: its ±σ is a poor guide there, its interval a better one; count longer");
}

} // namespace

DecayIntegral decayIntegral(double lambda, double t0, double t1)
{
    // With u = λτ over the interval's τ = t1 − t0:
    //   ∫ e^(−λs) ds = e^(−λ·t0)·τ·φ1(u),  φ1(u) = (1 − e^(−u))/u,
    //   ∫ s·e^(−λs) ds = e^(−λ·t0)·(t0·τ·φ1(u) + τ²·φ2(u)),
    //   φ2(u) = ∫₀¹ x·e^(−ux) dx = (φ1(u) − e^(−u))/u,
    // φ2 by its series Σ (−u)^k/(k!·(k + 2)) where that difference cancels.
    const double tau = t1 - t0;
    const double u = lambda * tau;
    const double e0 = std::exp(-lambda * t0);
    const double phi1 = std::abs(u) < 1e-12 ? 1 - u / 2 : -std::expm1(-u) / u;
    double phi2 = 0;
    if (std::abs(u) < 0.1) {
        double term = 1;
        for (int k = 0; k < 12; ++k) {
            phi2 += term / (k + 2);
            term *= -u / (k + 1);
        }
    } else {
        phi2 = (phi1 - std::exp(-u)) / u;
    }
    return {e0 * tau * phi1, -e0 * (t0 * tau * phi1 + tau * tau * phi2)};
}

Problem decayProblem(const std::vector<Observation> &intervals, const std::optional<Observation> &background)
{
    Problem problem;
    problem.names = {"A", "lambda", "B"};
    problem.data = withBackground(intervals, background);
    problem.withGradient = [](const Observation &o, const std::vector<double> &p, double *g) {
        const double t = o.minutes();
        if (o.background) {
            g[0] = g[1] = 0;
            g[2] = t;
            return p[2] * t;
        }
        const DecayIntegral e = decayIntegral(p[1], o.begin, o.end);
        g[0] = e.value;
        g[1] = p[0] * e.byLambda;
        g[2] = t;
        return p[0] * e.value + p[2] * t;
    };
    problem.expected = [gradient = problem.withGradient](const Observation &o, const std::vector<double> &p) {
        double g[3];
        return gradient(o, p, g);
    };
    problem.lower = nonNegative(3);
    problem.lowerIsAnswer = {false, false, true};
    problem.doubts = [](const Problem &p, Result &r) {
        backgroundDoubt(p, r);
        halfLifeDoubt(r, "lambda", "the half-life");
    };
    problem.misfit = "a second half-life? try the double decay";
    const double b = background ? backgroundRate(background) : tailBackground(intervals);
    std::vector<double> x, y, w;
    for (const Observation &o : intervals) {
        if (o.minutes() <= 0)
            continue;
        x.push_back(0.5 * (o.begin + o.end));
        y.push_back(std::log(netRate(o, b)));
        w.push_back(std::max(o.count, 1.0));
    }
    const Line line = weightedLine(x, y, w);
    const double lambda = line.slope < 0 ? -line.slope : 1e-3;
    problem.start = {std::exp(line.intercept), lambda, b};
    return problem;
}

Problem doubleDecayProblem(const std::vector<Observation> &intervals, const std::optional<Observation> &background)
{
    Problem problem;
    problem.names = {"A1", "lambda1", "A2", "lambda2", "B"};
    problem.data = withBackground(intervals, background);
    problem.withGradient = [](const Observation &o, const std::vector<double> &p, double *g) {
        const double t = o.minutes();
        g[4] = t;
        if (o.background) {
            g[0] = g[1] = g[2] = g[3] = 0;
            return p[4] * t;
        }
        const DecayIntegral e1 = decayIntegral(p[1], o.begin, o.end);
        const DecayIntegral e2 = decayIntegral(p[3], o.begin, o.end);
        g[0] = e1.value;
        g[1] = p[0] * e1.byLambda;
        g[2] = e2.value;
        g[3] = p[2] * e2.byLambda;
        return p[0] * e1.value + p[2] * e2.value + p[4] * t;
    };
    problem.expected = [gradient = problem.withGradient](const Observation &o, const std::vector<double> &p) {
        double g[5];
        return gradient(o, p, g);
    };
    problem.lower = nonNegative(5);
    problem.lowerIsAnswer = {false, false, false, false, true};
    problem.doubts = [](const Problem &p, Result &r) {
        backgroundDoubt(p, r);
        halfLifeDoubt(r, "lambda1", "half-life 1");
        halfLifeDoubt(r, "lambda2", "half-life 2");
    };
    problem.canonical = [](std::vector<double> &p) {
        if (p[1] < p[3]) {
            std::swap(p[0], p[2]);
            std::swap(p[1], p[3]);
        }
    };

    // The long half-life and B from the last two thirds, where the short
    // one has faded; the short from the first third's counts above them.
    std::vector<Observation> head, tail;
    const double split = intervals.empty() ? 0
                                           : intervals.front().begin
                                                 + (intervals.back().end - intervals.front().begin) / 3;
    for (const Observation &o : intervals)
        (o.begin < split ? head : tail).push_back(o);
    Problem slow = decayProblem(tail, background);
    FitOptions quick;
    quick.profile = false;
    quick.goodness = false;
    const auto slowFit = tail.size() > 3 ? fitPoisson(slow, quick) : std::nullopt;
    std::vector<double> s = slowFit ? slowFit->value : slow.start;
    std::vector<double> x, y, w;
    for (const Observation &o : head) {
        if (o.minutes() <= 0)
            continue;
        const double above = o.count - slow.expected(o, s);
        if (above <= 0)
            continue;
        x.push_back(0.5 * (o.begin + o.end));
        y.push_back(std::log(above / o.minutes()));
        w.push_back(above);
    }
    const Line line = weightedLine(x, y, w);
    double fast = line.slope < 0 ? -line.slope : 0;
    if (!(fast > 1.5 * s[1]))
        fast = 5 * std::max(s[1], 1e-3);
    const double a1 = x.empty() ? s[0] : std::exp(line.intercept);
    problem.start = {a1, fast, s[0], s[1], s[2]};
    return problem;
}

Problem absorptionProblem(const std::vector<Observation> &runs, const std::optional<Observation> &background)
{
    Problem problem;
    problem.names = {"R0", "mu", "B"};
    problem.data = withBackground(runs, background);
    problem.withGradient = [](const Observation &o, const std::vector<double> &p, double *g) {
        const double t = o.minutes();
        g[2] = t;
        if (o.background) {
            g[0] = g[1] = 0;
            return p[2] * t;
        }
        const double e = std::exp(-p[1] * o.x);
        g[0] = e * t;
        g[1] = -o.x * p[0] * e * t;
        return (p[0] * e + p[2]) * t;
    };
    problem.expected = [gradient = problem.withGradient](const Observation &o, const std::vector<double> &p) {
        double g[3];
        return gradient(o, p, g);
    };
    problem.lower = nonNegative(3);
    problem.lowerIsAnswer = {false, false, true};
    problem.doubts = backgroundDoubt;
    problem.misfit = "fit only the range of thickness where the attenuation is exponential";
    const double b = background ? backgroundRate(background) : 0.5 * lowestRate(runs);
    std::vector<double> x, y, w;
    for (const Observation &o : runs) {
        x.push_back(o.x);
        y.push_back(std::log(netRate(o, b)));
        w.push_back(std::max(o.count, 1.0));
    }
    const Line line = weightedLine(x, y, w);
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
    problem.withGradient = [freeExponent](const Observation &o, const std::vector<double> &p, double *g) {
        const size_t bIndex = freeExponent ? 3 : 2;
        const double t = o.minutes();
        std::fill(g, g + bIndex, 0.0);
        g[bIndex] = t;
        if (o.background)
            return p[bIndex] * t;
        const double base = o.x + p[1];
        if (!(base > 0))
            return std::nan(""); // behind the source: no count expected there
        const double exponent = freeExponent ? p[2] : 2.0;
        const double falloff = std::pow(base, -exponent);
        g[0] = falloff * t;
        g[1] = -exponent * p[0] * falloff / base * t;
        if (freeExponent)
            g[2] = -std::log(base) * p[0] * falloff * t;
        return (p[0] * falloff + p[bIndex]) * t;
    };
    problem.expected = [gradient = problem.withGradient](const Observation &o, const std::vector<double> &p) {
        double g[4];
        return gradient(o, p, g);
    };
    // 1/√(R − B) = (x + x0)/√A is a line in x: slope 1/√A, intercept x0/√A.
    const double b = background ? backgroundRate(background) : 0.5 * lowestRate(runs);
    std::vector<double> x, y, w;
    for (const Observation &o : runs) {
        const double net = netRate(o, b);
        x.push_back(o.x);
        y.push_back(1 / std::sqrt(net));
        // var(1/√R) = var(R)/(4R³), var(R) ≈ n/t²
        w.push_back(4 * net * net * net * o.minutes() * o.minutes() / std::max(o.count, 1.0));
    }
    const Line line = weightedLine(x, y, w);
    double x0 = line.slope > 0 ? line.intercept / line.slope : 0;
    // The source must lie before the nearest point.
    double nearest = x.empty() ? 0 : *std::min_element(x.begin(), x.end());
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
    // The source before the nearest point: x0 > −x_min.
    problem.lower = freeExponent ? std::vector<double>{0, -nearest, 0, 0} : std::vector<double>{0, -nearest, 0};
    problem.lowerIsAnswer = freeExponent ? std::vector<bool>{false, false, false, true}
                                         : std::vector<bool>{false, false, true};
    problem.doubts = backgroundDoubt;
    if (!freeExponent)
        problem.misfit = "try the exponent free";
    return problem;
}

void applyDeadTime(Problem &problem, double tau)
{
    auto inner = problem.withGradient;
    if (!inner) {
        problem.expected = [inner = problem.expected, tau](const Observation &o, const std::vector<double> &p) {
            const double mu = inner(o, p);
            const double seconds = o.minutes() * 60;
            return seconds > 0 ? mu / (1 + mu * tau / seconds) : mu;
        };
        return;
    }
    // dm/dθ = dμ/dθ / (1 + μτ/t)².
    const size_t p = problem.start.size();
    problem.withGradient = [inner, tau, p](const Observation &o, const std::vector<double> &theta, double *g) {
        const double mu = inner(o, theta, g);
        const double seconds = o.minutes() * 60;
        if (!(seconds > 0))
            return mu;
        const double d = 1 + mu * tau / seconds;
        for (size_t j = 0; j < p; ++j)
            g[j] /= d * d;
        return mu / d;
    };
    problem.expected = [gradient = problem.withGradient, p](const Observation &o, const std::vector<double> &theta) {
        std::vector<double> g(p);
        return gradient(o, theta, g.data());
    };
}

Problem plateauProblem(const std::vector<Observation> &runs)
{
    double lowest = Unbounded, highest = -Unbounded;
    for (const Observation &o : runs) {
        lowest = std::min(lowest, o.x);
        highest = std::max(highest, o.x);
    }
    const double middle = runs.empty() ? 0 : (lowest + highest) / 2;
    Problem problem;
    problem.names = {"R", "slope"};
    problem.data = runs;
    problem.withGradient = [middle](const Observation &o, const std::vector<double> &p, double *g) {
        const double t = o.minutes();
        const double along = (o.x - middle) / 1e4; // per cent per 100 units
        const double line = 1 + p[1] * along;
        if (!(line > 0))
            return std::nan(""); // the line reaches no rate there
        g[0] = line * t;
        g[1] = p[0] * along * t;
        return p[0] * line * t;
    };
    problem.expected = [gradient = problem.withGradient](const Observation &o, const std::vector<double> &p) {
        double g[2];
        return gradient(o, p, g);
    };
    problem.lower = {0, -Unbounded};
    problem.lowerIsAnswer = {false, false};
    problem.misfit = "fit only the plateau's flat part";
    // The start: rates weighted by their counts, a straight line in x.
    std::vector<double> x, y, w;
    for (const Observation &o : runs) {
        if (!(o.minutes() > 0))
            continue;
        x.push_back(o.x - middle);
        y.push_back(o.count / o.minutes());
        w.push_back(o.minutes() * o.minutes() / std::max(o.count, 1.0));
    }
    const Line line = weightedLine(x, y, w);
    const double rate = line.intercept > 0 ? line.intercept : std::max(lowestRate(runs), 1.0);
    problem.start = {rate, line.intercept > 0 ? 1e4 * line.slope / line.intercept : 0.0};
    return problem;
}

} // namespace fit
