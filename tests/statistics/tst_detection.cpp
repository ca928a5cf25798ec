// A sample against background (Currie's limits) and repeated counts against
// the Poisson law, with figures from the literature and worked by hand.
#include "statistics/Detection.h"
#include "statistics/Dispersion.h"

#include <QTest>

Q_DECLARE_METATYPE(std::vector<TimedCount>)

class DetectionTest : public QObject {
    Q_OBJECT

private slots:
    void detection_data()
    {
        QTest::addColumn<qint64>("gross");
        QTest::addColumn<double>("grossMinutes");
        QTest::addColumn<qint64>("background");
        QTest::addColumn<double>("backgroundMinutes");
        QTest::addColumn<double>("netRate");
        QTest::addColumn<double>("netSigma");
        QTest::addColumn<double>("critical"); // L_C, ipm
        QTest::addColumn<double>("limit");    // L_D, ipm
        QTest::addColumn<bool>("detected");
        // Equal times: Currie's paired blank, L_C = 2.33·√B and L_D = 2.71 + 4.65·√B counts.
        QTest::newRow("Currie, B = 100, above L_C") << qint64(124) << 1.0 << qint64(100) << 1.0 << 24.0
                                                    << std::sqrt(224.0) << 23.26 << 49.23 << true;
        QTest::newRow("Currie, B = 100, below L_C") << qint64(123) << 1.0 << qint64(100) << 1.0 << 23.0
                                                    << std::sqrt(223.0) << 23.26 << 49.23 << false;
        // Background 200 ipm over 10 min, the sample over 5 min:
        // σ_0 = √(200/5 + 200/10) = 7.746, L_C = 12.74, L_D = 2·12.74 + 1.645²/5 = 26.02.
        QTest::newRow("unequal times, detected") << qint64(1100) << 5.0 << qint64(2000) << 10.0 << 20.0 << 8.0
                                                 << 12.74 << 26.02 << true;
        QTest::newRow("unequal times, not detected") << qint64(1050) << 5.0 << qint64(2000) << 10.0 << 10.0
                                                     << std::sqrt(62.0) << 12.74 << 26.02 << false;
        // No background pulse at all: L_C is 0, L_D = 1.645² / t_g.
        QTest::newRow("no background, no pulse") << qint64(0) << 2.0 << qint64(0) << 2.0 << 0.0 << 0.0 << 0.0
                                                 << 1.35 << false;
        QTest::newRow("no background, one pulse") << qint64(1) << 2.0 << qint64(0) << 2.0 << 0.5 << 0.5 << 0.0
                                                  << 1.35 << true;
    }
    void detection()
    {
        QFETCH(qint64, gross);
        QFETCH(double, grossMinutes);
        QFETCH(qint64, background);
        QFETCH(double, backgroundMinutes);
        const auto d = detectAboveBackground(gross, grossMinutes, background, backgroundMinutes);
        QVERIFY(d);
        QTEST(d->netRate, "netRate");
        QFETCH(double, netSigma);
        QVERIFY(std::abs(d->netSigma - netSigma) < 1e-9);
        QFETCH(double, critical);
        QFETCH(double, limit);
        QVERIFY2(std::abs(d->criticalRate - critical) < 0.01, qPrintable(QString::number(d->criticalRate)));
        QVERIFY2(std::abs(d->detectionRate - limit) < 0.01, qPrintable(QString::number(d->detectionRate)));
        QCOMPARE(d->netCount, d->netRate * grossMinutes);
        QCOMPARE(d->criticalCount, d->criticalRate * grossMinutes);
        QTEST(d->detected, "detected");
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
        QTest::addColumn<bool>("passes");
        // Σ(x − x̄)² = 250, χ² = 2.5 with 4 degrees of freedom: 0.484 … 11.14.
        QTest::newRow("Poisson scatter") << std::vector<TimedCount>{{100, 1}, {110, 1}, {90, 1}, {105, 1}, {95, 1}}
                                         << 100.0 << 3.5355 << 2.5 << 0.4844 << 11.143 << true;
        QTest::newRow("a stuck count") << std::vector<TimedCount>{{123, 1}, {123, 1}, {123, 1}} << 123.0 << 0.0
                                       << 0.0 << 0.0506 << 7.3778 << false;
        QTest::newRow("too much scatter") << std::vector<TimedCount>{{50, 1}, {150, 1}, {100, 1}, {100, 1}, {100, 1}}
                                          << 100.0 << 15.811 << 50.0 << 0.4844 << 11.143 << false;
        // Unequal times: expected counts 100 and 200 at 100 ipm.
        QTest::newRow("unequal times") << std::vector<TimedCount>{{110, 1}, {190, 2}} << 102.5 << 7.5
                                       << (100.0 / 100 + 100.0 / 200) << 0.00098 << 5.0239 << true;
        QTest::newRow("no pulse") << std::vector<TimedCount>{{0, 1}, {0, 1}} << 0.0 << 0.0 << -1.0 << 0.00098
                                  << 5.0239 << false;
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
        if (chiSquare < 0)
            QVERIFY(!d->chiSquare);
        else
            QVERIFY(d->chiSquare && std::abs(*d->chiSquare - chiSquare) < 1e-9);
        QTEST(d->passes, "passes");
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
