#pragma once
// Repeated counts of one source: their mean rate and whether they scatter as a
// Poisson process should. For counts N_i over times t_i the expected count is
// E_i = R·t_i with R = ΣN_i / Σt_i, and
//     X² = Σ (N_i − E_i)² / E_i,   k − 1 degrees of freedom for k runs,
// which for equal times is the dispersion index Σ(N_i − N̄)² / N̄. The test is
// two-sided: too little scatter (a stuck count) fails as much as too much (a
// drifting source, noise pulses).
//
// Given the total N = ΣN_i, the counts of a Poisson source are multinomial
// with p_i = t_i / Σt_i whatever the source's rate (R. A. Fisher, "The
// significance of deviations from expectation in a Poisson series", Biometrics
// 6 (1950) 17–24; C. R. Rao and I. M. Chakravarti, "Some small sample tests of
// significance for a Poisson distribution", Biometrics 12 (1956) 264–282). The
// exact conditional test takes X²'s distribution over those multinomial
// outcomes; its two-sided p-value is
//     p = min(1, 2·min(P(X² ≤ x | N), P(X² ≥ x | N)))
// and the counter fails when p ≤ α. That holds the false failures of a
// healthy counter at α or below for every N, so for every rate and number of
// runs. With few pulses or few runs the usual χ² approximation cannot: two
// equal counts give X² = 0, below its 2.5 % point 0.000982, however likely
// that is (at 10 pulses a run one pair in eight).
//
// The exact distribution is worked out where that is cheap: two runs by the
// binomial (N + 1 outcomes), equal times by a recursion over the runs on ΣN_i²,
// other times by enumerating the outcomes, as long as that takes a fraction
// of a second (N²·k up to 10⁶ for equal times: N = 316 pulses in all over 10
// runs, 577 over 3; two runs up to N = 2·10⁶). Beyond that the χ²
// distribution (Boost.Math) with k − 1 degrees of freedom stands in, compared
// with 0.9·α: the χ² approximation's false failures swing about α by up to a
// quarter of a percent even at a thousand pulses (lattice effects of the
// discrete counts; 5.26 % at N = 800 over 3 runs), and the margin keeps them
// below it. tests/statistics/tst_dispersion_size works out the false failures
// of both by summing over every outcome.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct TimedCount {
    std::int64_t count = 0;
    double minutes = 0;
};

enum class DispersionTest {
    ExactConditional, // X²'s exact distribution given the total
    ChiSquare,        // the χ² approximation
};

// "exact-conditional", "chi-square".
const char *dispersionTestName(DispersionTest test);

struct Dispersion {
    int runs = 0;
    double meanRate = 0;      // the mean of the runs' rates, pulses per minute
    double standardError = 0; // of that mean: s / √N
    // None when no pulse was counted at all: nothing to compare the scatter with.
    std::optional<double> chiSquare;
    int degreesOfFreedom = 0;
    // The χ² distribution's two-sided interval at 1 − α:
    // the acceptance region of the χ² approximation.
    double lower = 0;
    double upper = 0;
    DispersionTest test = DispersionTest::ChiSquare;
    std::optional<double> pValue; // two-sided; none with chiSquare
    double level = 0.05;          // α
    double threshold = 0.05;      // fails when p is this or less: α, or 0.9·α for the χ² approximation
    bool passes = false;
};

// X²'s distribution given the total, for runs of the given times (minutes).
class ConditionalDispersion {
public:
    enum class Effort {
        Bounded,   // none where it takes more than a fraction of a second
        Unbounded, // however long it takes (for the tests)
    };
    // None where the exact distribution is too costly to work out; then the χ²
    // approximation serves. total ≥ 0, two or more times, each above 0.
    static std::optional<ConditionalDispersion> exact(std::int64_t total, const std::vector<double> &minutes,
                                                      Effort effort = Effort::Bounded);

    // P(X² ≤ x) and P(X² ≥ x); values within a relative 1e-9 of x count as x.
    double atMost(double x) const;
    double atLeast(double x) const;
    // The two-sided p-value of x.
    double pValue(double x) const;
    // The values X² can take with their probabilities, ascending.
    const std::vector<std::pair<double, double>> &values() const { return values_; }

private:
    std::vector<std::pair<double, double>> values_;
    std::vector<double> below_; // Σ of the probabilities before each value
};

// The two-sided p-value of x by the χ² approximation with the given degrees of freedom.
double chiSquarePValue(double x, int degreesOfFreedom);

// The test for a total of N pulses over runs of the given times: exact where
// that is cheap, else the χ² approximation against 0.9·α.
class DispersionRule {
public:
    DispersionRule(std::int64_t total, const std::vector<double> &minutes, double level = 0.05);
    DispersionTest test() const { return exact_ ? DispersionTest::ExactConditional : DispersionTest::ChiSquare; }
    double pValue(double chiSquare) const;
    bool passes(double chiSquare) const;
    // The p-value at or below which it fails.
    double threshold() const;
    // X²'s exact distribution, where the rule uses it.
    const std::optional<ConditionalDispersion> &exact() const { return exact_; }

private:
    std::optional<ConditionalDispersion> exact_;
    int degreesOfFreedom_;
    double level_;
};

// None for fewer than two runs, a negative count or a time not above 0.
std::optional<Dispersion> dispersion(const std::vector<TimedCount> &runs, double falseFailRate = 0.05);
