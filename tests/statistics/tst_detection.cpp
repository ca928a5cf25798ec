// A sample against background and repeated counts against the Poisson law:
// the exact tests against their sums worked out term by term, Currie's limits
// at large counts, figures from the literature and worked by hand.
#include "statistics/Detection.h"
#include "statistics/Dispersion.h"

#include <QTest>

#include <boost/math/distributions/poisson.hpp>

#include <cmath>
#include <functional>
#include <map>

Q_DECLARE_METATYPE(std::vector<TimedCount>)
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

double logPoisson(qint64 n, double mean)
{
    return double(n) * std::log(mean) - mean - std::lgamma(double(n) + 1);
}

// P(G ≥ g) for G binomial(n, p), term by term.
double binomialAtLeast(qint64 g, qint64 n, double p)
{
    double sum = 0;
    for (qint64 i = g; i <= n; ++i)
        sum += std::exp(std::lgamma(double(n) + 1) - std::lgamma(double(i) + 1) - std::lgamma(double(n - i) + 1)
                        + double(i) * std::log(p) + double(n - i) * std::log1p(-p));
    return sum;
}

// The probability that a sample of this net rate is detected when the
// background's rate is b/t_b: over both Poisson counts.
double detectionProbability(double net, double tg, qint64 b, double tb)
{
    const double grossMean = (double(b) / tb + net) * tg;
    double sum = 0;
    for (qint64 bb = 0; bb <= b + 12 * std::sqrt(double(b)) + 12; ++bb) {
        const double pb = b == 0 ? (bb == 0 ? 1.0 : 0.0) : std::exp(logPoisson(bb, double(b)));
        if (pb < 1e-18)
            continue;
        for (qint64 g = 0; g <= grossMean + 12 * std::sqrt(grossMean) + 12; ++g)
            if (detectsAboveBackground(g, tg, bb, tb))
                sum += pb * std::exp(logPoisson(g, grossMean));
    }
    return sum;
}

// Every outcome of N pulses over runs of these times with its multinomial
// probability: X²'s distribution, the plain way.
std::map<double, double> enumerateOutcomes(qint64 total, const std::vector<double> &times)
{
    double all = 0;
    for (const double t : times)
        all += t;
    std::map<double, double> distribution;
    std::vector<qint64> n(times.size(), 0);
    const std::function<void(std::size_t, qint64)> place = [&](std::size_t i, qint64 left) {
        if (i + 1 == times.size()) {
            n[i] = left;
            double logP = std::lgamma(double(total) + 1), x2 = 0;
            for (std::size_t j = 0; j < n.size(); ++j) {
                const double p = times[j] / all;
                logP += double(n[j]) * std::log(p) - std::lgamma(double(n[j]) + 1);
                x2 += std::pow(double(n[j]) - double(total) * p, 2) / (double(total) * p);
            }
            // Equal values may differ in their last bits.
            distribution[std::round(x2 * 1e9) / 1e9] += std::exp(logP);
            return;
        }
        for (qint64 k = 0; k <= left; ++k) {
            n[i] = k;
            place(i + 1, left - k);
        }
    };
    place(0, total);
    return distribution;
}

} // namespace

class DetectionTest : public QObject {
    Q_OBJECT

private slots:
    void decisionThreshold_data()
    {
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("falseRate");
        QTest::addColumn<long long>("threshold");
        // Checked by hand against the Poisson tail: P(N > 8 | 1) = 1.0e-6 > 1e-6 ≥ P(N > 9).
        QTest::newRow("mean 1, 1e-6") << 1.0 << 1e-6 << static_cast<long long>(9);
        QTest::newRow("mean 20, 1e-4") << 20.0 << 1e-4 << static_cast<long long>(39);
        QTest::newRow("mean 0.01, 1e-4") << 0.01 << 1e-4 << static_cast<long long>(1);
        QTest::newRow("mean 1000, 0.05") << 1000.0 << 0.05 << static_cast<long long>(1052);
        QTest::newRow("no background") << 0.0 << 1e-4 << static_cast<long long>(0);
    }
    void decisionThreshold()
    {
        QFETCH(double, mean);
        QFETCH(double, falseRate);
        QFETCH(long long, threshold);
        const long long k = poissonDecisionThreshold(mean, falseRate);
        if (mean > 0) {
            // The defining property: the tail above k is at most α, above k − 1 more.
            const boost::math::poisson_distribution<double> poisson(mean);
            QVERIFY(boost::math::cdf(boost::math::complement(poisson, double(k))) <= falseRate);
            QVERIFY(k == 0 || boost::math::cdf(boost::math::complement(poisson, double(k - 1))) > falseRate);
        }
        QCOMPARE(k, threshold);
    }

