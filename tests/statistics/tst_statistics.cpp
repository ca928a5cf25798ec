// Counting statistics against published values.
#include "statistics/Statistics.h"

#include <QTest>

#include <cmath>

class StatisticsTest : public QObject {
    Q_OBJECT

private slots:
    // Exact (Garwood) 95 % limits as the tables print them, to the digits given.
    void poissonLimits_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("0") << qint64(0) << 0.0 << 3.689 << 0.0005;
        QTest::newRow("1") << qint64(1) << 0.0253 << 5.572 << 0.0005;
        QTest::newRow("10") << qint64(10) << 4.795 << 18.390 << 0.0005;
        QTest::newRow("1000") << qint64(1000) << 938.97 << 1063.95 << 0.005;
    }
    void poissonLimits()
    {
        QFETCH(qint64, count);
        QFETCH(double, tolerance);
        const auto s = countStatistics(count);
        QVERIFY(s);
        const auto near = [&](double value, double expected) { return std::abs(value - expected) <= tolerance; };
        QFETCH(double, lower);
        QFETCH(double, upper);
        QVERIFY2(near(s->interval95.lower, lower), qPrintable(QString::number(s->interval95.lower, 'f', 6)));
        QVERIFY2(near(s->interval95.upper, upper), qPrintable(QString::number(s->interval95.upper, 'f', 6)));
        QCOMPARE(s->sigma, std::sqrt(double(count)));
    }

    // 1000 pulses in 5 minutes: 200 ± 6.3 ipm (1σ), relative 3.2 %; the
    // interval scales with the time.
    void rate()
    {
        const auto r = rateStatistics(1000, 5.0);
        QVERIFY(r);
        QCOMPARE(r->perMinute, 200.0);
        QCOMPARE(std::round(r->sigma * 10) / 10, 6.3);
        QVERIFY(std::abs(r->interval95.lower - 938.97 / 5) < 0.001);
        QVERIFY(std::abs(r->interval95.upper - 1063.95 / 5) < 0.001);
        QCOMPARE(std::round(*countStatistics(1000)->relativePercent * 10) / 10, 3.2);
        QVERIFY(!countStatistics(0)->relativePercent); // no relative uncertainty of nothing
    }

    // The largest count the counter can send: within a few pulses of the
    // normal approximation N ± 1.96 √N, which is very close there.
    void largestCount()
    {
        const qint64 n = 2147483647;
        const double z = 1.959964;
        const auto s = countStatistics(n);
        QVERIFY(s);
        QVERIFY2(std::abs(s->interval95.lower - (n - z * s->sigma)) < 3, qPrintable(QString::number(s->interval95.lower, 'f')));
        QVERIFY2(std::abs(s->interval95.upper - (n + z * s->sigma)) < 3, qPrintable(QString::number(s->interval95.upper, 'f')));
    }

    // A negative count is no number of pulses: no uncertainty, no rate statistics;
    // nor is there a rate over no time.
    void noStatistics()
    {
        QVERIFY(!countStatistics(-1));
        QVERIFY(!countStatistics(-2147483648LL));
        QVERIFY(!rateStatistics(-5, 2.0));
        QVERIFY(!rateStatistics(5, 0.0));
    }
};

QTEST_GUILESS_MAIN(StatisticsTest)
#include "tst_statistics.moc"
