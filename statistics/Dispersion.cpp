#include "statistics/Dispersion.h"

#include <boost/math/distributions/chi_squared.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

namespace {

// The limits of the exact distribution's work. Two runs: N + 1 outcomes.
constexpr std::int64_t MaxBinomialTotal = 2'000'000;
// Other times: the outcomes are enumerated one by one.
constexpr double MaxOutcomes = 2e6;
// Equal times: the recursion's work grows about as N²·k; at this bound it
// takes about a tenth of a second.
constexpr double MaxEqualTimesWork = 1e6;
// Paths below this probability are dropped from the recursion; what they can
// add to a tail is below 1e-9.
constexpr double Negligible = 1e-17;

// log C(n, r)
double logChoose(std::int64_t n, std::int64_t r)
{
    return std::lgamma(double(n) + 1) - std::lgamma(double(r) + 1) - std::lgamma(double(n - r) + 1);
}

// The binomial probabilities of 0 … n successes in n trials with probability p.
std::vector<double> binomialPmf(std::int64_t n, double p)
{
    std::vector<double> pmf(std::size_t(n + 1));
    if (p >= 1) {
        pmf[std::size_t(n)] = 1;
        return pmf;
    }
    const double lp = std::log(p), lq = std::log1p(-p);
    for (std::int64_t r = 0; r <= n; ++r)
        pmf[std::size_t(r)] = std::exp(logChoose(n, r) + double(r) * lp + double(n - r) * lq);
    return pmf;
}

// The number of ways to put N pulses into k runs, C(N + k − 1, k − 1).
double outcomes(std::int64_t total, std::size_t runs)
{
    return std::exp(logChoose(total + std::int64_t(runs) - 1, std::int64_t(runs) - 1));
}

// Equal times: X² = k·S/N − N with S = ΣN_i². The runs are filled one after
// the other; given m pulses in the runs so far, the next of the r runs left
// takes a binomial share of the N − m left with p = 1/r. The states are
// (m, S) with their probabilities.
using States = std::vector<std::pair<std::int64_t, double>>; // (S, probability), by S, for one m
using Shares = std::vector<std::vector<double>>;             // for each m, the next run's share of N − m

// Calls reach(n, w, states) for each way to m = to: the next run takes n
// pulses, with probability w, after the states at to − n. The ways of
// negligible probability are left out.
template <typename Reach>
void eachPath(const std::vector<States> &level, const Shares &pmf, std::int64_t to, Reach &&reach)
{
    for (std::int64_t n = 0; n <= to; ++n) {
        const std::int64_t from = to - n;
        const States &states = level[std::size_t(from)];
        if (states.empty())
            continue;
        const double w = pmf[std::size_t(from)][std::size_t(n)];
        if (w >= Negligible)
            reach(n, w, states);
    }
}

// The states at m = to once the next run is filled, merged by S. reached and
// dense are room for the work, kept from one call to the next.
void reachStates(const std::vector<States> &level, const Shares &pmf, std::int64_t to, States &merged,
                 States &reached, std::vector<double> &dense)
{
    // The pulses the next run can take (the rest is negligible), and the sums
    // of squares they reach.
    std::int64_t lowest = INT64_MAX, highest = -1;
    std::size_t paths = 0;
    eachPath(level, pmf, to, [&](std::int64_t n, double, const States &states) {
        lowest = std::min(lowest, states.front().first + n * n);
        highest = std::max(highest, states.back().first + n * n);
        paths += states.size();
    });
    if (paths == 0)
        return;
    const auto range = std::size_t(highest - lowest + 1);
    if (double(paths) * std::log2(double(paths) + 2) < double(range)) {
        // Few paths over a wide range (few runs): sort and merge them.
        reached.clear();
        eachPath(level, pmf, to, [&](std::int64_t n, double w, const States &states) {
            for (const auto &[s, q] : states)
                reached.emplace_back(s + n * n, q * w);
        });
        std::sort(reached.begin(), reached.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (std::size_t i = 0; i < reached.size();) {
            double q = 0;
            std::size_t j = i;
            for (; j < reached.size() && reached[j].first == reached[i].first; ++j)
                q += reached[j].second;
            if (q >= Negligible)
                merged.emplace_back(reached[i].first, q);
            i = j;
        }
    } else {
        dense.assign(range, 0.0);
        eachPath(level, pmf, to, [&](std::int64_t n, double w, const States &states) {
            for (const auto &[s, q] : states)
                dense[std::size_t(s + n * n - lowest)] += q * w;
        });
        for (std::size_t i = 0; i < range; ++i)
            if (dense[i] >= Negligible)
                merged.emplace_back(lowest + std::int64_t(i), dense[i]);
    }
}

// The states, for each m, once one more run has taken its share p of what was left.
std::vector<States> fillRun(const std::vector<States> &level, std::int64_t total, double p)
{
    Shares pmf(std::size_t(total + 1));
    for (std::int64_t m = 0; m <= total; ++m)
        if (!level[std::size_t(m)].empty())
            pmf[std::size_t(m)] = binomialPmf(total - m, p);
    std::vector<States> next(std::size_t(total + 1));
    States reached;
    std::vector<double> dense;
    for (std::int64_t to = 0; to <= total; ++to)
        reachStates(level, pmf, to, next[std::size_t(to)], reached, dense);
    return next;
}

// The last run takes what is left: X²'s values with their probabilities, by X².
std::vector<std::pair<double, double>> lastRun(const std::vector<States> &level, std::int64_t total, std::size_t runs)
{
    States finals;
    for (std::int64_t m = 0; m <= total; ++m)
        for (const auto &[s, q] : level[std::size_t(m)])
            finals.emplace_back(s + (total - m) * (total - m), q);
    std::sort(finals.begin(), finals.end());
    std::vector<std::pair<double, double>> values;
    const double k = double(runs), n = double(total);
    for (std::size_t i = 0; i < finals.size();) {
        std::size_t j = i;
        double q = 0;
        for (; j < finals.size() && finals[j].first == finals[i].first; ++j)
            q += finals[j].second;
        values.emplace_back(k * double(finals[i].first) / n - n, q);
        i = j;
    }
    return values;
}

// X²'s values given the total, with their probabilities: the runs filled one by one.
std::vector<std::pair<double, double>> equalTimes(std::int64_t total, std::size_t runs)
{
    std::vector<States> level(std::size_t(total + 1));
    level[0] = {{0, 1.0}};
    for (std::size_t filled = 0; filled + 1 < runs; ++filled)
        level = fillRun(level, total, 1.0 / double(runs - filled));
    return lastRun(level, total, runs);
}

// Any times: every outcome, each with its multinomial probability.
std::vector<std::pair<double, double>> enumerated(std::int64_t total, const std::vector<double> &p)
{
    const std::size_t runs = p.size();
    std::vector<double> expected(runs), tailShare(runs);
    double rest = 1;
    for (std::size_t i = 0; i < runs; ++i) {
        expected[i] = double(total) * p[i];
        tailShare[i] = rest > 0 ? std::min(1.0, p[i] / rest) : 1.0;
        rest -= p[i];
    }
    std::vector<std::pair<double, double>> values;
    const std::function<void(std::size_t, std::int64_t, double, double)> fill = [&](std::size_t i, std::int64_t left,
                                                                                     double chi2, double q) {
        if (i + 1 == runs) {
            const double d = double(left) - expected[i];
            values.emplace_back(chi2 + d * d / expected[i], q);
            return;
        }
        const std::vector<double> pmf = binomialPmf(left, tailShare[i]);
        for (std::int64_t n = 0; n <= left; ++n) {
            const double w = pmf[std::size_t(n)];
            if (q * w < Negligible)
                continue;
            const double d = double(n) - expected[i];
            fill(i + 1, left - n, chi2 + d * d / expected[i], q * w);
        }
    };
    fill(0, total, 0, 1);
    return values;
}

bool near(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
}

} // namespace

const char *dispersionTestName(DispersionTest test)
{
    return test == DispersionTest::ExactConditional ? "exact-conditional" : "chi-square";
}

std::optional<ConditionalDispersion> ConditionalDispersion::exact(std::int64_t total, const std::vector<double> &minutes,
                                                                  Effort effort)
{
    const std::size_t runs = minutes.size();
    if (total < 0 || runs < 2)
        return std::nullopt;
    double sum = 0;
    for (const double t : minutes) {
        if (!(t > 0))
            return std::nullopt;
        sum += t;
    }
    std::vector<double> p;
    for (const double t : minutes)
        p.push_back(t / sum);
    const bool equal = std::all_of(minutes.begin(), minutes.end(), [&](double t) { return near(t, minutes[0]); });

    std::vector<std::pair<double, double>> values;
    if (total == 0)
        values = {{0.0, 1.0}};
    else if (runs == 2 && total <= MaxBinomialTotal)
        values = enumerated(total, p);
    else if (equal && (effort == Effort::Unbounded || double(total) * double(total) * double(runs) <= MaxEqualTimesWork))
        values = equalTimes(total, runs);
    else if (!equal && (effort == Effort::Unbounded || outcomes(total, runs) <= MaxOutcomes))
        values = enumerated(total, p);
    else
        return std::nullopt;

    std::sort(values.begin(), values.end());
    ConditionalDispersion d;
    for (const auto &[x, q] : values) {
        if (!d.values_.empty() && near(x, d.values_.back().first))
            d.values_.back().second += q;
        else
            d.values_.emplace_back(x, q);
    }
    double below = 0;
    for (const auto &value : d.values_) {
        d.below_.push_back(below);
        below += value.second;
    }
    // What the recursion dropped is left out of both tails alike.
    for (double &b : d.below_)
        b /= below;
    for (auto &value : d.values_)
        value.second /= below;
    return d;
}

double ConditionalDispersion::atMost(double x) const
{
    // The first value above x (x's own value counts as x).
    const auto above = std::upper_bound(values_.begin(), values_.end(), x, [](double v, const auto &value) {
        return v < value.first && !near(value.first, v);
    });
    if (above == values_.end())
        return 1;
    return below_[std::size_t(above - values_.begin())];
}

double ConditionalDispersion::atLeast(double x) const
{
    // The first value at x or above.
    const auto from = std::lower_bound(values_.begin(), values_.end(), x, [](const auto &value, double v) {
        return value.first < v && !near(value.first, v);
    });
    if (from == values_.end())
        return 0;
    return 1 - below_[std::size_t(from - values_.begin())];
}

double ConditionalDispersion::pValue(double x) const
{
    return std::min(1.0, 2 * std::min(atMost(x), atLeast(x)));
}

double chiSquarePValue(double x, int degreesOfFreedom)
{
    const boost::math::chi_squared_distribution<double> chi2(degreesOfFreedom);
    const double below = boost::math::cdf(chi2, x);
    return std::min(1.0, 2 * std::min(below, 1 - below));
}

// Where the χ² approximation stands in, it is held to this share of α.
constexpr double ChiSquareMargin = 0.9;

DispersionRule::DispersionRule(std::int64_t total, const std::vector<double> &minutes, double level)
    : exact_(ConditionalDispersion::exact(total, minutes)), degreesOfFreedom_(int(minutes.size()) - 1), level_(level)
{
}

double DispersionRule::pValue(double chiSquare) const
{
    return exact_ ? exact_->pValue(chiSquare) : chiSquarePValue(chiSquare, degreesOfFreedom_);
}

double DispersionRule::threshold() const
{
    return exact_ ? level_ : ChiSquareMargin * level_;
}

bool DispersionRule::passes(double chiSquare) const
{
    return pValue(chiSquare) > threshold();
}

std::optional<Dispersion> dispersion(const std::vector<TimedCount> &runs, double falseFailRate)
{
    if (runs.size() < 2)
        return std::nullopt;
    std::int64_t pulses = 0;
    double minutes = 0, rateSum = 0;
    std::vector<double> times;
    for (const TimedCount &r : runs) {
        if (r.count < 0 || !(r.minutes > 0))
            return std::nullopt;
        pulses += r.count;
        minutes += r.minutes;
        rateSum += double(r.count) / r.minutes;
        times.push_back(r.minutes);
    }
    Dispersion d;
    d.runs = int(runs.size());
    d.meanRate = rateSum / d.runs;
    double squares = 0;
    for (const TimedCount &r : runs)
        squares += std::pow(double(r.count) / r.minutes - d.meanRate, 2);
    d.standardError = std::sqrt(squares / (d.runs - 1) / d.runs);

    d.degreesOfFreedom = d.runs - 1;
    const boost::math::chi_squared_distribution<double> chi2(d.degreesOfFreedom);
    d.level = falseFailRate;
    d.lower = boost::math::quantile(chi2, d.level / 2);
    d.upper = boost::math::quantile(chi2, 1 - d.level / 2);
    if (pulses == 0)
        return d;
    const double rate = double(pulses) / minutes;
    double sum = 0;
    for (const TimedCount &r : runs) {
        const double expected = rate * r.minutes;
        sum += std::pow(double(r.count) - expected, 2) / expected;
    }
    d.chiSquare = sum;
    const DispersionRule rule(pulses, times, d.level);
    d.test = rule.test();
    d.pValue = rule.pValue(sum);
    d.threshold = rule.threshold();
    d.passes = rule.passes(sum);
    return d;
}