    // The exact test against the binomial tail summed term by term, the
    // critical level against the decision, the detection limit against the
    // probability of detection summed over both Poisson counts.
    void detection_data()
    {
        QTest::addColumn<qint64>("gross");
        QTest::addColumn<double>("grossMinutes");
        QTest::addColumn<qint64>("background");
        QTest::addColumn<double>("backgroundMinutes");
        QTest::addColumn<bool>("detected");
        QTest::addColumn<double>("critical"); // L_C, ipm
        QTest::addColumn<double>("limit");    // L_D, ipm
        // No background pulse in 10 min, one pulse in 5: P(G ≥ 1 | n = 1) = 1/3.
        // From 3 pulses on (1/27 ≤ 5 %); 95 % of Poisson counts reach 3 at a mean of 6.296.
        QTest::newRow("no background, one pulse") << qint64(1) << 5.0 << qint64(0) << 10.0 << false << 0.4
                                                  << 6.2958 / 5;
        // Equal times: 1/32 ≤ 5 % < 1/16; a mean of 9.154 reaches 5 with 95 %.
        QTest::newRow("no background, five pulses") << qint64(5) << 1.0 << qint64(0) << 1.0 << true << 4.0 << 9.1535;
        QTest::newRow("no background, four pulses") << qint64(4) << 1.0 << qint64(0) << 1.0 << false << 4.0 << 9.1535;
        // B = 100: Currie's rule would detect 124 (net 24 > 23.26); the tail is 6.2 %.
        QTest::newRow("B = 100, 124") << qint64(124) << 1.0 << qint64(100) << 1.0 << false << 25.0 << -1.0;
        QTest::newRow("B = 100, 126") << qint64(126) << 1.0 << qint64(100) << 1.0 << true << 25.0 << -1.0;
        QTest::newRow("unequal times") << qint64(1100) << 5.0 << qint64(2000) << 10.0 << true << 13.0 << -1.0;
    }
    void detection()
    {
        QFETCH(qint64, gross);
        QFETCH(double, grossMinutes);
        QFETCH(qint64, background);
        QFETCH(double, backgroundMinutes);
        const auto d = detectAboveBackground(gross, grossMinutes, background, backgroundMinutes);
        QVERIFY(d);
        QCOMPARE(d->limits, DetectionLimits::ExactBinomial);
        QTEST(d->detected, "detected");
        const double p = grossMinutes / (grossMinutes + backgroundMinutes);
        QVERIFY2(std::abs(d->pValue - binomialAtLeast(gross, gross + background, p)) < 1e-9 * d->pValue + 1e-15,
                 qPrintable(QString::number(d->pValue)));
        QCOMPARE(d->detected, d->pValue <= 0.05);

        const double rb = double(background) / backgroundMinutes;
        QCOMPARE(d->netRate, double(gross) / grossMinutes - rb);
        QVERIFY(std::abs(d->netSigma - std::sqrt(double(gross) / grossMinutes / grossMinutes
                                                 + rb / backgroundMinutes)) < 1e-12);
        QCOMPARE(d->backgroundRate, rb);
        QCOMPARE(d->backgroundSigma, std::sqrt(double(background)) / backgroundMinutes);
        // L_C: the largest net count not detected.
        QFETCH(double, critical);
        QVERIFY2(std::abs(d->criticalRate - critical) < 1e-9, qPrintable(QString::number(d->criticalRate)));
        const auto atCritical = qint64(std::llround((d->criticalRate + rb) * grossMinutes));
        QVERIFY(!detectsAboveBackground(atCritical, grossMinutes, background, backgroundMinutes));
        QVERIFY(detectsAboveBackground(atCritical + 1, grossMinutes, background, backgroundMinutes));
        // L_D: detected with 95 % at the background counted.
        QFETCH(double, limit);
        if (limit > 0)
            QVERIFY2(std::abs(d->detectionRate - limit) < 1e-3, qPrintable(QString::number(d->detectionRate)));
        const double power = detectionProbability(d->detectionRate, grossMinutes, background, backgroundMinutes);
        QVERIFY2(std::abs(power - 0.95) < 1e-6, qPrintable(QString::number(power)));
        QCOMPARE(d->netCount, d->netRate * grossMinutes);
        QCOMPARE(d->criticalCount, d->criticalRate * grossMinutes);
        QCOMPARE(d->detectionCount, d->detectionRate * grossMinutes);
    }

