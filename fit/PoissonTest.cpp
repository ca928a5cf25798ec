/*
 * Turns raw interval counts into a chi-squared verdict in a single stateless pass. The mean found
 * first sets the Poisson law, which fills a table with one class per count value; the tally, the
 * merging and the sum then work on that table in this order. Unusable input leaves early through
 * one helper that gives the reason.
 */
#include "fit/PoissonTest.h"

#include "fit/Fit.h"

#include <boost/math/distributions/poisson.hpp>

#include <algorithm>
#include <cmath>

namespace fit {

std::optional<PoissonGoodness> poissonGoodness(const std::vector<std::int64_t> &counts, std::string *why)
{
    auto fail = [why](const std::string &text) {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (counts.size() < 2)
        return fail("needs at least 2 intervals");
    // The counts later serve as indexes into the class table, so they must not be negative.
    if (std::any_of(counts.begin(), counts.end(), [](std::int64_t c) { return c < 0; }))
        return fail("a negative count");
    PoissonGoodness g;
    g.intervals = int(counts.size());
    double sum = 0;
    for (std::int64_t c : counts)
        sum += double(c);
    g.mean = sum / g.intervals;
    double squares = 0;
    for (std::int64_t c : counts)
        squares += (double(c) - g.mean) * (double(c) - g.mean);
    g.variance = squares / (g.intervals - 1);
    if (g.mean <= 0)
        return fail("no pulse was counted");

    // One class per count from 0 to the largest seen, the last open above.
    const std::int64_t top = *std::max_element(counts.begin(), counts.end());
    const boost::math::poisson_distribution<double> law(g.mean);
    std::vector<CountClass> classes;
    for (std::int64_t k = 0; k <= top; ++k) {
        CountClass c{k, k, 0, g.intervals * boost::math::pdf(law, double(k))};
        classes.push_back(c);
    }
    classes.back().high = -1;
    // This is P(X >= top), so the expectations add up to the number of intervals; with top = 3 it
    // is 1 - cdf(2).
    classes.back().expected = g.intervals * boost::math::cdf(boost::math::complement(law, double(top - 1)));
    if (top == 0)
        classes.back().expected = g.intervals;
    // A count equals its class index only until merging starts.
    for (std::int64_t c : counts)
        classes[size_t(c)].observed += 1;

    // Merge from the low end, then from the high end, until each class expects 5.
    auto mergeInto = [](CountClass &into, const CountClass &from) {
        into.low = std::min(into.low, from.low);
        // -1 means open above and must win; a plain max of -1 and 4 would close the class at 4.
        into.high = (into.high < 0 || from.high < 0) ? -1 : std::max(into.high, from.high);
        into.observed += from.observed;
        into.expected += from.expected;
    };
    // Ten intervals with mean 2 expect 1.35, 2.71 and 2.71 for 0, 1 and 2, which merge to 6.77.
    while (classes.size() > 1 && classes.front().expected < 5) {
        mergeInto(classes[1], classes[0]);
        classes.erase(classes.begin());
    }
    while (classes.size() > 1 && classes.back().expected < 5) {
        mergeInto(classes[classes.size() - 2], classes.back());
        classes.pop_back();
    }
    g.classes = classes;
    if (classes.size() < 3)
        return fail("too few intervals: " + std::to_string(classes.size())
                    + " classes expecting at least 5 each, the test needs 3");
    for (const CountClass &c : classes)
        g.chi2 += (c.observed - c.expected) * (c.observed - c.expected) / c.expected;
    // At least 1, since three classes remain.
    g.ndf = int(classes.size()) - 2;
    g.pValue = chi2PValue(g.chi2, g.ndf);
    return g;
}

} // namespace fit
