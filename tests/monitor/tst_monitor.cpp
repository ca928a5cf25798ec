// The monitor's parts on virtual time and an in-memory line: the interval
// loop against a counter that answers as the simulator does, the alarm's
// threshold and hysteresis, the outbox across restarts, the monitor's
// command line, and a week of monitoring with memory and descriptors flat.
#include "FakeClock.h"
#include "FakeDevice.h"
#include "RecordingSink.h"

#include "monitor/Alarm.h"
#include "monitor/Outbox.h"
#include "monitor/Station.h"
#include "statistics/Detection.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>


#include <cmath>
#include <random>

namespace {

// A counter behind the in-memory line: "$R" answers "Reset" and its name,
// "$S" starts (count from 0) or stops counting and answers the count, "$I"
// answers the count; pulses come as a Poisson process of ratePerMinute.
struct Counter {
    FakeClock &clock;
    FakeLine &line;
    double ratePerMinute = 30;
    std::mt19937_64 random{7};
    bool counting = false;
    qint64 count = 0;
    qint64 countedUntil = 0;
    qsizetype served = 0;
    bool silent = false;
    std::optional<qint64> fixedCount{}; // every answer this count (geiger-sim --fixed-count)

    void advance()
    {
        const qint64 now = clock.nowMs();
        if (counting && now > countedUntil) {
            std::poisson_distribution<qint64> pulses(ratePerMinute * double(now - countedUntil) / 60000.0);
            count += pulses(random);
        }
        countedUntil = now;
    }
    void reply(const QByteArray &text) { line.receive("\n" + text + "\r"); }
    QByteArray answer() const { return QByteArray::number(fixedCount.value_or(count)); }
    // Answers every command written since the last call.
    void serve()
    {
        while (served < line.writes.size()) {
            const QByteArray bytes = line.writes[served++].bytes;
            if (silent)
                continue;
            advance();
            if (bytes == "$R") {
                reply("Reset");
                reply("Orvelt GZ-1 Fake");
            } else if (bytes == "$S") {
                counting = !counting;
                if (counting)
                    count = 0;
                reply(answer());
            } else if (bytes == "$I" || bytes == "$i") {
                reply(answer());
            }
        }
    }
    // Moves virtual time on in steps, the counter answering as it goes.
    void run(qint64 ms, qint64 step = 1000)
    {
        for (qint64 done = 0; done < ms; done += step) {
            clock.advance(std::min(step, ms - done));
            serve();
        }
    }
};

const QDateTime Epoch = QDateTime(QDate(2026, 1, 5), QTime(0, 0), Qt::UTC);

// A station on virtual time in a folder of its own.
struct Rig {
    QTemporaryDir dir;
    FakeClock clock;
    RecordingSink errors;
    FakeLine line{clock};
    Counter counter{clock, line};
    MonitorOptions options;
    std::unique_ptr<Station> station;
    QList<IntervalRow> rows;
    bool keepRows = true; // else only the last and their number
    qsizetype rowCount = 0;
    std::optional<int> finished;

    explicit Rig(const QString &parent = QDir::tempPath())
        : dir(parent + QStringLiteral("/tst_monitor-XXXXXX"))
    {
        options.port = QStringLiteral("COM1");
        options.station = QStringLiteral("lab");
        options.directory = dir.path();
        options.intervalSeconds = 60;
        options.mqttHost = QStringLiteral("broker.invalid"); // publishes: keeps an outbox
    }
    void open()
    {
        rows.clear();
        finished.reset();
        station = std::make_unique<Station>(
            options,
            MonitorPlatform{clock, fakeDeviceFactory(line), errors,
                            [this] { return Epoch.addMSecs(clock.nowMs()); }},
            qint64(options.intervalSeconds) * 1000);
        QString error;
        QVERIFY2(station->open(error), qPrintable(error));
        station->OnInterval = [this](const IntervalRow &row, const QByteArray &) {
            ++rowCount;
            if (!keepRows)
                rows.clear();
            rows.append(row);
        };
        station->OnFinished = [this](int code) { finished = code; };
        station->begin();
        counter.serve();
    }
    QList<QStringList> fileRows() const
    {
        QList<QStringList> result;
        QFile file(monitoringFilePath(options.directory, options.station));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                result.append(QString::fromUtf8(line.trimmed()).split(u','));
        return result;
    }
};

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The interval messages the outbox hands out, as "seq end" (the end's time
// empty for a row that had none).
QStringList queuedIntervals(Outbox &outbox)
{
    QStringList queued;
    while (const auto message = outbox.next())
        if (message->topic.endsWith(QLatin1String("/interval"))) {
            const QJsonObject o = QJsonDocument::fromJson(message->payload).object();
            queued << QStringLiteral("%1 %2").arg(qint64(o.value("seq").toDouble())).arg(o.value("end").toString());
        }
    return queued;
}

QStringList seqsOf(const QStringList &queued)
{
    QStringList seqs;
    for (const QString &entry : queued)
        seqs << entry.section(u' ', 0, 0);
    return seqs;
}

qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

} // namespace

class MonitorTest : public QObject {
    Q_OBJECT

private slots:
    void intervalsOnTheWire()
    {
        // "$S" once, then "$I" at each interval's end; the counts are the
        // differences of the cumulative readings, and their sum the last one.
        Rig rig;
        rig.open();
        rig.counter.run(3 * 60000 + 500);
        QCOMPARE(rig.line.timeline().mid(2), (QStringList{"100 $S", "60100 $I", "120100 $I", "180100 $I"}));
        QCOMPARE(rig.rows.size(), 3);
        qint64 sum = 0;
        for (int i = 0; i < 3; ++i) {
            const IntervalRow &row = rig.rows[i];
            QCOMPARE(row.seq, i + 1);
            QCOMPARE(row.seconds, 60.0);
            QCOMPARE(row.start, Epoch.addMSecs(100 + i * 60000));
            sum += *row.count;
            QCOMPARE(*row.cumulative, sum);
        }
        QCOMPARE(rig.rows[0].flags, QStringList{"restarted"});
        QVERIFY(rig.rows[1].flags.isEmpty());
        QCOMPARE(rig.counter.count, sum + (rig.counter.count - sum)); // the counter goes on counting
        QVERIFY(sum > 30 && sum < 150);

        // The stop: "$S", the shorter last interval from the stop's answer.
        rig.counter.run(20000);
        rig.station->stop();
        rig.counter.serve();
        QCOMPARE(rig.finished, 130);
        QCOMPARE(rig.line.timeline().last(), QStringLiteral("200600 $S"));
        QCOMPARE(rig.rows.size(), 4);
        QCOMPARE(rig.rows[3].flags, QStringList{"stopped"});
        QCOMPARE(rig.rows[3].seconds, 20.5);
        QCOMPARE(*rig.rows[3].cumulative, rig.counter.count);
        QVERIFY(!rig.counter.counting);

        // The file has every row, RFC 4180, header first; a restart continues
        // the sequence.
        const QList<QStringList> file = rig.fileRows();
        QCOMPARE(file.size(), 5);
        QCOMPARE(file[0].join(u','), QString::fromLatin1(MonitoringFile::Header));
        QCOMPARE(file[4].value(0), QStringLiteral("4"));
        // The monitor before was killed and left the counter counting: the
        // start's "$S" stops it (its answer is no 0), one more starts it again.
        rig.station.reset();
        rig.counter.counting = true;
        rig.counter.count = 777;
        rig.line.clearWrites();
        rig.counter.served = 0;
        rig.open();
        rig.counter.run(60500);
        QCOMPARE(rig.line.timeline().mid(2, 3),
                 (QStringList{"200700 $S", "200700 $S", "260700 $I"}));
        QVERIFY(rig.counter.counting);
        QCOMPARE(rig.rows.size(), 1);
        QCOMPARE(rig.rows[0].seq, 5);
        QCOMPARE(rig.rows[0].flags, QStringList{"restarted"});
        QCOMPARE(rig.rows[0].count, rig.counter.count);
        QVERIFY(*rig.rows[0].count < 777);
    }