    // Above 10 000 background pulses the limits are Currie's: for equal times
    // 2.33·√B and 2.71 + 4.65·√B counts. The decision is still the exact test.
    void currieAtLargeCounts()
    {
        const auto d = detectAboveBackground(20300, 1, 20001, 1);
        QVERIFY(d);
        QCOMPARE(d->limits, DetectionLimits::Currie);
        QVERIFY(std::abs(d->criticalRate - 1.644854 * std::sqrt(2 * 20001.0)) < 1e-3);
        QVERIFY(std::abs(d->detectionRate - (2 * d->criticalRate + 1.644854 * 1.644854)) < 1e-3);
        QVERIFY(std::abs(d->pValue - binomialAtLeast(20300, 40301, 0.5)) < 1e-9);
        QCOMPARE(d->detected, d->pValue <= 0.05);
    }

    void noDetectionWithoutCounts()
    {
        QVERIFY(!detectAboveBackground(-1, 1, 10, 1));
        QVERIFY(!detectAboveBackground(10, 1, -1, 1));
        QVERIFY(!detectAboveBackground(10, 0, 10, 1));
        QVERIFY(!detectAboveBackground(10, 1, 10, 0));
    }

    void dispersion_data()
    {
        QTest::addColumn<std::vector<TimedCount>>("runs");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("standardError");
        QTest::addColumn<double>("chiSquare"); // -1: none
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<int>("test"); // DispersionTest
        QTest::addColumn<bool>("passes");
        const int exact = int(DispersionTest::ExactConditional), chi2 = int(DispersionTest::ChiSquare);
        // Two equal counts: X² = 0, below the χ² distribution's 0.000982, yet
        // one pair in eight at 20 pulses each (P(X² ≤ 0 | 40) = 12.5 %).
        QTest::newRow("two equal counts") << std::vector<TimedCount>{{20, 1}, {20, 1}} << 20.0 << 0.0 << 0.0
                                          << 0.00098 << 5.0239 << exact << true;
        QTest::newRow("two equal small counts") << std::vector<TimedCount>{{5, 1}, {5, 1}} << 5.0 << 0.0 << 0.0
                                                << 0.00098 << 5.0239 << exact << true;
        // Σ(x − x̄)² = 250, χ² = 2.5 with 4 degrees of freedom: 0.484 … 11.14.
        // 500 pulses over 5 runs is past the exact sums: the χ² approximation.
        QTest::newRow("Poisson scatter") << std::vector<TimedCount>{{100, 1}, {110, 1}, {90, 1}, {105, 1}, {95, 1}}
                                         << 100.0 << 3.5355 << 2.5 << 0.4844 << 11.143 << chi2 << true;
        QTest::newRow("a stuck count") << std::vector<TimedCount>{{123, 1}, {123, 1}, {123, 1}} << 123.0 << 0.0
                                       << 0.0 << 0.0506 << 7.3778 << exact << false;
        QTest::newRow("too much scatter") << std::vector<TimedCount>{{50, 1}, {150, 1}, {100, 1}, {100, 1}, {100, 1}}
                                          << 100.0 << 15.811 << 50.0 << 0.4844 << 11.143 << chi2 << false;
        QTest::newRow("too much scatter, few pulses") << std::vector<TimedCount>{{0, 1}, {12, 1}, {0, 1}}
                                                      << 4.0 << 4.0 << 24.0 << 0.0506 << 7.3778 << exact << false;
        // Unequal times: expected counts 100 and 200 at 100 ipm.
        QTest::newRow("unequal times") << std::vector<TimedCount>{{110, 1}, {190, 2}} << 102.5 << 7.5
                                       << (100.0 / 100 + 100.0 / 200) << 0.00098 << 5.0239 << exact << true;
        QTest::newRow("no pulse") << std::vector<TimedCount>{{0, 1}, {0, 1}} << 0.0 << 0.0 << -1.0 << 0.00098
                                  << 5.0239 << exact << false;
    }
    void dispersion()
    {
        QFETCH(std::vector<TimedCount>, runs);
        QFETCH(double, chiSquare);
        const auto d = ::dispersion(runs);
        QVERIFY(d);
        QCOMPARE(d->runs, int(runs.size()));
        QCOMPARE(d->degreesOfFreedom, int(runs.size()) - 1);
        QFETCH(double, mean);
        QFETCH(double, standardError);
        QFETCH(double, lower);
        QFETCH(double, upper);
        QVERIFY(std::abs(d->meanRate - mean) < 1e-9);
        QVERIFY2(std::abs(d->standardError - standardError) < 1e-3, qPrintable(QString::number(d->standardError)));
        QVERIFY2(std::abs(d->lower - lower) < 1e-4 * std::max(1.0, lower), qPrintable(QString::number(d->lower)));
        QVERIFY2(std::abs(d->upper - upper) < 1e-3, qPrintable(QString::number(d->upper)));
        if (chiSquare < 0) {
            QVERIFY(!d->chiSquare && !d->pValue);
            QVERIFY(!d->passes);
            return;
        }
        QVERIFY(d->chiSquare && std::abs(*d->chiSquare - chiSquare) < 1e-9);
        QTEST(int(d->test), "test");
        QTEST(d->passes, "passes");
        QVERIFY(d->pValue);
        QCOMPARE(d->passes, *d->pValue > d->threshold);
        if (d->test == DispersionTest::ExactConditional) {
            // The p-value from every outcome, enumerated.
            std::vector<double> times;
            qint64 total = 0;
            for (const TimedCount &r : runs) {
                times.push_back(r.minutes);
                total += r.count;
            }
            double below = 0, above = 0;
            for (const auto &[x, p] : enumerateOutcomes(total, times)) {
                if (x <= chiSquare + 1e-7)
                    below += p;
                if (x >= chiSquare - 1e-7)
                    above += p;
            }
            QVERIFY2(std::abs(*d->pValue - std::min(1.0, 2 * std::min(below, above))) < 1e-9,
                     qPrintable(QString::number(*d->pValue)));
            QCOMPARE(d->threshold, 0.05);
        } else {
            QCOMPARE(d->threshold, 0.045);
        }
    }

