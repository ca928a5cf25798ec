// The fit's time on seeded sets: a decay of 80 intervals at normal counts
// (the fit, its profile-likelihood intervals and the χ² p), the same at high
// counts without a background run, two half-lives, a decay and two
// half-lives where B often lies on its bound 0 (whose profiles search two
// valleys), and a decay of 1,000 intervals at 3 → 0.3 pulses whose p comes
// from the parametric bootstrap (as does the double decay's, whose 5-s
// intervals end at a few pulses).
// Meant for a Release build.
//
// bench_fit [sets]   (default 200; the bootstrap case runs sets/20 times)
// Prints tab-separated rows: what, median ms, slowest ms.
//
// bench_fit goodness [sets]   (default 300): how often correct data at
// 3 → 0.3 pulses an interval (1,000 intervals) get p ≤ 5 % with the fit's
// own options (the bootstrap's 500 sets), and from χ²(ndf) for comparison.
#include "fit/Fit.h"
#include "fit/Models.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using fit::Observation;

std::vector<Observation> decay(std::mt19937_64 &random, const std::vector<std::pair<double, double>> &sources, double b,
                               int intervals, double minutes)
{
    std::vector<Observation> data;
    for (int i = 0; i < intervals; ++i) {
        const double t0 = i * minutes, t1 = t0 + minutes;
        double mu = b * minutes;
        for (const auto &[a, halfLife] : sources) {
            const double lambda = std::log(2.0) / halfLife;
            mu += a * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda;
        }
        data.push_back({double(std::poisson_distribution<long long>(mu)(random)), t0, t1, 0, false});
    }
    return data;
}

// Times each fit of sets problems; prints the median and the slowest. The p
// must come by the method named, where one is.
void measure(const char *what, int sets, const std::function<fit::Problem(std::mt19937_64 &)> &make,
             const char *method)
{
    std::mt19937_64 random(1);
    std::vector<double> ms;
    int meaningful = 0, bootstrapped = 0;
    for (int set = 0; set < sets; ++set) {
        const fit::Problem problem = make(random);
        const auto begin = std::chrono::steady_clock::now();
        const auto r = fit::fitPoisson(problem);
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        if (!r || (method && r->pMethod.find(method) != 0)) {
            std::fprintf(stderr, "%s: p by %s, not %s\n", what, r ? r->pMethod.c_str() : "nothing", method);
            std::exit(1);
        }
        meaningful += r->meaningful;
        bootstrapped += r->pMethod != "chi2";
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s\t%.3f\t%.3f\t(%d of %d meaningful, %d with a bootstrap p)\n", what, ms[ms.size() / 2], ms.back(),
                meaningful, sets, bootstrapped);
}

// 1,000 intervals of 1 s from 3 to 0.3 pulses, no background.
fit::Problem faint(std::mt19937_64 &r)
{
    const double minutes = 1.0 / 60;
    return fit::decayProblem(decay(r, {{3 / minutes, 1000 * minutes * std::log(2.0) / std::log(10.0)}}, 0, 1000, minutes),
                             std::nullopt);
}

// The false-reject rate of the goodness-of-fit p at 5 %, over seeded sets.
int goodness(int sets)
{
    std::mt19937_64 random(6);
    int rejected = 0, chi2Rejected = 0;
    for (int set = 0; set < sets; ++set) {
        fit::FitOptions options;
        options.profile = false;
        const auto r = fit::fitPoisson(faint(random), options);
        if (!r || r->pMethod.find("parametric bootstrap") != 0) {
            std::fprintf(stderr, "set %d: p by %s\n", set, r ? r->pMethod.c_str() : "nothing");
            return 1;
        }
        rejected += r->pValue <= 0.05;
        chi2Rejected += fit::chi2PValue(r->chi2, r->ndf) <= 0.05;
    }
    std::printf("sets\tp <= 5 %% (%s)\tp <= 5 %% from chi2(ndf)\n", "bootstrap, 500 sets");
    std::printf("%d\t%.1f %% (%d)\t%.1f %% (%d)\n", sets, 100.0 * rejected / sets, rejected, 100.0 * chi2Rejected / sets,
                chi2Rejected);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "goodness")
        return goodness(argc > 2 ? std::max(20, std::atoi(argv[2])) : 300);
    const int sets = argc > 1 ? std::max(20, std::atoi(argv[1])) : 200;
    std::printf("what\tmedian ms\tslowest ms\n");
    measure("decay, 80 intervals, background run", sets, [](std::mt19937_64 &r) {
        auto data = decay(r, {{2000, 2.552}}, 30, 80, 0.25);
        return fit::decayProblem(data, Observation{double(std::poisson_distribution<long long>(300)(r)), 0, 10, 0, true});
    }, "chi2");
    measure("decay, 80 intervals, high counts, no background", sets, [](std::mt19937_64 &r) {
        return fit::decayProblem(decay(r, {{1e5, 10}}, 2000, 80, 0.25), std::nullopt);
    }, "chi2");
    measure("double decay, 120 intervals", sets, [](std::mt19937_64 &r) {
        auto data = decay(r, {{2000, 0.41}, {400, 2.41}}, 30, 120, 1.0 / 12);
        return fit::doubleDecayProblem(data, Observation{double(std::poisson_distribution<long long>(300)(r)), 0, 10, 0, true});
    }, nullptr); // its 5-s tail expects about 5 pulses: either p
    // B on its bound 0 in about half the sets: the profiles then also
    // search the valley where B leaves it.
    measure("decay, 80 intervals, B = 0, no background run", sets, [](std::mt19937_64 &r) {
        return fit::decayProblem(decay(r, {{1e5, 10}}, 0, 80, 0.25), std::nullopt);
    }, "chi2");
    measure("double decay, 5 min, no background run", sets, [](std::mt19937_64 &r) {
        return fit::doubleDecayProblem(decay(r, {{20000, 0.4}, {3000, 2.4}}, 30, 60, 1.0 / 12), std::nullopt);
    }, nullptr);
    measure("decay, 1000 intervals at 3 -> 0.3, bootstrap p", sets / 20, faint, "parametric bootstrap");
    return 0;
}
