// The monitor on each family of counters, on virtual time against the tests'
// own counters written from the published protocols: 20 intervals whose
// counts are the pulses the counter told between the readings, to the
// pulse; a second a kit never sent is flagged missed and left out of the
// interval's seconds; the monitoring file says which counter and protocol;
// a Rad Pro's tube sensitivity is the payload's dose factor when none is given.
#include "FakeClock.h"
#include "FakeCounters.h"
#include "FakeDevice.h"
#include "RecordingSink.h"
#include "Csv.h"

#include "counter/GmcDriver.h"
#include "monitor/Station.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using counter::Protocol;

namespace {

const QDateTime Epoch = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);

struct Rig {
    QTemporaryDir dir;
    FakeClock clock;
    RecordingSink errors;
    FakeLine line{clock};
    std::unique_ptr<FakeCounter> device;
    std::unique_ptr<FakeCounterLine> wire;
    MonitorOptions options;
    std::unique_ptr<Station> station;
    QList<std::pair<IntervalRow, QJsonObject>> rows;

    Rig(FakeCounter *counter, Protocol protocol, std::optional<int> baud = std::nullopt) : device(counter)
    {
        wire = std::make_unique<FakeCounterLine>(clock, line, *device);
        options.port = QStringLiteral("COM1");
        options.station = QStringLiteral("lab");
        options.directory = dir.path();
        options.intervalSeconds = 10;
        station = std::make_unique<Station>(
            options, MonitorPlatform{clock, fakeDeviceFactory(line), errors, [this] { return Epoch.addMSecs(clock.nowMs()); }},
            10000, counter::CounterSetup{protocol, baud});
        QString error;
        if (!station->open(error))
            qFatal("%s", qPrintable(error));
        station->OnInterval = [this](const IntervalRow &row, const QByteArray &json) {
            rows.append({row, QJsonDocument::fromJson(json).object()});
        };
        station->begin();
    }
};

} // namespace

class MonitorCountersTest : public QObject {
    Q_OBJECT

private slots:
    void twentyIntervals_data()
    {
        QTest::addColumn<int>("family");
        QTest::newRow("native") << int(Protocol::Native);
        QTest::newRow("Rad Pro across the wrap") << int(Protocol::RadPro);
        QTest::newRow("GMC-600+, 4 bytes") << int(Protocol::Gmc);
        QTest::newRow("GMC-320, 2 bytes") << int(Protocol::Gmc) + 10;
        QTest::newRow("a line a second") << int(Protocol::CpsLines);
    }
    void twentyIntervals()
    {
        QFETCH(int, family);
        const auto protocol = Protocol(family % 10);
        FakeCounter *device = nullptr;
        switch (protocol) {
        case Protocol::Native:
            device = new FakeNative;
            break;
        case Protocol::RadPro:
            device = new FakeRadPro(4294967295u - 1000);
            break;
        case Protocol::Gmc:
            device = family >= 10 ? new FakeGmc("GMC-320Re 4.55", 57600) : new FakeGmc("GMC-600+Re 1.14");
            break;
        case Protocol::CpsLines:
            device = new FakeCpsLines;
            break;
        }
        device->ratePerMinute = 600;
        Rig rig(device, protocol);
        rig.clock.advance(8000 + 20 * 10000 + 500);
        QVERIFY2(rig.errors.shown.isEmpty(), qPrintable(rig.errors.shown.join('\n')));
        QVERIFY(rig.rows.size() >= 20);
        rig.rows = rig.rows.mid(0, 20);

        // The pulses the counter told between two readings, by its own log.
        qint64 total = 0;
        for (qsizetype i = 0; i < rig.rows.size(); ++i) {
            const IntervalRow &row = rig.rows[i].first;
            QVERIFY(row.count);
            QCOMPARE(row.protocol, counter::protocolName(protocol));
            QVERIFY(!row.counter.isEmpty());
            if (auto *radPro = dynamic_cast<FakeRadPro *>(device)) {
                const auto &r = radPro->readings; // the start's, then one an interval
                QCOMPARE(*row.count, qint64(quint32(r[i + 1].count - r[i].count)));
                QCOMPARE(row.seconds, 10.0);
            } else if (auto *seconds = dynamic_cast<SecondsCounter *>(device)) {
                const qint64 late = protocol == Protocol::Gmc ? counter::GmcDriver::BurstMs : 1;
                const qint64 from = row.start.toMSecsSinceEpoch() - Epoch.toMSecsSinceEpoch();
                const qint64 to = row.end.toMSecsSinceEpoch() - Epoch.toMSecsSinceEpoch();
                // A second that comes in the reading's millisecond is the next
                // interval's; the first interval begins after the line it began on.
                const qint64 lower = i == 0 ? from : from - late;
                QCOMPARE(*row.count, seconds->toldBetween(lower, to - late));
                QCOMPARE(row.seconds, double(seconds->secondsBetween(lower, to - late)));
                QCOMPARE(row.missedSeconds, std::optional<qint64>(0));
            } else {
                QCOMPARE(row.seconds, 10.0);
            }
            total += *row.count;
        }
        QCOMPARE(rig.rows.last().first.cumulative, std::optional<qint64>(total));
        QVERIFY(total > 1500);
        QVERIFY(device->onlyReads());
        // The monitoring file keeps the counter and its protocol.
        const auto file = readCsv(rig.station->file().path());
        QVERIFY(file && file->size() >= 21);
        QCOMPARE(file->at(1).value(file->at(0).indexOf(QLatin1String("protocol"))), counter::protocolName(protocol));
    }