    void killedWhileCounting()
    {
        // Killed (no "$S"): the counter counts on. The next start finds it
        // counting; what it counted since the last row is an interval of its
        // own, flagged "gap", from that row's end to the start's reading, so
        // the counts add up to every pulse the counter counted.
        Rig rig;
        rig.open();
        rig.counter.run(3 * 60000 + 500);
        const IntervalRow before = rig.rows.last();
        rig.station.reset();
        rig.counter.run(150000);
        const qint64 downAt = rig.clock.nowMs();
        rig.line.clearWrites();
        rig.counter.served = 0;
        rig.open();
        rig.counter.run(60500);
        QCOMPARE(rig.rows.size(), 2);
        const IntervalRow &gap = rig.rows[0];
        QCOMPARE(gap.seq, before.seq + 1);
        QCOMPARE(gap.flags, QStringList{"gap"});
        QCOMPARE(gap.start, before.end);
        QVERIFY(gap.seconds >= double(downAt - 180100) / 1000);
        QCOMPARE(*gap.count, *gap.cumulative - *before.cumulative);
        QVERIFY(*gap.count > 30); // 2.5 minutes at 30 a minute
        QCOMPARE(rig.rows[1].flags, QStringList{"restarted"});
        qint64 sum = 0;
        const QList<QStringList> file = rig.fileRows();
        for (qsizetype i = 1; i < file.size() - 1; ++i)
            sum += file[i].value(4).toLongLong();
        QCOMPARE(sum, *gap.cumulative);
        QCOMPARE(file[4].value(11), QStringLiteral("gap"));
    }

    void payloadAndDiscovery_data()
    {
        QTest::addColumn<double>("usvPerCpm"); // 0: none given
        QTest::newRow("with a factor") << 0.0057;
        QTest::newRow("without") << 0.0;
    }
    void payloadAndDiscovery()
    {
        // The message carries what a consumer needs without templates, and
        // Home Assistant's configs use ids it accepts: a "." of the station's
        // name becomes "_" there, the station's own topics keep it.
        QFETCH(double, usvPerCpm);
        const std::optional<double> factor = usvPerCpm > 0 ? std::optional(usvPerCpm) : std::nullopt;
        Rig rig;
        rig.options.station = QStringLiteral("lab.north");
        rig.options.usvPerCpm = factor;
        rig.open();
        rig.counter.run(2 * 60000 + 500);
        const IntervalRow row = rig.rows.last();
        const QJsonObject o = QJsonDocument::fromJson(rig.station->intervalJson(row)).object();
        QCOMPARE(qint64(o.value("time").toDouble()), row.end.toMSecsSinceEpoch());
        QCOMPARE(qint64(o.value("start_ms").toDouble()), row.start.toMSecsSinceEpoch());
        QCOMPARE(o.value("cpm"), o.value("rate_ipm"));
        QCOMPARE(o.value("flags").toString(), row.flags.join(u';'));
        QCOMPARE(o.value("flags_text"), o.value("flags"));
        QCOMPARE(o.contains("usv_h"), bool(factor));
        // Flat, as a consumer that writes each key as a field takes it: no
        // null, no list, no object; a figure an interval lacks has no key.
        IntervalRow lost = row;
        lost.count.reset();
        lost.cumulative.reset();
        lost.threshold.reset();
        lost.backgroundIpm.reset();
        lost.usvH.reset();
        lost.flags = QStringList{QStringLiteral("restarted"), QStringLiteral("link lost")};
        for (const IntervalRow &r : {rig.rows.first(), row, lost}) {
            const QJsonObject flat = QJsonDocument::fromJson(rig.station->intervalJson(r)).object();
            for (auto it = flat.begin(); it != flat.end(); ++it)
                QVERIFY2(it->isString() || it->isDouble() || it->isBool(), qPrintable(it.key()));
        }
        const QJsonObject none = QJsonDocument::fromJson(rig.station->intervalJson(lost)).object();
        for (const char *key : {"count", "cumulative", "rate_ipm", "rate_sigma_ipm", "cpm", "threshold", "usv_h"})
            QVERIFY2(!none.contains(QLatin1String(key)), key);
        QCOMPARE(none.value("flags").toString(), QStringLiteral("restarted;link lost"));
        const QList<QStringList> file = rig.fileRows();
        if (factor) {
            QVERIFY(qAbs(o.value("usv_h").toDouble() - o.value("rate_ipm").toDouble() * *factor) < 1e-5);
            QCOMPARE(file.last().value(12), QString::number(*row.usvH, 'f', 5));
        } else {
            QCOMPARE(file.last().value(12), QString());
        }

        QMap<QString, QJsonObject> configs;
        for (const auto &[topic, payload] : rig.station->discovery())
            configs.insert(topic, QJsonDocument::fromJson(payload).object());
        const QString sensor = QStringLiteral("homeassistant/sensor/geiger_lab_north/%1/config");
        QVERIFY(configs.contains(sensor.arg("rate")));
        QVERIFY(configs.contains("homeassistant/binary_sensor/geiger_lab_north/alarm/config"));
        QCOMPARE(configs.contains(sensor.arg("dose_rate")), bool(factor));
        for (auto it = configs.cbegin(); it != configs.cend(); ++it) {
            static const QRegularExpression allowed(QStringLiteral("^homeassistant/[a-z_]+/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/config$"));
            QVERIFY2(allowed.match(it.key()).hasMatch(), qPrintable(it.key()));
            QVERIFY(!it->contains("object_id"));
            QVERIFY(it->value("default_entity_id").toString().endsWith(it->value("unique_id").toString()));
            QCOMPARE(it->value("origin").toObject().value("name").toString(), QStringLiteral("geiger-measure"));
        }
        QCOMPARE(configs[sensor.arg("rate")].value("default_entity_id").toString(),
                 QStringLiteral("sensor.geiger_lab_north_rate"));
        QCOMPARE(configs[sensor.arg("rate")].value("state_topic").toString(), QStringLiteral("geiger/lab.north/state"));
        QCOMPARE(configs[sensor.arg("rate")].value("json_attributes_topic").toString(),
                 QStringLiteral("geiger/lab.north/state"));
        QCOMPARE(configs[sensor.arg("cumulative")].value("state_class").toString(), QStringLiteral("total_increasing"));
        if (factor)
            QCOMPARE(configs[sensor.arg("dose_rate")].value("unit_of_measurement").toString(), QStringLiteral("µSv/h"));
        for (const QJsonObject &config : configs)
            QVERIFY(!config.value("unit_of_measurement").toString().contains(QStringLiteral("Sv")) || factor);
    }

