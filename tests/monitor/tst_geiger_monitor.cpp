// geiger-measure --monitor, the built command, against the counter simulator
// on a pseudo-terminal and a real Mosquitto broker (MonitorServers.h). The
// time-series store's path is tst_geiger_store's.
#include "CommandRun.h"
#include "MonitorServers.h"
#include "SimulatorProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A private certificate authority (ca.crt) and a broker's certificate it
// signed for localhost and 127.0.0.1 (server.crt, server.key) in dir.
bool makeAuthority(const QTemporaryDir &pki)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const auto run = [&](const QStringList &arguments) {
        QProcess p;
        p.setWorkingDirectory(pki.path());
        p.start(openssl, arguments);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    QFile ext(pki.filePath(QStringLiteral("ext.cnf")));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    ext.close();
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA", "-keyout",
                "ca.key", "-out", "ca.crt"})
           && run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key", "-out",
                   "server.csr"})
           && run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                   "-days", "2", "-extfile", "ext.cnf", "-out", "server.crt"});
}

// The broker's configuration for a TLS listener on port with pki's certificate.
QByteArray tlsListener(const QTemporaryDir &pki, int port)
{
    const QByteArray dir = QFile::encodeName(pki.path());
    return "listener " + QByteArray::number(port) + " 127.0.0.1\ncafile " + dir + "/ca.crt\ncertfile " + dir
           + "/server.crt\nkeyfile " + dir + "/server.key\n";
}

// The arguments for a station on this counter. A null broker leaves --mqtt out, so nothing is
// published.
QStringList counterPort(const Counter &counter, const Broker *broker)
{
    QStringList arguments{"--port", counter.link};
    if (broker)
        arguments << "--mqtt" << QStringLiteral("mqtt://127.0.0.1:%1").arg(broker->port);
    return arguments;
}

// A monitoring file as an older monitor left it (12 columns, no state
// beside it): 12 intervals of a second with about 10 pulses each, 120 in
// all, the background 600 ipm.
bool writeOlderFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("seq,start_utc,end_utc,seconds,count,cumulative,rate_ipm,rate_sigma_ipm,alarm,threshold,"
               "background_ipm,flags\r\n");
    const int counts[12] = {8, 12, 9, 11, 10, 13, 7, 10, 11, 9, 10, 10};
    for (int i = 1, cumulative = 0; i <= 12; ++i) {
        const int count = counts[i - 1];
        cumulative += count;
        file.write(QStringLiteral("%1,2026-01-01T00:00:%2.000Z,2026-01-01T00:00:%3.000Z,1.000,%4,%5,%6.0000,"
                                  "%7,0,,,\r\n")
                       .arg(i)
                       .arg(i - 1, 2, 10, QLatin1Char('0'))
                       .arg(i, 2, 10, QLatin1Char('0'))
                       .arg(count)
                       .arg(cumulative)
                       .arg(60 * count)
                       .arg(60 * std::sqrt(double(count)), 0, 'f', 4)
                       .toLatin1());
    }
    return true;
}

// Keeps the order of arrival and any repeats; the callers turn the list into a set where only
// completeness matters. JSON numbers are doubles, which hold whole numbers of this size exactly.
QList<qint64> seqs(const QList<QJsonObject> &intervals)
{
    QList<qint64> list;
    for (const QJsonObject &o : intervals)
        list << qint64(o.value("seq").toDouble());
    return list;
}

} // namespace

class GeigerMonitorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        findPrograms();
        QVERIFY2(QFile::exists(simulatorPath), "GEIGER_SIM names the simulator");
        QVERIFY2(QFile::exists(measurePath), "GEIGER_MEASURE names geiger-measure");
        if (brokerPath.isEmpty() || subscriberPath.isEmpty())
            QSKIP("mosquitto and mosquitto-clients are not installed (scripts/setup.sh test)");
    }

    void publishes()
    {
        // Each interval arrives with the count the monitoring file has; the
        // state is the latest, retained; "online" while it runs, "offline" at
        // the end; Home Assistant's configs are retained and come again when
        // Home Assistant says it is online.
        Broker broker;
        Subscriber sub(broker, {"geiger/#", "homeassistant/#"});
        Counter counter({"--rate", "600", "--seed", "4"});
        Monitor m;
        m.start(counterPort(counter, &broker));
        QVERIFY(QTest::qWaitFor([&] { return sub.intervals().size() >= 3; }, 20000));
        QCOMPARE(sub.on("homeassistant/sensor/geiger_lab/rate/config").size(), 1);
        QProcess::execute(publisherPath, {"-h", "127.0.0.1", "-p", QString::number(broker.port), "-t",
                                          "homeassistant/status", "-m", "online"});
        QVERIFY(QTest::qWaitFor([&] { return sub.on("homeassistant/sensor/geiger_lab/rate/config").size() == 2; },
                                5000));
        QCOMPARE(m.stop(), 130);
        // "offline" comes after everything else the station sent.
        QVERIFY(QTest::qWaitFor([&] { return sub.on("geiger/lab/status").value(1) == "offline"; }, 5000));

        const QStringList wire = counter.received();
        QCOMPARE(wire.mid(0, 4), (QStringList{"$I", "$R", "$S", "$I"}));
        QCOMPARE(wire.last(), QStringLiteral("$S"));
        QCOMPARE(wire.count(QStringLiteral("$S")), 2);

        const auto rows = m.rows();
        const QList<QJsonObject> intervals = sub.intervals();
        QCOMPARE(intervals.size(), rows.size());
        qint64 sum = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonObject &o = intervals[i];
            QCOMPARE(qint64(o.value("seq").toDouble()), i + 1);
            QCOMPARE(QString::number(qint64(o.value("count").toDouble())), rows[i].value("count"));
            QCOMPARE(o.value("start").toString(), rows[i].value("start_utc"));
            QVERIFY(o.value("rate_ipm").toDouble() > 0);
            QVERIFY(o.value("rate_sigma_ipm").toDouble() > 0);
            QVERIFY(o.contains("seconds") && o.contains("end") && o.value("flags").isString());
            sum += qint64(o.value("count").toDouble());
            QCOMPARE(qint64(o.value("cumulative").toDouble()), sum);
        }
        QVERIFY(sum > 0);
        QCOMPARE(intervals.last().value("flags").toString(), QStringLiteral("stopped"));
        QCOMPARE(sub.on("geiger/lab/status"), (QList<QByteArray>{"online", "offline"}));

        const QMap<QString, QByteArray> kept = retained(broker, QStringLiteral("#"));
        QCOMPARE(QJsonDocument::fromJson(kept.value("geiger/lab/state")).object(), intervals.last());
        QCOMPARE(kept.value("geiger/lab/status"), QByteArray("offline"));
        const QJsonObject rate = QJsonDocument::fromJson(kept.value("homeassistant/sensor/geiger_lab/rate/config")).object();
        QCOMPARE(rate.value("unique_id").toString(), QStringLiteral("geiger_lab_rate"));
        QCOMPARE(rate.value("unit_of_measurement").toString(), QStringLiteral("CPM"));
        QCOMPARE(rate.value("state_class").toString(), QStringLiteral("measurement"));
        QCOMPARE(rate.value("state_topic").toString(), QStringLiteral("geiger/lab/state"));
        QCOMPARE(rate.value("expire_after").toInt(), 30);
        QCOMPARE(rate.value("availability").toArray().first().toObject().value("topic").toString(),
                 QStringLiteral("geiger/lab/status"));
        QCOMPARE(rate.value("device").toObject().value("model").toString(), QStringLiteral("Orvelt GZ-1 Sim 1.0"));
        QVERIFY(kept.contains("homeassistant/binary_sensor/geiger_lab/alarm/config"));
        // The σ of a name arrives as UTF-8 (cf 83), not as its bytes taken for Latin-1.
        QVERIFY2(kept.value("homeassistant/sensor/geiger_lab/rate_sigma/config").contains("\"name\":\"Count rate \xcf\x83\""),
                 kept.value("homeassistant/sensor/geiger_lab/rate_sigma/config").constData());
        QVERIFY(kept.contains("homeassistant/sensor/geiger_lab/count/config"));
    }

    void alarm()
    {
        // The background is learned from the monitoring file (12 intervals of
        // about 10 pulses a second, an older monitor's file without the
        // alarm's state: read in full); the counter now counts about 100 a
        // second: the first interval raises the alarm, retained on the
        // broker. (The same count in every row would be a stuck counter.)
        Broker broker;
        Counter counter({"--rate", "6000", "--seed", "8"});
        Monitor m;
        QVERIFY(writeOlderFile(m.dir.filePath(QStringLiteral("monitor-lab.csv"))));
        m.start(counterPort(counter, &broker));
        QVERIFY(m.waitForRows(14));
        QCOMPARE(m.stop(), 130);
        const auto rows = m.rows();
        QCOMPARE(rows[12].value("seq"), QStringLiteral("13"));
        QCOMPARE(rows[12].value("alarm"), QStringLiteral("1"));
        QCOMPARE(rows[12].value("background_ipm"), QStringLiteral("600.0000"));
        // The file an older monitor began is continued in its own 12 columns.
        QVERIFY(!rows[12].contains("usv_h"));
        QFile again(m.dir.filePath(QStringLiteral("monitor-lab.csv")));
        QVERIFY(again.open(QIODevice::ReadOnly));
        for (const QByteArray &line : again.readAll().trimmed().split('\n'))
            QCOMPARE(line.trimmed().split(',').size(), 12);
        const QJsonObject alarm =
            QJsonDocument::fromJson(retained(broker, QStringLiteral("geiger/lab/alarm")).value("geiger/lab/alarm")).object();
        QCOMPARE(alarm.value("state").toString(), QStringLiteral("on"));
        QCOMPARE(alarm.value("seq").toInt(), 13);
        QVERIFY(alarm.value("count").toInt() > alarm.value("threshold").toInt());
    }

    void stuckCounter()
    {
        // geiger-sim --fixed-count answers one count for ever: the counter's
        // count stands still, here at the file's last cumulative count.
        // Against the background learned from the file, no pulse in the gap
        // and the intervals after it is a fault, not an alarm: flagged in
        // the rows, said on standard error, retained on geiger/lab/fault, a
        // problem entity of its own in Home Assistant's discovery.
        Broker broker;
        Counter counter({"--fixed-count", "120"});
        Monitor m;
        QVERIFY(writeOlderFile(m.dir.filePath(QStringLiteral("monitor-lab.csv"))));
        m.start(counterPort(counter, &broker));
        QVERIFY(m.waitForRows(16));
        const QMap<QString, QByteArray> kept = retained(broker, QStringLiteral("#"));
        QCOMPARE(m.stop(), 130);
        const auto rows = m.rows();
        QCOMPARE(rows[12].value("flags"), QStringLiteral("gap;fault;no pulses"));
        QCOMPARE(rows[14].value("flags"), QStringLiteral("fault;no pulses"));
        for (qsizetype i = 12; i < rows.size(); ++i)
            QCOMPARE(rows[i].value("alarm"), QStringLiteral("0"));
        QCOMPARE(m.err.count("counter fault: no pulses"), 1);
        const QJsonObject fault = QJsonDocument::fromJson(kept.value("geiger/lab/fault")).object();
        QCOMPARE(fault.value("state").toString(), QStringLiteral("on"));
        QCOMPARE(fault.value("fault").toString(), QStringLiteral("no pulses"));
        const QJsonObject entity =
            QJsonDocument::fromJson(kept.value("homeassistant/binary_sensor/geiger_lab/fault/config")).object();
        QCOMPARE(entity.value("device_class").toString(), QStringLiteral("problem"));
        QCOMPARE(entity.value("state_topic").toString(), QStringLiteral("geiger/lab/fault"));
    }

    void alarmStateRetained()
    {
        // The alarm's state is on the broker from the start, though it never
        // changed, and again after a broker without persistence restarted.
        Broker broker;
        Counter counter({"--rate", "600", "--seed", "9"});
        Monitor m;
        m.start(counterPort(counter, &broker));
        QVERIFY(m.waitForRows(1));
        const auto alarmState = [&] {
            return QJsonDocument::fromJson(retained(broker, QStringLiteral("geiger/lab/alarm")).value("geiger/lab/alarm"))
                .object();
        };
        QJsonObject state = alarmState();
        QCOMPARE(state.value("state").toString(), QStringLiteral("off"));
        // One false alarm a station-year, half for each test: per interval of 10 s.
        QCOMPARE(state.value("false_alarms_per_year").toDouble(), 1.0);
        QCOMPARE(state.value("false_rate").toDouble(), 0.5 / (365.25 * 8640));
        QCOMPARE(state.value("slow_false_rate").toDouble(), 0.5 / (365.25 * 8640));
        broker.stop();
        broker.start();
        QVERIFY(QTest::qWaitFor([&] { return !alarmState().isEmpty(); }, 20000));
        QCOMPARE(alarmState().value("state").toString(), QStringLiteral("off"));
        QCOMPARE(m.stop(), 130);
    }

    void brokerOutage()
    {
        // The broker goes away for a while and comes back: every interval
        // arrives, the backlog in order, none missing once duplicates are
        // dropped. The subscriber's session survives the broker's restart.
        Broker broker(true);
        // -c asks the broker to keep the session and -i gives it a fixed name to be found by.
        // Without them, intervals published before the subscriber is back after the restart would
        // not be queued for it.
        Subscriber sub(broker, {"geiger/lab/interval"}, {"-c", "-i", "tst-outage"});
        Counter counter({"--rate", "600", "--seed", "5"});
        Monitor m;
        m.start(counterPort(counter, &broker));
        QVERIFY(QTest::qWaitFor([&] { return sub.intervals().size() >= 2; }, 20000));
        broker.stop();
        // Counted once the broker is gone, so the three further rows waited for next include
        // intervals that can only be sent later.
        const qsizetype before = m.rows().size();
        QVERIFY(m.waitForRows(int(before) + 3));
        broker.start();
        QVERIFY(m.waitForRows(int(before) + 4));
        // The goal moves, because the monitor goes on counting and adding rows during the wait.
        // Repeats are removed first, since a message sent again after the outage may arrive twice.
        const auto arrivedAll = [&] {
            const QList<qint64> got = seqs(sub.intervals());
            const QSet<qint64> unique(got.begin(), got.end());
            return unique.size() >= m.rows().size();
        };
        QVERIFY2(QTest::qWaitFor(arrivedAll, 30000), m.err.constData());
        QCOMPARE(m.stop(), 130);
        // The stop adds one last interval; this gives the subscriber time to receive it.
        QTest::qWait(500);
        const QList<qint64> got = seqs(sub.intervals());
        QSet<qint64> unique(got.begin(), got.end());
        QCOMPARE(qsizetype(unique.size()), m.rows().size());
        // With the sizes already equal, finding every number from 1 to the last row proves that
        // none is missing and none is foreign.
        for (qint64 seq = 1; seq <= m.rows().size(); ++seq)
            QVERIFY(unique.contains(seq));
        qInfo("%lld messages for %lld intervals", qint64(got.size()), qint64(unique.size()));
        const QString err = QString::fromUtf8(m.err);
        QVERIFY2(err.contains(QLatin1String("the connection to the MQTT broker 127.0.0.1:")), qPrintable(err));
        QVERIFY(err.contains(QLatin1String("messages to send")));
    }

    void killedAndRestarted()
    {
        // Killed: the broker says "offline" for it (the last will). Started
        // again: the sequence continues from the file, the counter it left
        // counting is started again, and what was not acknowledged is sent.
        Broker broker;
        Subscriber sub(broker, {"geiger/#"});
        Counter counter({"--rate", "600", "--seed", "6"});
        Monitor m;
        // The broker by name, looked up before libmosquitto connects.
        m.start({"--port", counter.link, "--mqtt", QStringLiteral("mqtt://localhost:%1").arg(broker.port)});
        QVERIFY(m.waitForRows(2));
        QCOMPARE(m.stop(SIGKILL), -1);
        QVERIFY(QTest::qWaitFor([&] { return sub.on("geiger/lab/status").value(1) == "offline"; }, 5000));
        const qsizetype first = m.rows().size();
        m.start({"--port", counter.link, "--mqtt", QStringLiteral("mqtt://localhost:%1").arg(broker.port)});
        QVERIFY(m.waitForRows(int(first) + 4));
        QCOMPARE(m.stop(), 130);
        QVERIFY(QTest::qWaitFor([&] { return sub.on("geiger/lab/status").value(3) == "offline"; }, 5000));

        const auto rows = m.rows();
        for (qsizetype i = 0; i < rows.size(); ++i)
            QCOMPARE(rows[i].value("seq").toLongLong(), i + 1);
        // The pulses the counter counted while no monitor ran are an interval
        // of their own, from the last row's end, so the counts add up to the
        // counter's count at the restart.
        const QRegularExpression said(QStringLiteral("was counting already \\((\\d+) pulses\\)"));
        const QRegularExpressionMatch match = said.match(QString::fromUtf8(m.err));
        QVERIFY2(match.hasMatch(), m.err.constData());
        const qint64 counted = match.captured(1).toLongLong();
        QCOMPARE(rows[first].value("flags"), QStringLiteral("gap"));
        QCOMPARE(rows[first].value("start_utc"), rows[first - 1].value("end_utc"));
        QCOMPARE(rows[first].value("cumulative").toLongLong(), counted);
        QCOMPARE(rows[first].value("count").toLongLong(), counted - rows[first - 1].value("cumulative").toLongLong());
        qint64 sum = 0;
        for (qsizetype i = 0; i <= first; ++i)
            sum += rows[i].value("count").toLongLong();
        QCOMPARE(sum, counted);
        QVERIFY(rows[first].value("seconds").toDouble() > 0);
        qInfo("the counter had counted %lld at the restart, the last row %s: a gap of %s s with %s pulses", counted,
              qPrintable(rows[first - 1].value("cumulative")), qPrintable(rows[first].value("seconds")),
              qPrintable(rows[first].value("count")));
        QCOMPARE(rows[first + 1].value("flags"), QStringLiteral("restarted"));
        QVERIFY(rows[first + 2].value("count").toLongLong() > 0); // counting, not stopped
        // "$I $R $S ..." killed; "$I $R $S" (it stopped the counter) "$S" (started again) ...
        const QStringList wire = counter.received();
        const qsizetype second = wire.lastIndexOf(QStringLiteral("$R"));
        QCOMPARE(wire.mid(second + 1, 3), (QStringList{"$S", "$S", "$I"}));
        const QList<qint64> got = seqs(sub.intervals());
        QCOMPARE(qsizetype(QSet<qint64>(got.begin(), got.end()).size()), rows.size());
        QCOMPARE(sub.on("geiger/lab/status"),
                 (QList<QByteArray>{"online", "offline", "online", "offline"}));
    }

    void tls()
    {
        // mqtts:// against a broker whose certificate a private authority
        // signed: trusted with --mqtt-ca, refused against the system's.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed");
        QTemporaryDir pki;
        QVERIFY(makeAuthority(pki));
        // The plain listener for the test's subscriber, a TLS one for the station.
        const int tlsPort = freePort();
        Broker broker(false, {}, {}, tlsListener(pki, tlsPort));
        QVERIFY(QTest::qWaitFor([&] { return accepts(tlsPort); }, 5000));
        Subscriber sub(broker, {"geiger/lab/interval"});
        Counter counter({"--rate", "600"});
        const QString url = QStringLiteral("mqtts://localhost:%1").arg(tlsPort);

        Monitor untrusted;
        untrusted.start({"--port", counter.link, "--mqtt", url});
        QVERIFY(untrusted.waitForRows(2));
        QCOMPARE(untrusted.stop(), 130);
        QVERIFY2(untrusted.err.contains("cannot be reached (A TLS error occurred.)"), untrusted.err.constData());
        QVERIFY(sub.intervals().isEmpty());

        Monitor m;
        m.start({"--port", counter.link, "--mqtt", url, "--mqtt-ca", pki.filePath(QStringLiteral("ca.crt"))});
        QVERIFY(QTest::qWaitFor([&] { return sub.intervals().size() >= 2; }, 20000));
        QCOMPARE(m.stop(), 130);
        // Nothing said but the alarm's statement at the start.
        QStringList said = QString::fromUtf8(m.err).split(u'\n', Qt::SkipEmptyParts);
        said.removeIf([](const QString &line) {
            return line.startsWith(QLatin1String("geiger-measure: alarm: "))
                   || line.startsWith(QLatin1String("geiger-measure: background "));
        });
        QVERIFY2(said.isEmpty(), m.err.constData());
    }

    void tlsNeverPlain()
    {
        // The certificate authority's file is moved away while the station
        // runs: at the next connection TLS cannot be set up. No connection is
        // made then (a listener on the broker's port sees no byte, let alone
        // the password), the reason is named, and once the file is back the
        // station connects over TLS again.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed");
        QTemporaryDir pki;
        QVERIFY(makeAuthority(pki));
        const int tlsPort = freePort();
        Broker broker(false, {}, {}, tlsListener(pki, tlsPort));
        QVERIFY(QTest::qWaitFor([&] { return accepts(tlsPort); }, 5000));
        Counter counter({"--rate", "600"});
        Monitor m;
        QFile secret(m.dir.filePath(QStringLiteral("secret")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("station\nsecret-word\n");
        secret.close();
        const QString ca = pki.filePath(QStringLiteral("ca.crt"));
        m.start({"--port", counter.link, "--mqtt", QStringLiteral("mqtts://localhost:%1").arg(tlsPort), "--mqtt-ca", ca,
                 "--mqtt-credentials", secret.fileName()});
        QVERIFY(QTest::qWaitFor([&] { return retained(broker, QStringLiteral("geiger/lab/status")).value("geiger/lab/status") == "online"; }, 10000));

        broker.stop();
        QVERIFY(QFile::rename(ca, ca + ".moved"));
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, quint16(tlsPort)));
        QByteArray heard;
        QList<QTcpSocket *> sockets;
        QObject::connect(&listener, &QTcpServer::newConnection, [&] {
            while (QTcpSocket *socket = listener.nextPendingConnection()) {
                sockets << socket;
                QObject::connect(socket, &QTcpSocket::readyRead, [&heard, socket] { heard += socket->readAll(); });
            }
        });
        QTest::qWait(4000); // tries after 1 and 2 s more
        listener.close();
        qDeleteAll(sockets);

        QVERIFY(QFile::rename(ca + ".moved", ca));
        broker.start();
        const qint64 before = m.rows().size();
        QVERIFY(QTest::qWaitFor([&] {
            const QJsonObject state = QJsonDocument::fromJson(
                retained(broker, QStringLiteral("geiger/lab/state")).value("geiger/lab/state")).object();
            return state.value("seq").toInt() > before;
        }, 20000));
        QCOMPARE(m.stop(), 130);
        QVERIFY2(!heard.contains("secret-word") && !heard.contains("MQTT"), heard.constData());
        QVERIFY2(m.err.contains("cannot set up TLS for the MQTT broker localhost:"), m.err.constData());
        QVERIFY2(m.err.contains(("the certificate authority file " + ca + " cannot be read").toUtf8()), m.err.constData());
        QVERIFY(!m.err.contains("Invalid function arguments"));
    }

    void notAFileOfItsOwn_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QString>("message");
        QTest::newRow("monitoring file a link") << "monitor-lab.csv" << false << "is a symbolic link";
        QTest::newRow("outbox a link") << "monitor-lab.outbox" << false << "is a symbolic link";
        QTest::newRow("monitoring file a FIFO") << "monitor-lab.csv" << true << "is no regular file";
        QTest::newRow("outbox a FIFO") << "monitor-lab.outbox" << true << "is no regular file";
    }
    void notAFileOfItsOwn()
    {
        // The monitor's files are its own: a symbolic link is not followed to
        // another file (which would be cut or appended to), and a FIFO is not
        // waited on. Refused at once, with exit code 1.
        QFETCH(QString, file);
        QFETCH(bool, fifo);
        QFETCH(QString, message);
        Counter counter({"--rate", "600"});
        Monitor m;
        QTemporaryDir elsewhere;
        const QString other = elsewhere.filePath(QStringLiteral("notes.txt"));
        const QByteArray precious = "somebody else's file\n";
        const QString path = m.dir.filePath(file);
        if (fifo) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else {
            QFile target(other);
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write(precious);
            target.close();
            QVERIFY(QFile::link(other, path));
        }
        m.start({"--port", counter.link, "--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(freePort())});
        if (!m.process.waitForFinished(10000)) {
            ::kill(pid_t(m.process.processId()), SIGKILL);
            m.finish();
            QFAIL("the monitor did not end");
        }
        QCOMPARE(m.finish(), 1);
        QVERIFY2(m.err.contains(message.toUtf8()) && m.err.contains(file.toUtf8()), m.err.constData());
        if (!fifo) {
            QFile target(other);
            QVERIFY(target.open(QIODevice::ReadOnly));
            QCOMPARE(target.readAll(), precious);
        }
        QVERIFY(counter.received().isEmpty());
    }

    void sameStationTwoHosts()
    {
        // Two installations given one station name: each keeps its own
        // connection (no client throws the other off), and each says that
        // another publisher uses its topics.
        Broker broker;
        Subscriber sub(broker, {"geiger/lab/interval"});
        Counter counterA({"--rate", "600", "--seed", "1"});
        Counter counterB({"--rate", "600", "--seed", "2"});
        Monitor a, b;
        a.start(counterPort(counterA, &broker));
        b.start(counterPort(counterB, &broker));
        QVERIFY(a.waitForRows(4) && b.waitForRows(4));
        QCOMPARE(a.stop(), 130);
        QCOMPARE(b.stop(), 130);
        QTest::qWait(300);
        broker.stop();
        const QByteArray log = broker.process.readAll();
        QVERIFY2(!log.contains("already connected"), log.constData());
        for (const Monitor *m : {&a, &b})
            QVERIFY2(m->err.contains("another publisher uses the topics of this station"), m->err.constData());
        QMap<QString, QSet<qint64>> byInstance;
        for (const QJsonObject &o : sub.intervals())
            byInstance[o.value("instance").toString()].insert(qint64(o.value("seq").toDouble()));
        QCOMPARE(byInstance.size(), 2);
        for (const QSet<qint64> &seqs : std::as_const(byInstance))
            QVERIFY(seqs.size() >= 4);
    }

    void refusedWhileRunning()
    {
        // The broker's password for the station changes while it runs: the
        // station goes on counting, says so, tries again, and sends the
        // backlog once the password is right again. (A refusal at the start
        // stays fatal: refusedCredentials.)
        Broker broker(true, QStringLiteral("station"), QStringLiteral("right"));
        const QString passwords = broker.dir.filePath(QStringLiteral("passwords"));
        QCOMPARE(QProcess::execute(passwdPath, {"-b", passwords, "watcher", "w"}), 0);
        broker.stop();
        broker.start();
        Subscriber sub(broker, {"geiger/lab/interval"}, {"-c", "-i", "tst-refused", "-u", "watcher", "-P", "w"});
        Counter counter({"--rate", "600"});
        Monitor m;
        QFile secret(m.dir.filePath(QStringLiteral("secret")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("station\nright\n");
        secret.close();
        m.start(counterPort(counter, &broker) + QStringList{"--mqtt-credentials", secret.fileName()});
        QVERIFY(QTest::qWaitFor([&] { return sub.intervals().size() >= 2; }, 20000));

        QCOMPARE(QProcess::execute(passwdPath, {"-b", passwords, "station", "changed"}), 0);
        broker.stop();
        broker.start();
        const qsizetype refusedAt = m.rows().size();
        QVERIFY(m.waitForRows(int(refusedAt) + 4));
        QCOMPARE(m.process.state(), QProcess::Running);

        QCOMPARE(QProcess::execute(passwdPath, {"-b", passwords, "station", "right"}), 0);
        broker.stop();
        broker.start();
        const auto arrivedAll = [&] {
            const QList<qint64> got = seqs(sub.intervals());
            return QSet<qint64>(got.begin(), got.end()).size() >= m.rows().size();
        };
        QVERIFY(QTest::qWaitFor(arrivedAll, 30000));
        QCOMPARE(m.stop(), 130);
        QVERIFY2(m.err.contains("refused the connection") && m.err.contains("trying again"), m.err.constData());
    }

    void portGoesAway()
    {
        // The counter's line goes away in the middle of an interval: the
        // interval is kept without a count ("link lost"), the port is waited
        // for, and when a counter answers there again counting starts anew.
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyGEIGER"));
        // Held by pointer so that it can be ended in the middle of the test, before its successor
        // takes over the same link.
        auto first = std::make_unique<Counter>(QStringList{"--rate", "600", "--hangup-after", "2500"}, link);
        Monitor m;
        m.start({"--port", link});
        // At least three rows with the last one marked, so complete intervals come before the one
        // that was cut.
        QVERIFY(QTest::qWaitFor([&] { return m.rows().size() >= 3 && m.rows().last().value("flags") == "link lost"; },
                                10000));
        first.reset();
        Counter second({"--rate", "600"}, link);
        QVERIFY(m.waitForRows(int(m.rows().size()) + 2));
        QCOMPARE(m.stop(), 130);
        const auto rows = m.rows();
        // Stays -1 if no row is marked; the check for more than 0 below thus demands both that one
        // was found and that it was not the first.
        qsizetype lost = -1;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].value("seq").toLongLong(), i + 1);
            if (rows[i].value("flags") == QLatin1String("link lost"))
                lost = i;
        }
        QVERIFY(lost > 0);
        // An empty field and not 0: the pulses of the cut interval are unknown, which differs from
        // having counted none.
        QCOMPARE(rows[lost].value("count"), QString());
        // This row exists because two more rows were waited for after the loss.
        QCOMPARE(rows[lost + 1].value("flags"), QStringLiteral("restarted"));
        QVERIFY(rows[lost + 1].value("count").toLongLong() > 0);
        QCOMPARE(second.received().mid(0, 3), (QStringList{"$I", "$R", "$S"}));
        QVERIFY2(m.err.contains("the link to the counter on " + link.toUtf8() + " is lost"), m.err.constData());
    }

    void unreachableBroker_data()
    {
        QTest::addColumn<QString>("host");
        // The test adds a port from freePort() that nobody has bound, so the connection is refused
        // at once. The second row fails earlier, at the name lookup: names under "invalid" are
        // reserved and never resolve.
        QTest::newRow("nobody listens") << QStringLiteral("127.0.0.1");
        QTest::newRow("a name nobody knows") << QStringLiteral("no-such-broker.invalid");
    }
    void unreachableBroker()
    {
        // No broker at the start: the counting goes on, and the outbox fills.
        QFETCH(QString, host);
        Counter counter({"--rate", "600"});
        Monitor m;
        m.start({"--port", counter.link, "--mqtt", QStringLiteral("mqtt://%1:%2").arg(host).arg(freePort())});
        QVERIFY(m.waitForRows(3));
        QCOMPARE(m.stop(), 130);
        QVERIFY2(m.err.contains("the MQTT broker " + host.toUtf8() + ":"), m.err.constData());
        QVERIFY(m.err.contains("cannot be reached"));
        QCOMPARE(m.err.count("cannot be reached"), 1); // said once, not at every try
        QFile outbox(m.dir.filePath(QStringLiteral("monitor-lab.outbox")));
        QVERIFY(outbox.open(QIODevice::ReadOnly));
        const QByteArray text = outbox.readAll();
        // One entry for each row, the last interval included, and no mark of an acknowledgement,
        // so everything would still be sent at a later start.
        QCOMPARE(text.count("\"topic\":\"geiger/lab/interval\""), m.rows().size());
        QVERIFY(!text.contains("acked"));
    }

    void refusedCredentials()
    {
        // A wrong password: a clear message, the counter stopped, exit code 7.
        Broker broker(false, QStringLiteral("station"), QStringLiteral("right"));
        Counter counter({"--rate", "600"});
        Monitor m;
        QFile secret(m.dir.filePath(QStringLiteral("secret")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        // The user on the first line, the password on the second. The user exists on the broker,
        // so only the password is wrong.
        secret.write("station\nwrong\n");
        secret.close();
        m.start(counterPort(counter, &broker) + QStringList{"--mqtt-credentials", secret.fileName()});
        // finish() and not stop(): the program has to end by itself, without a signal.
        QCOMPARE(m.finish(), 7);
        QVERIFY2(m.err.contains("refused the connection"), m.err.constData());
        QVERIFY(m.err.contains("--mqtt-credentials"));
        // Each "$S" switches between counting and stopped, so an even number brings the counter
        // back to where it began. None at all passes too.
        QCOMPARE(counter.received().count(QStringLiteral("$S")) % 2, 0); // left stopped
    }

    void serviceManager()
    {
        // As systemd's service of Type=notify sees it: READY=1 once counting,
        // WATCHDOG=1 at half the watchdog's time, STOPPING=1 at the end.
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("notify")));
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QStringList received;
        const auto receive = [&] {
            char buffer[512];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                received << QString::fromUtf8(buffer, n);
            return received;
        };
        Counter counter({"--rate", "600"});
        Monitor m;
        m.environment.insert("NOTIFY_SOCKET", QString::fromUtf8(path));
        m.environment.insert("WATCHDOG_USEC", "400000");
        m.start({"--port", counter.link});
        QVERIFY(QTest::qWaitFor([&] { return receive().count(QStringLiteral("WATCHDOG=1")) >= 3; }, 10000));
        // The status names the background (being learned here).
        QVERIFY(received.contains(QStringLiteral("READY=1\nSTATUS=counting; learning the background")));
        QCOMPARE(m.stop(), 130);
        QVERIFY(receive().contains(QStringLiteral("STOPPING=1")));
        ::close(fd);
    }

    void givenFilesRefused_data()
    {
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("fifo"); // the option naming a FIFO; empty: none
        QTest::addColumn<QString>("message");
        // "$" of a pattern also matches before a final line feed: the name
        // would put one into the files' names and the topics.
        QTest::newRow("station with a final line feed") << "evil\n" << QString()
                                                        << "--station: \"evil\\x0a\" is not a station name";
        QTest::newRow("station with a line feed inside") << "ev\nil" << QString() << "--station: \"ev\\x0ail\" is not";
        QTest::newRow("a name with a dot") << "lab.north" << QString() << QString();
        // A FIFO would hold the command before it ever starts, silently.
        QTest::newRow("credentials a FIFO") << "lab" << "--mqtt-credentials" << "--mqtt-credentials: %1 is no regular file";
        QTest::newRow("certificate authority a FIFO") << "lab" << "--mqtt-ca" << "--mqtt-ca: %1 is no regular file";
    }
    void givenFilesRefused()
    {
        QFETCH(QString, station);
        QFETCH(QString, fifo);
        QFETCH(QString, message);
        CommandRun m;
        const QString fifoPath = m.dir.filePath(QStringLiteral("fifo"));
        QStringList arguments{"--monitor", "--port", m.dir.filePath(QStringLiteral("ttyNONE")), "--station", station};
        if (!fifo.isEmpty()) {
            QCOMPARE(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);
            arguments << "--mqtt" << (fifo == QLatin1String("--mqtt-ca") ? "mqtts://127.0.0.1:1" : "mqtt://127.0.0.1:1")
                      << fifo << fifoPath;
        }
        const int code = m.run(arguments, 10000);
        if (message.isEmpty()) {
            QCOMPARE(code, 3); // the name taken: on to the port, which is not there
            return;
        }
        QCOMPARE(code, 2);
        QVERIFY2(m.err.startsWith("geiger-measure: " + message.replace("%1", fifoPath).toUtf8()), m.err.constData());
        QVERIFY(QDir(m.dir.path()).entryList(QDir::Files | QDir::System).size() <= 1); // nothing made
    }

    void credentialsOthersCanRead_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("warned");
        QTest::newRow("0644") << 0644 << true;
        QTest::newRow("0604") << 0604 << true;
        QTest::newRow("0640, a group's") << 0640 << false;
        QTest::newRow("0600") << 0600 << false;
    }
    void credentialsOthersCanRead()
    {
        // As ssh does for a key: said on standard error, and the station runs.
        QFETCH(int, mode);
        QFETCH(bool, warned);
        Counter counter({"--rate", "600"});
        Monitor m;
        const QString secret = m.dir.filePath(QStringLiteral("secret"));
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("station\nsecret-word\n");
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(secret).constData(), mode_t(mode)), 0);
        m.start({"--port", counter.link, "--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(freePort()),
                 "--mqtt-credentials", secret});
        QVERIFY(m.waitForRows(1));
        QCOMPARE(m.stop(), 130);
        const QByteArray warning = "geiger-measure: --mqtt-credentials: anyone on this machine can read " + secret.toUtf8();
        QVERIFY2(m.err.contains(warning) == warned, m.err.constData());
        QVERIFY(!m.err.contains("secret-word"));
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("interval 5") << QStringList{"--port", "x", "--interval", "5"} << "--interval: \"5\" is not";
        QTest::newRow("station a/b") << QStringList{"--port", "x", "--station", "a/b"} << "--station: \"a/b\" holds";
        QTest::newRow("bad URL") << QStringList{"--port", "x", "--mqtt", "broker:1883"} << "--mqtt: \"broker:1883\"";
    }
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QProcess p;
        // Started without the Monitor helper, whose own --interval and --station would mix with
        // the arguments under test.
        p.start(measurePath, QStringList{"--monitor"} + arguments);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        const QByteArray err = p.readAllStandardError();
        // Only the beginning is compared, so the rest of the message can be reworded without
        // breaking the test.
        QVERIFY2(err.startsWith("geiger-measure: " + message.toUtf8()), err.constData());
    }
};

// Gives the tests a QCoreApplication, hence the event loop that QProcess and qWaitFor() need,
// without requiring a display.
QTEST_GUILESS_MAIN(GeigerMonitorTest)
#include "tst_geiger_monitor.moc"