    void missedSecond()
    {
        // A kit's line that never came: its interval has the seconds that
        // came, flagged, and the next interval is whole.
        auto *kit = new FakeCpsLines;
        Rig rig(kit, Protocol::CpsLines);
        rig.clock.advance(3000);
        kit->dropped.insert(15437); // in the second interval
        rig.clock.advance(30000);
        QVERIFY(rig.rows.size() >= 3);
        const IntervalRow &gap = rig.rows[1].first;
        QCOMPARE(gap.missedSeconds, std::optional<qint64>(1));
        QCOMPARE(gap.seconds, 9.0);
        QVERIFY(gap.flags.contains(QStringLiteral("missed seconds")));
        QCOMPARE(rig.rows[1].second.value(QLatin1String("flags_text")).toString(), QStringLiteral("missed seconds"));
        QCOMPARE(rig.rows[2].first.missedSeconds, std::optional<qint64>(0));
        QCOMPARE(rig.rows[2].first.seconds, 10.0);
        const auto file = readCsv(rig.station->file().path());
        QVERIFY(file);
        QCOMPARE(file->at(2).value(file->at(0).indexOf(QLatin1String("missed_s"))), QStringLiteral("1"));
    }

    void radProDoseFactor()
    {
        // No factor given: the tube's sensitivity, 153.8 cpm per µSv/h, is
        // the payload's, and the log says where it came from.
        Rig rig(new FakeRadPro, Protocol::RadPro);
        QStringList notes;
        rig.station->OnNote = [&](const QString &text) { notes.append(text); };
        rig.clock.advance(25000);
        QVERIFY(rig.rows.size() >= 2);
        for (const auto &[row, json] : std::as_const(rig.rows)) {
            QVERIFY(row.usvH);
            QCOMPARE(*row.usvH, *row.rateIpm() / 153.8);
            QCOMPARE(json.value(QLatin1String("usv_h")).toDouble(),
                     QByteArray::number(*row.rateIpm() / 153.8, 'f', 5).toDouble());
        }
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes[0].contains(QStringLiteral("tube sensitivity, 153.800 cpm per µSv/h")), qPrintable(notes[0]));
        bool discovered = false;
        for (const auto &[topic, config] : rig.station->discovery())
            discovered = discovered || topic.contains(QLatin1String("dose_rate"));
        QVERIFY(discovered);
    }
};

QTEST_GUILESS_MAIN(MonitorCountersTest)
#include "tst_monitor_counters.moc"
