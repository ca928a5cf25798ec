#pragma once
// Whether the counts of equal intervals follow the Poisson distribution: the
// χ² goodness-of-fit test of their frequencies against N·P(k; x̄), the
// classes merged from the low end and from the high end until each expects at
// least 5 (Knoll, Radiation Detection and Measurement, ch. 3). Degrees of
// freedom: classes − 2 (the total and the mean are taken from the data).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fit {

struct CountClass {
    std::int64_t low = 0;
    std::int64_t high = 0; // inclusive; -1 for "and above"
    double observed = 0;
    double expected = 0;
};

struct PoissonGoodness {
    int intervals = 0;
    double mean = 0;
    double variance = 0; // the sample variance, for the dispersion beside it
    std::vector<CountClass> classes;
    double chi2 = 0;
    int ndf = 0;
    double pValue = 0;
};

// None with the reason in *why when fewer than three classes remain after
// merging (too few intervals), or a count is negative.
std::optional<PoissonGoodness> poissonGoodness(const std::vector<std::int64_t> &counts, std::string *why = nullptr);

} // namespace fit
