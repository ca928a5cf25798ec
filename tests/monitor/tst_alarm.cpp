// The alarm as a network runs it, on its own fast loop over virtual time: a
// few stations in a few cells of interval and background, the year's false
// alarms on a shorter horizon with the stated rate scaled up, steps held for
// two days and a ramp of +25 % over a week. bench/alarm prints the whole
// table (20 stations, a year, 12 cells).
#include "monitor/Alarm.h"

#include <QTest>

#include <cmath>
#include <random>

namespace {

// One station on virtual time: its alarm and its true background.
struct Station {
    Alarm alarm;
    std::mt19937_64 random;
    double mean; // pulses an interval
    double seconds;

    Station(int interval, double cpm, double falseAlarmsPerYear, std::uint64_t seed)
        : alarm(AlarmSettings{double(interval), falseAlarmsPerYear, std::nullopt, std::nullopt, 3}), random(seed),
          mean(cpm * interval / 60), seconds(interval)
    {
    }
    qint64 intervals(double days) const { return qint64(std::llround(days * 86400 / seconds)); }
    Alarm::Verdict step(double factor)
    {
        std::poisson_distribution<qint64> pulses(mean * factor);
        return alarm.assess(pulses(random), seconds);
    }
    void learn()
    {
        while (!alarm.held())
            step(1);
    }
};

void cells()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<double>("cpm");
    QTest::newRow("10 s, 10 cpm") << 10 << 10.0;
    QTest::newRow("60 s, 30 cpm") << 60 << 30.0;
    QTest::newRow("600 s, 300 cpm") << 600 << 300.0;
    QTest::newRow("10 s, 10,000 cpm") << 10 << 10000.0;
}

constexpr int Stations = 4;

} // namespace

class AlarmTest : public QObject {
    Q_OBJECT

private slots:
    void falseAlarmsPerYear_data() { cells(); }
    void falseAlarmsPerYear()
    {
        // Stated at 20 a station-year over a tenth of a year: at most 2 a
        // station, the learning day included, whatever the interval.
        QFETCH(int, seconds);
        QFETCH(double, cpm);
        const double perYear = 20;
        const double years = 0.1;
        int alarms = 0, faults = 0;
        for (int s = 0; s < Stations; ++s) {
            Station station(seconds, cpm, perYear, 100 + std::uint64_t(s));
            bool on = false, fault = false;
            for (qint64 i = 0, n = station.intervals(years * 365.25); i < n; ++i) {
                const Alarm::Verdict v = station.step(1);
                alarms += v.active && !on;
                faults += v.fault != Fault::None && !fault;
                on = v.active;
                fault = v.fault != Fault::None;
            }
        }
        const double stated = perYear * years * Stations;
        qInfo("%d false alarms and %d false faults over %.1f station-years, stated at most %.0f each", alarms, faults,
              Stations * years, stated);
        QVERIFY(alarms <= stated);
        QVERIFY(faults <= stated);
    }

    void stepsHeld_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<double>("cpm");
        QTest::addColumn<double>("rise");
        for (const double rise : {1.25, 1.5, 2.0})
            for (const auto &[seconds, cpm] : {std::pair{10, 10.0}, {60, 30.0}, {600, 300.0}, {10, 10000.0}})
                QTest::addRow("%d s, %g cpm, x%g", seconds, cpm, rise) << seconds << cpm << rise;
    }
    void stepsHeld()
    {
        // A step held two days: raised, then on in at least 99 % of the
        // intervals, never cleared, the background unchanged; the delay to
        // the alarm near the delay the station states (Siegmund).
        QFETCH(int, seconds);
        QFETCH(double, cpm);
        QFETCH(double, rise);
        double measured = 0, stated = 0;
        for (int s = 0; s < Stations; ++s) {
            Station station(seconds, cpm, 1, 200 + std::uint64_t(s));
            station.learn();
            const double background = *station.alarm.backgroundIpm();
            stated += *station.alarm.expectedDelay(rise) / Stations;
            qint64 first = -1, on = 0, after = 0;
            int clearings = 0;
            for (qint64 i = 0, n = station.intervals(2); i < n; ++i) {
                const Alarm::Verdict v = station.step(rise);
                if (v.active && first < 0)
                    first = i;
                if (first >= 0) {
                    ++after;
                    on += v.active;
                    clearings += v.changed && !v.active;
                }
            }
            QVERIFY(first >= 0);
            measured += double(first + 1) / Stations;
            QVERIFY2(double(on) >= 0.99 * double(after), qPrintable(QStringLiteral("%1 of %2").arg(on).arg(after)));
            QCOMPARE(clearings, 0);
            QCOMPARE(*station.alarm.backgroundIpm(), background);
        }
        qInfo("delay: %.1f intervals measured, %.1f stated", measured, stated);
        QVERIFY(measured <= 2 * stated + 1 && measured >= stated / 2 - 1);
    }

    void rampRaisedAndHeld_data() { cells(); }
    void rampRaisedAndHeld()
    {
        // +25 % over 7 days: raised on the way, and never cleared after.
        QFETCH(int, seconds);
        QFETCH(double, cpm);
        for (int s = 0; s < Stations; ++s) {
            Station station(seconds, cpm, 1, 300 + std::uint64_t(s));
            station.learn();
            const qint64 n = station.intervals(7);
            qint64 first = -1;
            for (qint64 i = 0; i < n; ++i) {
                const Alarm::Verdict v = station.step(1 + 0.25 * double(i) / double(n));
                if (v.active && first < 0)
                    first = i;
                QVERIFY2(first < 0 || v.active, qPrintable(QStringLiteral("cleared on day %1").arg(i * seconds / 86400.0)));
            }
            QVERIFY(first >= 0);
        }
    }
};

QTEST_GUILESS_MAIN(AlarmTest)
#include "tst_alarm.moc"