    void crashBetweenFileAndOutbox()
    {
        // The last run ended after the row went into the monitoring file and
        // before its message went into the outbox: the next start queues it.
        Rig rig;
        rig.open();
        rig.counter.run(2 * 60000 + 500);
        rig.station.reset();
        {
            MonitoringFile file;
            QString error;
            QVERIFY(file.open(monitoringFilePath(rig.options.directory, "lab"), error));
            IntervalRow row = rig.rows.last();
            row.seq = 3;
            row.alarm = true; // and the alarm it raised
            QVERIFY(file.append(row, error));
        }
        rig.open();
        QStringList queued;
        while (const auto message = rig.station->outbox().next())
            queued << QStringLiteral("%1 %2").arg(
                message->topic, QJsonDocument::fromJson(message->payload).object().value("seq").toVariant().toString());
        QCOMPARE(queued, (QStringList{"geiger/lab/interval 1", "geiger/lab/interval 2", "geiger/lab/interval 3",
                                      "geiger/lab/alarm 3", "geiger/lab/interval 4"})); // 4: the gap since
    }

    void oneMonitorAStation()
    {
        // A second monitor of the same station in the same folder would mix
        // its rows into the first one's: it is refused.
        Rig rig;
        rig.open();
        rig.counter.run(60500);
        const qint64 outboxSize = QFileInfo(outboxPath(rig.options.directory, "lab")).size();
        Station second(rig.options,
                       MonitorPlatform{rig.clock, fakeDeviceFactory(rig.line), rig.errors, [] { return Epoch; }},
                       60000);
        QString error;
        QVERIFY(!second.open(error));
        QVERIFY2(error.endsWith(QLatin1String(" is in use: another monitor of this station runs")), qPrintable(error));
        QCOMPARE(QFileInfo(outboxPath(rig.options.directory, "lab")).size(), outboxSize); // left as it was
        QVERIFY(outboxSize > 0);
    }

    void linkLostAndBack()
    {
        // The port goes away in the middle of an interval: that interval ends
        // without a count; the port is tried every 5 s, and counting starts
        // again when the counter is back.
        Rig rig;
        rig.open();
        rig.counter.run(90000);
        rig.line.hangUp();
        rig.counter.counting = false; // it went away with the port
        rig.counter.run(30000);
        QCOMPARE(rig.rows.size(), 2);
        QCOMPARE(rig.rows[1].flags, QStringList{"link lost"});
        QVERIFY(!rig.rows[1].count);
        QCOMPARE(rig.rows[1].seconds, 30.0);
        rig.line.replug();
        rig.counter.run(70000);
        QCOMPARE(rig.rows.size(), 3);
        QCOMPARE(rig.rows[2].seq, 3);
        QCOMPARE(rig.rows[2].flags, QStringList{"restarted"});
        QCOMPARE(*rig.rows[2].count, *rig.rows[2].cumulative);
        QVERIFY(!rig.finished);

        // A counter that started again by itself: its count went back.
        rig.counter.run(30000);
        rig.counter.count = 0;
        rig.counter.run(30000);
        QCOMPARE(rig.rows.size(), 4);
        QCOMPARE(rig.rows[3].flags, QStringList{"counter reset"});
        QCOMPARE(*rig.rows[3].count, *rig.rows[3].cumulative);

        // A counter that stops answering is given up after 5 s, the same way.
        rig.counter.silent = true;
        rig.counter.run(70000);
        QCOMPARE(rig.rows.size(), 5);
        QCOMPARE(rig.rows[4].flags, QStringList{"link lost"});
        QVERIFY(rig.errors.shown.last().contains(QLatin1String("did not answer \"$I\" within 5 s")));
    }

    void firstConnection_data()
    {
        QTest::addColumn<bool>("portThere");
        QTest::addColumn<int>("code");
        QTest::newRow("no port") << false << 3;
        QTest::newRow("no handshake") << true << 4;
    }
    void firstConnection()
    {
        // At the start a missing port or a silent counter ends the command,
        // as a measurement does: a typing error is not waited for.
        QFETCH(bool, portThere);
        Rig rig;
        if (!portThere)
            rig.line.ports.clear();
        rig.counter.silent = true;
        rig.open();
        rig.counter.run(31000);
        QTEST(rig.finished.value_or(-1), "code");
        QVERIFY(rig.rows.isEmpty());
    }

