#include "fit/DeadTime.h"

#include <array>

namespace fit {

namespace {

std::optional<double> exactTau(double m1, double m12, double m2, double mb)
{
    const double x = m1 * m2 - m12 * mb;
    const double y = m1 * m2 * (m12 + mb) - m12 * mb * (m1 + m2);
    if (!(x > 0) || !(y > 0))
        return std::nullopt;
    // Z < 0 (both sources together counting more than the two alone, as
    // the counts scatter when the losses are small) gives τ < 0: an estimate
    // that is consistent with no dead time, reported as it is.
    const double z = y * (m1 + m2 - m12 - mb) / (x * x);
    if (!(z <= 1))
        return std::nullopt;
    return x * (1 - std::sqrt(1 - z)) / y;
}

} // namespace

std::optional<DeadTime> twoSourceDeadTime(const MeasuredRate &one, const MeasuredRate &both, const MeasuredRate &two,
                                          const MeasuredRate &background)
{
    for (const MeasuredRate *r : {&one, &both, &two, &background})
        if (!(r->seconds > 0) || r->count < 0)
            return std::nullopt;
    // Both sources together count more than either alone, or the runs are
    // not in the order source 1, both, source 2.
    if (!(both.rate() > one.rate()) || !(both.rate() > two.rate()))
        return std::nullopt;
    std::array<double, 4> m{one.rate(), both.rate(), two.rate(), background.rate()};
    const std::array<double, 4> s{one.sigma(), both.sigma(), two.sigma(), background.sigma()};
    const auto tau = exactTau(m[0], m[1], m[2], m[3]);
    if (!tau)
        return std::nullopt;
    double variance = 0;
    for (size_t k = 0; k < 4; ++k) {
        if (s[k] <= 0)
            continue;
        const double h = 1e-4 * s[k];
        auto plus = m, minus = m;
        plus[k] += h;
        minus[k] -= h;
        const auto up = exactTau(plus[0], plus[1], plus[2], plus[3]);
        const auto down = exactTau(minus[0], minus[1], minus[2], minus[3]);
        if (!up || !down)
            return std::nullopt;
        const double derivative = (*up - *down) / (2 * h);
        variance += derivative * derivative * s[k] * s[k];
    }
    return DeadTime{*tau, std::sqrt(variance)};
}

std::optional<double> correctedRate(double measured, double tau)
{
    const double loss = measured * tau;
    if (!(loss < 1))
        return std::nullopt;
    return measured / (1 - loss);
}

} // namespace fit