    // X²'s exact distribution by each way of working it out (two runs, equal
    // times, any times) against every outcome enumerated.
    void exactDistribution_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<std::vector<double>>("times");
        QTest::newRow("two runs") << qint64(17) << std::vector<double>{1, 3};
        QTest::newRow("equal times") << qint64(14) << std::vector<double>{2, 2, 2, 2, 2};
        QTest::newRow("other times") << qint64(11) << std::vector<double>{1, 2, 0.5, 4};
    }
    void exactDistribution()
    {
        QFETCH(qint64, total);
        QFETCH(std::vector<double>, times);
        const auto exact = ConditionalDispersion::exact(total, times);
        QVERIFY(exact);
        const std::map<double, double> expected = enumerateOutcomes(total, times);
        QCOMPARE(exact->values().size(), expected.size());
        auto it = expected.begin();
        for (const auto &[x, p] : exact->values()) {
            QVERIFY2(std::abs(x - it->first) < 1e-7, qPrintable(QString::number(x)));
            QVERIFY2(std::abs(p - it->second) < 1e-12, qPrintable(QString::number(p)));
            ++it;
        }
    }

    void noDispersionOfOneRun()
    {
        QVERIFY(!::dispersion({{100, 1}}));
        QVERIFY(!::dispersion({{100, 1}, {-5, 1}}));
        QVERIFY(!::dispersion({{100, 1}, {100, 0}}));
    }
};

QTEST_GUILESS_MAIN(DetectionTest)
#include "tst_detection.moc"