    void damagedEndOfMonitoringFile_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("setAside");
        // A full disk cut the last row; the row as an earlier start left it, ended.
        QTest::newRow("cut short") << QByteArray("4,2026-12-16") << true;
        QTest::newRow("cut and ended") << QByteArray("4,2026-12-16\r\n") << false;
    }
    void damagedEndOfMonitoringFile()
    {
        // A row cut short is never sent: it is set aside (or left out where
        // it was ended since), and the sequence goes on from the last whole row.
        QFETCH(QByteArray, tail);
        QFETCH(bool, setAside);
        Rig rig;
        rig.open();
        rig.counter.run(3 * 60000 + 500);
        rig.station.reset();
        const QString path = monitoringFilePath(rig.options.directory, "lab");
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(tail);
        file.close();
        rig.open();
        // 4: the time the counter counted on after the last whole row.
        QStringList queued = queuedIntervals(rig.station->outbox());
        QCOMPARE(seqsOf(queued), (QStringList{"1", "2", "3", "4"}));
        QCOMPARE(rig.errors.shown.size(), 1);
        const QString said = rig.errors.shown.first();
        rig.counter.run(60500);
        QCOMPARE(rig.rows.size(), 2);
        QCOMPARE(rig.rows[0].seq, 4);
        QCOMPARE(rig.rows[0].flags, QStringList{"gap"});
        queued = queuedIntervals(rig.station->outbox());
        QCOMPARE(seqsOf(queued), QStringList{"5"});
        QVERIFY(!queued[0].endsWith(u' '));
        const QList<QStringList> rows = rig.fileRows();
        QCOMPARE(rows.last().value(0), QStringLiteral("5"));
        QCOMPARE(rows.last().size(), 16);
        if (setAside) {
            QVERIFY2(said.contains(path + ".damaged") && said.contains("4,2026-12-16"), qPrintable(said));
            QFile side(path + ".damaged");
            QVERIFY(side.open(QIODevice::ReadOnly));
            QCOMPARE(side.readAll(), QByteArray("4,2026-12-16\n"));
            QCOMPARE(rows.size(), 6);
        } else {
            QVERIFY2(said.contains("1 damaged rows"), qPrintable(said));
            QCOMPARE(rows.size(), 7); // left where it is, and out of the count
        }
    }

    void damagedOutboxLine_data()
    {
        QTest::addColumn<QByteArray>("garbage");
        QTest::newRow("over 1 MiB of garbage") << QByteArray(Outbox::MaxLineBytes + 4000, 'x');
        QTest::newRow("a garbled message") << QByteArray("{\"id\":2,\"seq\":2,\"topic\":\"geiger/lab/inte\u0001");
    }
    void damagedOutboxLine()
    {
        // A damaged line in the middle of the outbox is skipped with a note;
        // the interval it held is sent again from the monitoring file, and
        // nothing after it is lost or given an id twice.
        QFETCH(QByteArray, garbage);
        Rig rig;
        rig.open();
        rig.counter.run(4 * 60000 + 500);
        rig.station.reset();
        const QString path = outboxPath(rig.options.directory, "lab");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        QVERIFY(lines[1].startsWith("{\"id\":2,"));
        lines[1] = garbage;
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join('\n'));
        file.close();

        rig.open();
        rig.counter.run(3 * 60000 + 500);
        QList<qint64> ids;
        QStringList seqs;
        Outbox &outbox = rig.station->outbox();
        while (const auto message = outbox.next()) {
            ids << message->id;
            seqs << QString::number(qint64(QJsonDocument::fromJson(message->payload).object().value("seq").toDouble()));
        }
        QCOMPARE(seqs, (QStringList{"1", "3", "4", "2", "5", "6", "7", "8"})); // 5: the gap
        QCOMPARE(QSet<qint64>(ids.begin(), ids.end()).size(), ids.size());
        QCOMPARE(rig.errors.shown.size(), 1);
        QVERIFY2(rig.errors.shown[0].contains(QLatin1String("1 damaged lines")), qPrintable(rig.errors.shown[0]));

        // The broker takes them all: the acknowledgements are kept over the
        // damaged line's id, and the next start has nothing to send again.
        QString error;
        for (const qint64 id : std::as_const(ids))
            QVERIFY(outbox.acknowledge(id, error));
        QCOMPARE(outbox.waiting(), qint64(0));
        rig.station.reset();
        Outbox again;
        QVERIFY(again.open(path, error));
        QCOMPARE(again.waiting(), qint64(0));
        QVERIFY(!again.next());
    }

    void seqNeverGoesBack()
    {
        // The monitoring file moved away (archived): the outbox still knows
        // the last seq, and the new file's rows continue after it.
        Rig rig;
        rig.open();
        rig.counter.run(4 * 60000 + 500);
        rig.station.reset();
        const QString path = monitoringFilePath(rig.options.directory, "lab");
        QVERIFY(QFile::rename(path, path + ".2026-12"));
        rig.open();
        rig.counter.run(2 * 60000 + 500);
        QCOMPARE(rig.rows.size(), 2);
        QCOMPARE(rig.rows[0].seq, 5);
        QCOMPARE(rig.fileRows().value(1).value(0), QStringLiteral("5"));
        QStringList queued = queuedIntervals(rig.station->outbox());
        QCOMPARE(seqsOf(queued), (QStringList{"1", "2", "3", "4", "5", "6"}));
    }

    void noOutboxWithoutBroker()
    {
        // Without a broker nothing would ever take the outbox's messages: there is none.
        Rig rig;
        rig.options.mqttHost.clear();
        rig.open();
        rig.counter.run(3 * 60000 + 500);
        QCOMPARE(rig.rows.size(), 3);
        QVERIFY(!QFile::exists(outboxPath(rig.options.directory, "lab")));
        QVERIFY(!QFile::exists(instancePath(rig.options.directory, "lab")));
        QCOMPARE(rig.fileRows().size(), 4);
    }

    void alarmRaisesAndClears()
    {
        // The tests judge from 10 intervals and 100 pulses on. A count beyond
        // the fast test's threshold raises the alarm at once, and once; it
        // clears only on evidence against the rise that was seen, as strong
        // as the evidence that raises it, with the last K intervals quiet:
        // K quiet intervals alone no longer clear it. Nothing of the rise is
        // learned.
        // Counts that scatter about 20: the same count again and again would
        // be a stuck counter.
        const std::array<qint64, 10> scatter{18, 22, 19, 21, 20, 23, 17, 20, 21, 19};
        Alarm alarm(AlarmSettings{60, 1, std::nullopt, std::nullopt, 3});
        for (const qint64 count : scatter) {
            const Alarm::Verdict v = alarm.assess(count, 60);
            QVERIFY(!v.threshold && !v.active && v.taught);
        }
        QCOMPARE(*alarm.backgroundIpm(), 20.0);
        // Half the year's one false alarm for each test, per one-minute interval.
        QCOMPARE(alarm.falseRate(), 0.5 / (365.25 * 1440));
        QCOMPARE(alarm.slowLimit(), std::log(365.25 * 1440 / 0.5));
        Alarm::Verdict v = alarm.assess(21, 60);
        const qint64 threshold = *v.threshold;
        // The Poisson quantile at the slow test's standing point, 1.12 times
        // the background's upper bound (200 pulses learned: 2/√200 above).
        const double standing = 20 * (1 + 2 / std::sqrt(200.0)) * 0.25 / std::log(1.25);
        QVERIFY(poissonTailAbove(standing, threshold) <= alarm.falseRate());
        QVERIFY(poissonTailAbove(standing, threshold - 1) > alarm.falseRate());
        v = alarm.assess(threshold, 60);
        QVERIFY(!v.active && !v.changed); // at the threshold: no alarm
        v = alarm.assess(80, 60);
        QVERIFY(v.active && v.changed && v.raisedBy == Alarm::Test::Fast);
        v = alarm.assess(80, 60);
        QVERIFY(v.active && !v.changed); // edge-triggered
        // Back at the background: the clearing wants h/(λ − 1 − ln λ) pulses
        // of it against the rise seen (4x, taken as 25 %: 516 pulses).
        int quiet = 0;
        while (alarm.assess(scatter[std::size_t(quiet) % scatter.size()], 60).active && quiet < 1000)
            ++quiet;
        ++quiet;
        const double wanted = alarm.slowLimit() / (0.25 - std::log(1.25)) / 20;
        qInfo("cleared after %d quiet intervals (%.1f wanted)", quiet, wanted);
        QVERIFY(quiet > 3);
        QVERIFY(quiet >= std::floor(wanted) && quiet <= std::ceil(wanted) + 3);
        QCOMPARE(*alarm.backgroundIpm(), 20.0); // the rise was not learned
        alarm.relearn();
        QVERIFY(!alarm.backgroundIpm() && !alarm.active());
    }

    void alarmRightAfterLearning()
    {
        // A true 30 cpm over 10-second intervals, learned from its first ten
        // intervals as 25 pulses (15 ipm): a count of 11 is no alarm yet,
        // for 25 pulses are too few to judge by.
        Alarm alarm(AlarmSettings{10, 1, std::nullopt, std::nullopt, 3});
        for (const qint64 n : {2, 3, 1, 4, 2, 3, 2, 3, 2, 3})
            alarm.assess(n, 10);
        QCOMPARE(alarm.backgroundPulses(), qint64(25));
        QVERIFY(!alarm.backgroundIpm());
        const Alarm::Verdict v = alarm.assess(11, 10);
        QVERIFY(!v.threshold && !v.active);

        // Over many stations, the first interval judged after learning
        // raises a false alarm in a fraction α or less of them (α = 1 % for
        // each test here, to be measurable): the learned background's own
        // uncertainty is inside the tests, which take its upper bound.
        std::mt19937_64 random(11);
        std::poisson_distribution<qint64> pulses(50); // 30 cpm over 100 s
        const int stations = 40000;
        int alarms = 0;
        for (int s = 0; s < stations; ++s) {
            Alarm station(AlarmSettings{100, 1, 0.01, 0.01, 3});
            while (!station.backgroundIpm())
                station.assess(pulses(random), 100);
            alarms += station.assess(pulses(random), 100).active;
        }
        const double rate = double(alarms) / stations;
        qInfo("false alarms in the first interval judged: %.4f (alpha 0.01)", rate);
        QVERIFY2(rate <= 0.01 + 2 * std::sqrt(0.01 * 0.99 / stations), qPrintable(QString::number(rate)));
    }

    void alarmAgainstARise_data()
    {
        QTest::addColumn<double>("rate");       // the background, per minute
        QTest::addColumn<int>("learn");         // intervals of background first
        QTest::addColumn<double>("rise");       // the factor the rate rises by
        QTest::addColumn<int>("held");          // intervals it is held for
        QTest::addColumn<int>("raisedWithin");  // the alarm is on by this interval of the rise
        // A rise by half at 100 pulses an interval, often below the one-
        // interval threshold: it stays an alarm for as long as it lasts
        // (with a restart of the monitor in the middle), and is never learned.
        QTest::newRow("1.5x held 1830 intervals") << 100.0 << 60 << 1.5 << 1830 << 3;
        // A rise twice the background: raised within a few intervals (2.2
        // expected at 30 cpm), no flapping.
        QTest::newRow("2x step") << 30.0 << 200 << 2.0 << 40 << 6;
        // Small rises one interval cannot show: the slow test finds them.
        QTest::newRow("1.5x over 40 intervals") << 30.0 << 200 << 1.5 << 40 << 40;
        QTest::newRow("1.25x over 40 intervals") << 30.0 << 200 << 1.25 << 40 << 40;
    }
    void alarmAgainstARise()
    {
        QFETCH(double, rate);
        QFETCH(int, learn);
        QFETCH(double, rise);
        QFETCH(int, held);
        QFETCH(int, raisedWithin);
        Rig rig(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
        rig.keepRows = false;
        rig.counter.ratePerMinute = rate;
        rig.open();
        rig.counter.run(qint64(learn) * 60000 + 500, 60000);
        const double learned = *rig.station->alarm().backgroundIpm();
        rig.counter.ratePerMinute = rate * rise;
        // Each row's alarm state: raised once, never cleared while the rise holds.
        int seen = 0, changes = 0;
        std::optional<int> raisedAt;
        bool last = false;
        const auto watch = [&] {
            rig.station->OnInterval = [&](const IntervalRow &row, const QByteArray &) {
                ++seen;
                changes += row.alarm != last;
                last = row.alarm;
                if (row.alarm && !raisedAt)
                    raisedAt = seen;
            };
        };
        watch();
        const int first = held > 1000 ? held / 2 : held;
        rig.counter.run(qint64(first) * 60000, 60000);
        if (first < held) {
            // Killed and started again: the background and the alarm come
            // back from the state beside the monitoring file, the rise still
            // not learned.
            rig.station.reset();
            rig.open();
            watch();
            rig.counter.run(qint64(held - first) * 60000, 60000);
        }
        qInfo("raised at interval %d of the rise; %d changes in %d intervals; background %.1f, then %.1f ipm",
              raisedAt.value_or(-1), changes, seen, learned, *rig.station->alarm().backgroundIpm());
        QVERIFY(seen >= held);
        QVERIFY(raisedAt && *raisedAt <= raisedWithin);
        QCOMPARE(changes, 1);
        QVERIFY(rig.station->alarm().active());
        // Nothing of the rise was learned.
        QVERIFY(qAbs(*rig.station->alarm().backgroundIpm() / learned - 1) < 0.01);
        // The rise ends: the alarm clears once the background has shown
        // itself against the rise seen, within two hours at 30 cpm.
        rig.counter.ratePerMinute = rate;
        rig.counter.run(120 * 60000, 60000);
        QVERIFY(!rig.station->alarm().active());
    }

    void falseAlarmsOfASteadyRun_data()
    {
        QTest::addColumn<double>("rate");     // the steady background, per minute
        QTest::addColumn<int>("seconds");     // an interval's length
        QTest::addColumn<double>("alpha");    // both tests' stated false-alarm rate per interval
        QTest::addColumn<int>("intervals");   // judged by both tests
        // Rates high enough to be counted in a run of this length.
        QTest::newRow("30 ipm, 1-min intervals") << 30.0 << 60 << 1e-2 << 20000;
        // Five pulses an interval: the one-interval test is far from continuous.
        QTest::newRow("30 ipm, 10-s intervals") << 30.0 << 10 << 1e-2 << 20000;
    }
    void falseAlarmsOfASteadyRun()
    {
        // A counter that never changes its rate, on the station for many
        // intervals, each test given its rate per interval (the finer
        // control): each finds the background too high in at most its
        // stated share of them. The fast test's are the intervals above its
        // threshold; the slow test's the times its sum climbs to its limit
        // from below (Lorden: at most one in 1/α_s intervals on average).
        QFETCH(double, rate);
        QFETCH(int, seconds);
        QFETCH(double, alpha);
        QFETCH(int, intervals);
        Rig rig(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
        rig.keepRows = false;
        rig.options.intervalSeconds = seconds;
        rig.options.alarmFalseRate = alpha;
        rig.options.alarmSlowFalseRate = alpha;
        rig.options.mqttHost.clear();
        rig.counter.ratePerMinute = rate;
        int judged = 0, fast = 0, slow = 0, raised = 0;
        double learned = 0; // the background's mean over the intervals judged
        std::optional<double> lastSum;
        bool lastAlarm = false;
        rig.open();
        const double limit = rig.station->alarm().slowLimit(); // ln(1/α_s)
        rig.station->OnInterval = [&](const IntervalRow &row, const QByteArray &) {
            if (row.slowSum && row.threshold && row.count) {
                ++judged;
                fast += *row.count > *row.threshold;
                slow += *row.slowSum >= limit && lastSum.value_or(0) < limit;
                raised += row.alarm && !lastAlarm;
                learned += *row.backgroundIpm;
            }
            lastSum = row.slowSum;
            lastAlarm = row.alarm;
        };
        while (judged < intervals)
            rig.counter.run(qint64(seconds) * 1000 * 1000, qint64(seconds) * 1000);
        const double stated = alpha * judged;
        learned /= judged;
        qInfo("%d intervals judged: fast test %d over its threshold, slow test %d times at its limit, alarm raised "
              "%d times; each test's stated rate %.0f, both %.0f; background learned %.2f ipm of %.0f",
              judged, fast, slow, raised, stated, 2 * stated, learned, rate);
        // Three standard deviations of a Poisson count of the stated mean.
        const double slack = 3 * std::sqrt(stated);
        QVERIFY2(fast <= stated + slack, qPrintable(QString::number(fast)));
        QVERIFY2(slow <= stated + slack, qPrintable(QString::number(slow)));
        QVERIFY(raised <= 2 * stated + 3 * std::sqrt(2 * stated));
        QVERIFY(qAbs(learned / rate - 1) < 0.03);
    }

    void alarmOnAStation()
    {
        // On the station the alarm's edges go into the outbox, retained, and
        // the rows say the alarm's state; a restart continues with the
        // background and the alarm from the state beside the monitoring
        // file: judged at once, and cleared only once the background has
        // shown itself (about 17 minutes at 30 cpm), not after K intervals.
        Rig rig;
        rig.options.alarmClearIntervals = 2;
        rig.open();
        rig.counter.run(12 * 60000);
        rig.counter.ratePerMinute = 600;
        rig.counter.run(2 * 60000);
        QVERIFY(rig.rows.size() >= 13);
        QVERIFY(rig.rows.last().alarm);
        QVERIFY(rig.rows.last().threshold);
        rig.station->stop();
        rig.counter.serve();
        QVERIFY(rig.station->alarm().active());

        rig.station.reset();
        rig.counter.ratePerMinute = 30;
        rig.open();
        rig.counter.run(3 * 60000 + 500);
        QVERIFY(rig.rows.value(0).threshold);
        QVERIFY(rig.rows.value(2).alarm);
        rig.counter.run(40 * 60000);
        QVERIFY(!rig.rows.last().alarm);
        QStringList alarms;
        Outbox &outbox = rig.station->outbox();
        while (const auto message = outbox.next())
            if (message->topic == QLatin1String("geiger/lab/alarm")) {
                QVERIFY(message->retain);
                alarms << QJsonDocument::fromJson(message->payload).object().value("state").toString();
            }
        QCOMPARE(alarms, (QStringList{"on", "off"}));
    }

    void statedDelays()
    {
        // Once the background is held the station states its false alarms a
        // year and the delays to the alarm it expects at that background, at
        // the start (summary) and on the alarm topic, in seconds.
        Rig rig(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
        rig.keepRows = false;
        rig.open();
        QVERIFY(rig.station->summary().join(u'\n').contains(QLatin1String("background being learned")));
        rig.counter.run(26 * 3600 * 1000LL, 60000);
        QVERIFY(rig.station->alarm().held());
        // The retained state says so from the interval it was held on.
        QVERIFY(QJsonDocument::fromJson(rig.station->alarmState()).object().value("background_held").toBool());
        rig.station->stop();
        rig.counter.serve();
        rig.station.reset();
        rig.options.falseAlarmsPerYear = 2; // --false-alarms-per-year 2
        rig.open();
        const QString summary = rig.station->summary().join(u'\n');
        qInfo("%s", qPrintable(summary));
        QVERIFY(summary.contains(QLatin1String("at most 2 false alarm(s) a station-year at 60 s intervals")));
        QCOMPARE(rig.station->alarm().falseRate(), 1 / (365.25 * 1440));
        QVERIFY(summary.contains(QLatin1String(", held (learned from")));
        static const QRegularExpression delays(
            QStringLiteral("expected delay to the alarm at [0-9.]+ ipm: \\+10 % [^,]+, \\+25 % [^,]+, \\+50 % [^,]+, 2x "));
        QVERIFY2(delays.match(summary).hasMatch(), qPrintable(summary));
        const QJsonObject state = QJsonDocument::fromJson(rig.station->alarmState()).object();
        QCOMPARE(state.value("false_alarms_per_year").toDouble(), 2.0);
        QVERIFY(state.value("background_held").toBool());
        const QJsonObject delay = state.value("delay_s").toObject();
        QCOMPARE(delay.keys(), (QStringList{"rise_10", "rise_100", "rise_25", "rise_50"}));
        // Larger rises are found sooner; 2x at 30 cpm within a few minutes.
        QVERIFY(delay.value("rise_10").toDouble() > delay.value("rise_25").toDouble());
        QVERIFY(delay.value("rise_25").toDouble() > delay.value("rise_50").toDouble());
        QVERIFY(delay.value("rise_50").toDouble() > delay.value("rise_100").toDouble());
        QVERIFY(delay.value("rise_100").toDouble() < 600);
    }

    void counterFaults_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<double>("cpm");
        QTest::addColumn<QString>("counter"); // what the counter does for an hour
        QTest::addColumn<QString>("fault");
        QTest::newRow("dead, 10 s at 10 cpm") << 10 << 10.0 << "dead" << "no pulses";
        QTest::newRow("dead, 600 s at 10,000 cpm") << 600 << 10000.0 << "dead" << "no pulses";
        QTest::newRow("stuck, 60 s at 30 cpm") << 60 << 30.0 << "stuck" << "stuck";
        QTest::newRow("stuck, 600 s at 10 cpm") << 600 << 10.0 << "stuck" << "stuck";
        QTest::newRow("half rate, 10 s at 30 cpm") << 10 << 30.0 << "half" << "rate low";
        QTest::newRow("half rate, 60 s at 300 cpm") << 60 << 300.0 << "half" << "rate low";
    }
    void counterFaults()
    {
        // A dead counter (no pulses), a stuck one (the same count each
        // interval) and one at half its rate are a fault, not an alarm: found
        // within the hour, never learned (the hour of it, and what came just
        // before it was found), the alarm never raised, and over by itself
        // once the counter counts as before, with no alarm in the day after.
        QFETCH(int, seconds);
        QFETCH(double, cpm);
        QFETCH(QString, counter);
        Alarm alarm(AlarmSettings{double(seconds), 1, std::nullopt, std::nullopt, 3});
        std::mt19937_64 random(5);
        const double mean = cpm * seconds / 60;
        // A healthy counter for some hours: the alarms raised and the faults begun.
        const auto healthy = [&](double hours) {
            int raised = 0, faults = 0;
            for (qint64 i = 0, n = qint64(hours * 3600 / seconds); i < n; ++i) {
                std::poisson_distribution<qint64> pulses(mean);
                const Alarm::Verdict v = alarm.assess(pulses(random), seconds);
                raised += v.changed && v.active;
                faults += v.faultChanged && v.fault != Fault::None;
            }
            return std::pair{raised, faults};
        };
        QCOMPARE(healthy(3), (std::pair{0, 0})); // learning, and judging from the first pulses on
        QVERIFY(alarm.judging() && !alarm.held());
        std::optional<qint64> foundAt;
        const qint64 faultIntervals = 3600 / seconds;
        for (qint64 i = 0; i < faultIntervals; ++i) {
            std::poisson_distribution<qint64> half(mean / 2);
            const qint64 count = counter == "dead" ? 0 : counter == "stuck" ? qRound64(mean) : half(random);
            const Alarm::Verdict v = alarm.assess(count, seconds);
            QVERIFY(!v.active);
            if (v.fault != Fault::None && !foundAt) {
                foundAt = i + 1;
                QVERIFY(v.faultChanged);
                QTEST(QString::fromLatin1(faultName(v.fault)), "fault");
            }
        }
        QVERIFY2(foundAt, "not found within the hour");
        qInfo("found after %lld of %lld intervals", *foundAt, faultIntervals);
        // Over once the counter is healthy again. Of the 3 h before, the
        // fault's hour and 2 h after, the background learned the 3 h less
        // the hour that waited to teach when the fault was found (thrown away
        // with it), and the 2 h after less the hour that waits now: not the
        // fault's own.
        QCOMPARE(healthy(2), (std::pair{0, 0}));
        QCOMPARE(alarm.fault(), Fault::None);
        const double found = double(*foundAt * seconds) / 60;
        QVERIFY2(alarm.backgroundMinutes() <= 2 * 60 + found + 60 + seconds / 60.0,
                 qPrintable(QStringLiteral("%1 minutes learned").arg(alarm.backgroundMinutes())));
        QVERIFY(qAbs(*alarm.backgroundIpm() / cpm - 1) < 0.1);
        QCOMPARE(healthy(24), (std::pair{0, 0})); // no alarm, no fault in the day after
    }

    void faultOnAStation()
    {
        // A counter whose count stands still (geiger-sim --fixed-count): each
        // row says the fault, the fault's retained message goes out on and,
        // once it counts again, off; Home Assistant gets a problem entity of
        // its own; standard error says it. The alarm is not raised.
        Rig rig;
        QStringList said;
        rig.open();
        rig.station->OnNote = [&](const QString &text) { said << text; };
        rig.counter.run(30 * 60000 + 500, 60000);
        rig.counter.fixedCount = rig.counter.count;
        rig.counter.run(10 * 60000, 60000);
        QCOMPARE(rig.rows.last().flags, (QStringList{"fault", "no pulses"}));
        QVERIFY(!rig.rows.last().alarm);
        QCOMPARE(rig.fileRows().last().value(11), QStringLiteral("fault;no pulses"));
        const QJsonObject payload = QJsonDocument::fromJson(rig.station->intervalJson(rig.rows.last())).object();
        QCOMPARE(payload.value("fault").toString(), QStringLiteral("no pulses"));
        const QJsonObject state = QJsonDocument::fromJson(rig.station->faultState()).object();
        QCOMPARE(state.value("state").toString(), QStringLiteral("on"));
        QVERIFY(state.value("text").toString().contains(QLatin1String("dead tube")));
        // Counting again: the first interval holds what the counter counted
        // while its reading stood still, and is not judged.
        rig.counter.fixedCount.reset();
        rig.counter.run(30 * 60000, 60000);
        QVERIFY(rig.rows.last().flags.isEmpty());
        for (const IntervalRow &row : std::as_const(rig.rows))
            QVERIFY(!row.alarm);
        QCOMPARE(QJsonDocument::fromJson(rig.station->intervalJson(rig.rows.last())).object().value("fault").toString(),
                 QString());
        QStringList faults;
        Outbox &outbox = rig.station->outbox();
        while (const auto message = outbox.next())
            if (message->topic == QLatin1String("geiger/lab/fault")) {
                QVERIFY(message->retain);
                faults << QJsonDocument::fromJson(message->payload).object().value("state").toString();
            }
        QCOMPARE(faults, (QStringList{"on", "off"}));
        QCOMPARE(said.filter(QLatin1String("counter fault: no pulses")).size(), 1);
        QCOMPARE(said.filter(QLatin1String("fault is over")).size(), 1);
        for (const auto &[topic, payload] : rig.station->discovery())
            if (topic == QLatin1String("homeassistant/binary_sensor/geiger_lab/fault/config")) {
                const QJsonObject config = QJsonDocument::fromJson(payload).object();
                QCOMPARE(config.value("device_class").toString(), QStringLiteral("problem"));
                QCOMPARE(config.value("state_topic").toString(), QStringLiteral("geiger/lab/fault"));
                return;
            }
        QFAIL("no fault entity in the discovery");
    }

    void resumeFromTheEnd()
    {
        // A restart continues from the state saved beside the monitoring
        // file with its last row, reading nothing before it: a row damaged in
        // the middle since goes unnoticed. Without a state that fits (none,
        // or garbage: an older monitor's file) the file is read once in full,
        // which comes to the same state, and the state is saved for the next start.
        Rig rig(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
        rig.options.mqttHost.clear();
        rig.open();
        rig.counter.run(150 * 60000 + 500, 60000); // judging, an hour waiting to teach
        rig.counter.ratePerMinute = 90;
        rig.counter.run(5 * 60000, 60000); // and the alarm on
        rig.station->stop();
        rig.counter.serve();
        const QJsonObject kept = rig.station->alarm().state();
        QVERIFY(rig.station->alarm().active());
        rig.station.reset();
        const QString path = monitoringFilePath(rig.options.directory, rig.options.station);
        const QString statePath = QDir(rig.options.directory).filePath(QStringLiteral("monitor-lab.state"));
        QVERIFY(QFile::exists(statePath));

        // Killed and started again: nothing is appended in between.
        const auto reopen = [&] {
            rig.errors.shown.clear();
            rig.station.reset();
            rig.open();
        };
        // Read in full: the same state as the run that wrote the rows.
        QVERIFY(QFile::remove(statePath));
        reopen();
        QCOMPARE(rig.station->alarm().state(), kept);
        QVERIFY(rig.errors.shown.isEmpty());
        QVERIFY(QFile::exists(statePath));
        // Garbage for a state: the same.
        {
            QFile state(statePath);
            QVERIFY(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
            state.write("{\"seq\":3,\"offset\":12,\"state\":");
        }
        reopen();
        QCOMPARE(rig.station->alarm().state(), kept);

        // A row in the middle damaged: a start from the state never reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const qsizetype middle = bytes.indexOf(",60.000,", bytes.indexOf("\r\n70,"));
        bytes[middle + 2] = 'x'; // 6x.000 seconds: a damaged row
        QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
        file.close();
        reopen();
        QCOMPARE(rig.station->alarm().state(), kept);
        QVERIFY2(rig.errors.shown.isEmpty(), qPrintable(rig.errors.shown.join(u'\n')));
        // Without the state the file is read: the damaged row is said.
        QVERIFY(QFile::remove(statePath));
        reopen();
        QCOMPARE(rig.errors.shown.size(), 1);
        QVERIFY(rig.errors.shown[0].contains(QLatin1String("1 damaged rows")));
    }

    void outboxAcrossRestarts()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x.outbox"));
        QString error;
        {
            Outbox outbox;
            QVERIFY(outbox.open(path, error));
            for (int i = 1; i <= 5; ++i)
                QCOMPARE(outbox.append(QStringLiteral("t"), QByteArray::number(i), false, error), qint64(i));
            for (int i = 1; i <= 4; ++i)
                QCOMPARE(outbox.next()->id, qint64(i));
            // Acknowledged out of order: the marker moves only over a gapless run.
            QVERIFY(outbox.acknowledge(2, error));
            QCOMPARE(outbox.ackedUpTo(), qint64(0));
            QVERIFY(outbox.acknowledge(1, error));
            QCOMPARE(outbox.ackedUpTo(), qint64(2));
            QVERIFY(outbox.acknowledge(4, error));
            // After a new connection the unacknowledged come again, in order.
            outbox.rewind();
            QCOMPARE(outbox.next()->id, qint64(3));
            QCOMPARE(outbox.next()->id, qint64(5));
            QVERIFY(!outbox.next());
        }
        // A crash in the middle of a line: the torn line is skipped, the ids go on.
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("{\"id\":6,\"topic\":\"t\",\"pay");
        }
        {
            Outbox outbox;
            QVERIFY(outbox.open(path, error));
            QCOMPARE(outbox.ackedUpTo(), qint64(2));
            QCOMPARE(outbox.append(QStringLiteral("t"), "6", true, error), qint64(6));
            QList<qint64> ids;
            while (const auto message = outbox.next())
                ids << message->id;
            QCOMPARE(ids, (QList<qint64>{3, 4, 5, 6}));
            for (const qint64 id : ids)
                QVERIFY(outbox.acknowledge(id, error));
            QCOMPARE(outbox.waiting(), qint64(0));
            // One writer at a time.
            Outbox second;
            QVERIFY(!second.open(path, error));
        }
        // Everything acknowledged: emptied down to the marker at the next opening.
        Outbox again;
        QVERIFY(again.open(path, error));
        QCOMPARE(QFileInfo(path).size(), qint64(strlen("{\"acked\":6,\"seq\":0}\n")));
        QCOMPARE(again.append(QStringLiteral("t"), "7", false, error), qint64(7));
        QCOMPARE(again.next()->id, qint64(7));
    }

    void aWeekFlat()
    {
        // A week of one-minute intervals on virtual time, the broker taking
        // the messages as they come: memory and descriptors stay where the
        // first day left them, and the outbox is emptied as it is acknowledged.
        Rig rig(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath());
        rig.keepRows = false;
        rig.open();
        const auto acknowledgeAll = [&] {
            rig.line.clearWrites();
            rig.counter.served = 0;
            QString error;
            Outbox &outbox = rig.station->outbox();
            while (const auto message = outbox.next())
                QVERIFY2(outbox.acknowledge(message->id, error), qPrintable(error));
        };
        const qint64 day = 24 * 3600 * 1000LL;
        for (qint64 t = 0; t < day; t += 3600000) {
            rig.counter.run(3600000, 60000);
            acknowledgeAll();
        }
        const qint64 memoryDay1 = residentKiB();
        const qsizetype descriptorsDay1 = openDescriptors();
        for (qint64 t = 0; t < 6 * day; t += 3600000) {
            rig.counter.run(3600000, 60000);
            acknowledgeAll();
        }
        QCOMPARE(rig.rowCount, 7 * 24 * 60);
        QCOMPARE(rig.rows.last().seq, qint64(7 * 24 * 60));
        QVERIFY(rig.errors.shown.isEmpty());
        QCOMPARE(openDescriptors(), descriptorsDay1);
        const qint64 growth = residentKiB() - memoryDay1;
        qInfo("resident memory after day 1: %lld KiB, growth over the next six days: %lld KiB", memoryDay1, growth);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine: the resident size
        // says nothing here, and LeakSanitizer checks for leaks instead.
#else
        QVERIFY2(growth < 256, qPrintable(QString::number(growth)));
#endif
        QVERIFY(QFileInfo(outboxPath(rig.options.directory, rig.options.station)).size() <= Outbox::CompactBytes + 4096);
    }
};

QTEST_GUILESS_MAIN(MonitorTest)
#include "tst_monitor.moc"
