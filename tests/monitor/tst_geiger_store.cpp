// geiger-measure --monitor's way into a time-series store, the built command
// against the counter simulator: real stores (VictoriaMetrics, InfluxDB 1.x,
// each started here with its data in a folder of its own), a store of the
// test's own where a fault needs one that misbehaves (a refused line, a
// redirect, an answer a byte a second), and the MQTT payload through a real
// Node-RED into InfluxDB (MonitorServers.h starts the rest).
#include "CommandRun.h"
#include "MonitorServers.h"
#include "SimulatorProcess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <sys/stat.h>

namespace {

QString influxdPath;
QString nodePath;
QString nodeRedDir;

QByteArray basic(const QByteArray &user, const QByteArray &password)
{
    return "Basic " + (user + ':' + password).toBase64();
}

// A request to a store, waited for: the answer's body, and its status in *status.
QByteArray request(const QUrl &url, const QByteArray &authorization, const QByteArray &body = {},
                   int *status = nullptr)
{
    QNetworkAccessManager network;
    QNetworkRequest r(url);
    if (!authorization.isEmpty())
        r.setRawHeader("Authorization", authorization);
    r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = body.isNull() ? network.get(r) : network.post(r, body);
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        qWarning("no answer to %s", qPrintable(url.toString()));
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    delete reply;
    return answer;
}

// InfluxDB 1.x (Debian's influxdb) with a configuration of its own: HTTP on
// 127.0.0.1 and a free port, its data in a folder of its own, nothing sent
// anywhere; with login, an admin "admin" with the password "secret-pw".
struct InfluxDb {
    QTemporaryDir dir;
    int port = freePort();
    QProcess process;
    QByteArray authorization;

    explicit InfluxDb(bool login = false)
    {
        const QByteArray data = QFile::encodeName(dir.path());
        QFile conf(dir.filePath(QStringLiteral("influxdb.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            qFatal("cannot write InfluxDB's configuration");
        conf.write("reporting-disabled = true\nbind-address = \"127.0.0.1:" + QByteArray::number(freePort())
                   + "\"\n[meta]\n  dir = \"" + data + "/meta\"\n[data]\n  dir = \"" + data + "/data\"\n  wal-dir = \""
                   + data + "/wal\"\n  query-log-enabled = false\n[monitor]\n  store-enabled = false\n"
                   + "[continuous_queries]\n  enabled = false\n[http]\n  bind-address = \"127.0.0.1:"
                   + QByteArray::number(port) + "\"\n  auth-enabled = " + (login ? "true" : "false")
                   + "\n  log-enabled = false\n");
        conf.close();
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(influxdPath, {"-config", conf.fileName()});
        if (!process.waitForStarted(5000) || !QTest::qWaitFor([this] { return accepts(port); }, 20000))
            qFatal("InfluxDB did not start");
        if (login) {
            // The first admin may be made without logging in.
            query(QStringLiteral("CREATE USER admin WITH PASSWORD 'secret-pw' WITH ALL PRIVILEGES"));
            authorization = basic("admin", "secret-pw");
        }
    }
    ~InfluxDb()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(10000);
    }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)); }
    QByteArray query(const QString &q, const QString &db = {}) const
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("q"), q);
        if (!db.isEmpty())
            form.addQueryItem(QStringLiteral("db"), db);
        form.addQueryItem(QStringLiteral("epoch"), QStringLiteral("ms"));
        return request(url(QStringLiteral("/query")), authorization, form.toString(QUrl::FullyEncoded).toUtf8());
    }
    // A measurement's points, each as column → value, its time in epoch ms.
    QList<QJsonObject> points(const QString &db, const QString &measurement) const
    {
        const QJsonObject result = QJsonDocument::fromJson(query(QStringLiteral("SELECT * FROM %1").arg(measurement), db))
                                       .object()
                                       .value("results")
                                       .toArray()
                                       .first()
                                       .toObject();
        QList<QJsonObject> list;
        for (const QJsonValue &series : result.value("series").toArray()) {
            const QJsonArray columns = series.toObject().value("columns").toArray();
            for (const QJsonValue &values : series.toObject().value("values").toArray()) {
                QJsonObject point;
                for (qsizetype i = 0; i < columns.size(); ++i)
                    if (!values.toArray()[i].isNull())
                        point.insert(columns[i].toString(), values.toArray()[i]);
                list << point;
            }
        }
        return list;
    }
};

// A store of the test's own on a QTcpServer: it reads each HTTP request
// (kept, in order) and answers as `answer` says, so that it can misbehave as
// a real store does only now and then.
struct FakeStore {
    struct Request {
        QByteArray target; // path and query
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        int status = 0;
    };
    struct Answer {
        Answer(int status = 204, QByteArray body = {}, QByteArray headers = {}, bool slow = false)
            : status(status), body(std::move(body)), headers(std::move(headers)), slow(slow)
        {
        }
        int status;
        QByteArray body;
        QByteArray headers; // further header lines, each ending in \r\n
        bool slow;          // the headers, then one byte of the body a second
    };
    QTcpServer server;
    QList<Request> requests;
    std::function<Answer(const Request &)> answer = [](const Request &) { return Answer{}; };

    FakeStore()
    {
        if (!server.listen(QHostAddress::LocalHost))
            qFatal("the test's store cannot listen");
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            }
        });
    }
    int port() const { return server.serverPort(); }
    QString url(const QString &path = {}) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }

    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        for (qsizetype end; (end = buffer.indexOf("\r\n\r\n")) >= 0;) {
            Request r;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            r.target = lines.value(0).split(' ').value(1);
            for (qsizetype i = 1; i < lines.size(); ++i)
                if (const qsizetype colon = lines[i].indexOf(':'); colon > 0)
                    r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            const qsizetype length = r.headers.value("content-length").toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            r.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            const Answer a = answer(r);
            r.status = a.slow ? 0 : a.status; // never answered in full
            requests << r;
            reply(socket, a);
        }
    }
    static void reply(QTcpSocket *socket, const Answer &a)
    {
        if (a.slow) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n");
            auto *drip = new QTimer(socket);
            QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("."); });
            drip->start(1000);
            return;
        }
        socket->write("HTTP/1.1 " + QByteArray::number(a.status) + " Answer\r\nContent-Type: application/json\r\n"
                      + a.headers + "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n\r\n" + a.body);
    }
    // The seqs of the lines the store took (answered 2xx).
    QList<qint64> storedSeqs() const
    {
        static const QRegularExpression seq(QStringLiteral("\\bseq=(\\d+)i"));
        QList<qint64> seqs;
        for (const Request &r : requests)
            if (r.status >= 200 && r.status < 300)
                for (auto it = seq.globalMatch(QString::fromUtf8(r.body)); it.hasNext();)
                    seqs << it.next().captured(1).toLongLong();
        return seqs;
    }

private:
    QHash<QTcpSocket *, QByteArray> buffers_;
};

// Node-RED from the npm packages node-red and node-red-contrib-influxdb
// (scripts/setup.sh test keeps them in ~/.cache/geiger-node-red), headless,
// with one flow: MQTT in (JSON) → InfluxDB out, the node's time precision
// milliseconds, no function node between.
struct NodeRed {
    QTemporaryDir dir;
    QProcess process;
    QByteArray log;

    NodeRed(const Broker &broker, const InfluxDb &store)
    {
        QFile settings(dir.filePath(QStringLiteral("settings.js")));
        QFile flows(dir.filePath(QStringLiteral("flows.json")));
        if (!settings.open(QIODevice::WriteOnly) || !flows.open(QIODevice::WriteOnly))
            qFatal("cannot write Node-RED's files");
        settings.write("module.exports = { uiHost: '127.0.0.1', uiPort: " + QByteArray::number(freePort())
                       + ", httpAdminRoot: false, httpNodeRoot: false, flowFile: 'flows.json', credentialSecret: false,"
                         " logging: { console: { level: 'info' } } };\n");
        flows.write(QJsonDocument(QJsonArray{
                                      QJsonObject{{"id", "tab"}, {"type", "tab"}, {"label", "geiger"}},
                                      QJsonObject{{"id", "broker"},
                                                  {"type", "mqtt-broker"},
                                                  {"broker", "127.0.0.1"},
                                                  {"port", QString::number(broker.port)},
                                                  {"autoConnect", true},
                                                  {"protocolVersion", "4"},
                                                  {"keepalive", "60"},
                                                  {"cleansession", true}},
                                      QJsonObject{{"id", "db"},
                                                  {"type", "influxdb"},
                                                  {"hostname", "127.0.0.1"},
                                                  {"port", QString::number(store.port)},
                                                  {"protocol", "http"},
                                                  {"database", "nodered"},
                                                  {"influxdbVersion", "1.x"}},
                                      QJsonObject{{"id", "in"},
                                                  {"type", "mqtt in"},
                                                  {"z", "tab"},
                                                  {"topic", "geiger/+/interval"},
                                                  {"qos", "1"},
                                                  {"datatype", "json"},
                                                  {"broker", "broker"},
                                                  {"wires", QJsonArray{QJsonArray{"out"}}}},
                                      QJsonObject{{"id", "out"},
                                                  {"type", "influxdb out"},
                                                  {"z", "tab"},
                                                  {"influxdb", "db"},
                                                  {"measurement", "geiger_mqtt"},
                                                  {"precision", "ms"},
                                                  {"wires", QJsonArray{}}},
                                  })
                        .toJson());
        settings.close();
        flows.close();
        // Its log in English whatever the test's locale: the test reads it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(nodePath, {nodeRedDir + QStringLiteral("/node_modules/node-red/red.js"), "--userDir", dir.path(),
                                 "--settings", settings.fileName()});
    }
    ~NodeRed()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(10000);
    }
    bool said(const QByteArray &text)
    {
        log += process.readAll();
        return log.contains(text);
    }
};

qint64 msOf(const QString &utc)
{
    return QDateTime::fromString(utc, Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// The lines a file holds.
QList<QByteArray> fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// Ends the monitor with SIGTERM while the test's own store goes on
// answering (a blocking wait would leave its last requests unanswered).
int stopServing(Monitor &m)
{
    ::kill(pid_t(m.process.processId()), SIGTERM);
    if (!QTest::qWaitFor([&] { return m.process.state() == QProcess::NotRunning; }, 30000))
        qWarning("the monitor did not end");
    return m.finish();
}

// A file of credentials for --influx-credentials, only its owner may read.
QString credentialsFile(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("influx.secret"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the credentials");
    file.write(text + '\n');
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return path;
}

} // namespace

class GeigerStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        findPrograms();
        QVERIFY2(QFile::exists(simulatorPath), "GEIGER_SIM names the simulator");
        QVERIFY2(QFile::exists(measurePath), "GEIGER_MEASURE names geiger-measure");
        const QStringList paths{"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
        influxdPath = QStandardPaths::findExecutable(QStringLiteral("influxd"), paths);
        nodePath = QStandardPaths::findExecutable(QStringLiteral("node"), paths);
        nodeRedDir = qEnvironmentVariable("GEIGER_NODE_RED", QDir::homePath() + QStringLiteral("/.cache/geiger-node-red"));
    }

    void victoriaMetricsOutage()
    {
        // Twenty intervals to VictoriaMetrics and a broker at once; the
        // store is stopped and started again in the middle: what it missed
        // waits and comes later, and every interval is there exactly once,
        // in the store as on the broker, with its start and its flags.
        if (victoriaPath.isEmpty() || brokerPath.isEmpty())
            QSKIP("victoria-metrics or mosquitto is not installed (scripts/setup.sh test)");
        VictoriaMetrics store;
        store.start();
        Broker broker;
        Subscriber sub(broker, {"geiger/lab/interval"});
        Counter counter({"--rate", "600", "--seed", "12"});
        Monitor m;
        m.start({"--port", counter.link, "--influx", QStringLiteral("http://127.0.0.1:%1").arg(store.port), "--mqtt",
                 QStringLiteral("mqtt://localhost:%1").arg(broker.port)});
        QVERIFY(m.waitForRows(7));
        store.stop();
        const int before = int(m.rows().size());
        QVERIFY(m.waitForRows(before + 5));
        QVERIFY(QFileInfo(m.dir.filePath(QStringLiteral("monitor-lab.influx"))).size() > 0);
        store.start();
        QVERIFY(m.waitForRows(20, 40000));
        QCOMPARE(m.stop(), 130);
        QVERIFY2(m.err.contains("did not take the intervals"), m.err.constData());
        // The backlog in the interval's line while the store was away.
        QVERIFY2(m.out.contains("lines wait for the store"), m.out.constData());
        QVERIFY(QTest::qWaitFor([&] { return sub.intervals().size() >= m.rows().size(); }, 20000));
        QSet<qint64> published;
        for (const QJsonObject &o : sub.intervals())
            published.insert(qint64(o.value("seq").toDouble()));
        QCOMPARE(qsizetype(published.size()), m.rows().size());

        const auto rows = m.rows();
        // The newest samples become searchable a moment after they were stored.
        QMultiMap<qint64, double> seqs;
        QVERIFY(QTest::qWaitFor([&] { return (seqs = store.samples(QStringLiteral("seq"))).size() >= rows.size(); },
                                15000));
        const QMultiMap<qint64, double> counts = store.samples(QStringLiteral("count"));
        const QMultiMap<qint64, double> starts = store.samples(QStringLiteral("start_ms"));
        const QMultiMap<qint64, double> stopped = store.samples(QStringLiteral("flag_stopped"));
        QCOMPARE(seqs.size(), rows.size());
        QSet<qint64> seen;
        for (auto it = seqs.cbegin(); it != seqs.cend(); ++it)
            seen.insert(qint64(it.value()));
        QCOMPARE(seen.size(), rows.size());
        for (const auto &row : rows) {
            const qint64 end = msOf(row.value("end_utc"));
            QCOMPARE(seqs.value(end, -1), row.value("seq").toDouble());
            QCOMPARE(starts.value(end, -1), double(msOf(row.value("start_utc"))));
            if (!row.value("count").isEmpty())
                QCOMPARE(counts.value(end, -1), row.value("count").toDouble());
        }
        QCOMPARE(stopped.keys(), QList<qint64>{msOf(rows.last().value("end_utc"))});
        qInfo("%lld intervals in the store, each once", qint64(seqs.size()));
    }

    void realStores_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("credentials");
        QTest::newRow("InfluxDB 1.x, ?db=, user and password") << "influxdb" << "/write?db=geiger"
                                                               << QByteArray("admin:secret-pw");
        QTest::newRow("VictoriaMetrics behind a login") << "victoria" << "" << QByteArray("station:secret-pw");
        // As systemd hands it over (LoadCredential=influx:FILE), without the option.
        QTest::newRow("VictoriaMetrics, InfluxDB 2's path, the service's token")
            << "victoria" << "/api/v2/write?org=lab&bucket=geiger" << QByteArray("token 0123abcd");
    }
    void realStores()
    {
        // Each interval arrives once at its end's time, with its seq, start
        // and flags, through the store's login; the password is never said.
        QFETCH(QString, store);
        QFETCH(QString, path);
        QFETCH(QByteArray, credentials);
        std::unique_ptr<InfluxDb> influx;
        std::unique_ptr<VictoriaMetrics> victoria;
        int port = 0;
        if (store == QLatin1String("influxdb")) {
            if (influxdPath.isEmpty())
                QSKIP("influxdb is not installed (scripts/setup.sh test)");
            influx = std::make_unique<InfluxDb>(true);
            influx->query(QStringLiteral("CREATE DATABASE geiger"));
            port = influx->port;
        } else {
            if (victoriaPath.isEmpty())
                QSKIP("victoria-metrics is not installed (scripts/setup.sh test)");
            victoria = std::make_unique<VictoriaMetrics>();
            if (!credentials.startsWith("token ")) {
                const QList<QByteArray> login = credentials.split(':');
                victoria->more << QStringLiteral("-httpAuth.username=%1").arg(QString::fromUtf8(login[0]))
                               << QStringLiteral("-httpAuth.password=%1").arg(QString::fromUtf8(login[1]));
                victoria->authorization = basic(login[0], login[1]);
            }
            victoria->start();
            port = victoria->port;
        }
        Counter counter({"--rate", "600", "--seed", "3"});
        Monitor m;
        QStringList arguments{"--port", counter.link, "--influx",
                              QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)};
        const QString file = credentialsFile(m.dir, credentials);
        if (QString::fromLatin1(QTest::currentDataTag()).contains(QLatin1String("service"))) {
            QVERIFY(QFile::rename(file, m.dir.filePath(QStringLiteral("influx"))));
            m.environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), m.dir.path());
        } else {
            arguments << "--influx-credentials" << file;
        }
        m.start(arguments);
        QVERIFY(m.waitForRows(4));
        QCOMPARE(m.stop(), 130);
        QVERIFY2(!m.err.contains("did not take") && !m.err.contains("refused"), m.err.constData());
        QVERIFY(!m.err.contains("secret-pw") && !m.err.contains("0123abcd"));

        // end → seq, start, flags
        QMap<qint64, std::tuple<double, double, QString>> stored;
        const auto readBack = [&] {
            stored.clear();
            if (influx) {
                for (const QJsonObject &p : influx->points(QStringLiteral("geiger"), QStringLiteral("geiger")))
                    stored.insert(qint64(p.value("time").toDouble()),
                                  {p.value("seq").toDouble(), p.value("start_ms").toDouble(), p.value("flags").toString()});
                return;
            }
            const auto seqs = victoria->samples(QStringLiteral("seq"));
            const auto starts = victoria->samples(QStringLiteral("start_ms"));
            const auto stopped = victoria->samples(QStringLiteral("flag_stopped"));
            for (auto it = seqs.cbegin(); it != seqs.cend(); ++it)
                stored.insert(it.key(), {it.value(), starts.value(it.key()),
                                         stopped.contains(it.key()) ? QStringLiteral("stopped") : QString()});
        };
        const auto rows = m.rows();
        QVERIFY(QTest::qWaitFor([&] { return readBack(), stored.size() >= rows.size(); }, 15000));
        QCOMPARE(stored.size(), rows.size());
        for (const auto &row : rows) {
            const auto [seq, start, flags] = stored.value(msOf(row.value("end_utc")));
            QCOMPARE(seq, row.value("seq").toDouble());
            QCOMPARE(qint64(start), msOf(row.value("start_utc")));
            if (influx)
                QCOMPARE(flags, row.value("flags"));
            else // a store of numbers: each flag a field of its own
                QCOMPARE(flags.isEmpty(), !row.value("flags").split(u';').contains(QLatin1String("stopped")));
        }
        QCOMPARE(std::get<2>(stored.last()), QStringLiteral("stopped"));
    }

    void refusedByInfluxDb_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("credentials");
        QTest::addColumn<QString>("prepare"); // a line written first
        QTest::addColumn<QString>("said");
        QTest::newRow("no ?db=") << "" << QByteArray("admin:secret-pw") << "" << "HTTP 400: database is required";
        QTest::newRow("no such database") << "/write?db=none" << QByteArray("admin:secret-pw") << ""
                                          << "HTTP 404: database not found";
        QTest::newRow("a field's type taken") << "/write?db=geiger" << QByteArray("admin:secret-pw")
                                              << "geiger,station=lab count=0.5"
                                              << "HTTP 400: partial write: field type conflict";
        QTest::newRow("a wrong password") << "/write?db=geiger" << QByteArray("admin:wrong") << ""
                                          << "HTTP 401: authorization failed";
    }
    void refusedByInfluxDb()
    {
        // What InfluxDB refuses for good is set aside beside the outbox, said
        // once, and the intervals after it go on: nothing waits at the end.
        QFETCH(QString, path);
        QFETCH(QByteArray, credentials);
        QFETCH(QString, prepare);
        QFETCH(QString, said);
        if (influxdPath.isEmpty())
            QSKIP("influxdb is not installed (scripts/setup.sh test)");
        InfluxDb store(true);
        store.query(QStringLiteral("CREATE DATABASE geiger"));
        // A field's type is InfluxDB's per shard (a week): the point is of now.
        if (!prepare.isEmpty())
            request(store.url(QStringLiteral("/write?db=geiger&precision=ms")), store.authorization,
                    prepare.toUtf8() + ' ' + QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
        Counter counter({"--rate", "600", "--seed", "5"});
        Monitor m;
        const QString refused = m.dir.filePath(QStringLiteral("monitor-lab.influx-refused"));
        m.start({"--port", counter.link, "--influx", store.url(path).toString(), "--influx-credentials",
                 credentialsFile(m.dir, credentials)});
        QVERIFY(m.waitForRows(2));
        QVERIFY(QTest::qWaitFor([&] { return fileLines(refused).size() >= 2; }, 10000));
        QVERIFY(m.waitForRows(4));
        QCOMPARE(m.stop(), 130);
        const auto rows = m.rows();
        const QList<QByteArray> lines = fileLines(refused);
        QCOMPARE(lines.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i)
            QVERIFY(lines[i].contains(" seq=" + rows[i].value("seq").toUtf8() + "i,"));
        QCOMPARE(m.err.count("for good ("), 1);
        QVERIFY2(m.err.contains(said.toUtf8()), m.err.constData());
        QVERIFY(!m.err.contains("did not take"));
        QVERIFY(!m.err.contains("secret-pw"));
    }

    void misbehavingStore_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::newRow("one line refused") << "refuse seq 3" << "refused a line for good (HTTP 400: partial write";
        QTest::newRow("a redirect") << "redirect" << "HTTP 307, a redirect to http://127.0.0.1:";
        QTest::newRow("too many requests") << "429" << "HTTP 429";
        QTest::newRow("an answer a byte a second") << "slow" << "no whole answer within 3 s";
    }
    void misbehavingStore()
    {
        // A refused line is found in its batch and set aside, the rest
        // stored; a redirect is not followed (the lines wait, nothing reaches
        // the other address); 429 is an outage; an answer that never ends is
        // cut at the deadline and tried again.
        QFETCH(QString, fault);
        QFETCH(QString, said);
        FakeStore store;
        FakeStore elsewhere;
        store.answer = [&](const FakeStore::Request &r) -> FakeStore::Answer {
            if (fault == QLatin1String("refuse seq 3") && r.body.contains(" seq=3i,"))
                return {400, "{\"error\":\"partial write: field type conflict: input field \\\"count\\\" dropped=1\"}"};
            if (fault == QLatin1String("redirect"))
                return {307, {}, "Location: " + elsewhere.url(QStringLiteral("/write")).toUtf8() + "\r\n"};
            if (fault == QLatin1String("429"))
                return {429, "{\"error\":\"slow down\"}"};
            if (fault == QLatin1String("slow"))
                return {200, {}, {}, true};
            return {};
        };
        Counter counter({"--rate", "600", "--seed", "7"});
        Monitor m;
        m.start({"--port", counter.link, "--influx", store.url()});
        QVERIFY(m.waitForRows(4));
        // Not held by one request: tried again.
        QVERIFY2(QTest::qWaitFor([&] { return store.requests.size() >= 2; }, 15000), m.err.constData());
        QCOMPARE(stopServing(m), 130);
        QVERIFY2(m.err.contains(said.toUtf8()), m.err.constData());
        QCOMPARE(m.err.count(said.toUtf8()), 1);
        QCOMPARE(elsewhere.requests.size(), 0);
        const QList<QByteArray> refused = fileLines(m.dir.filePath(QStringLiteral("monitor-lab.influx-refused")));
        const qsizetype rows = m.rows().size();
        const QList<qint64> stored = store.storedSeqs();
        if (fault == QLatin1String("refuse seq 3")) {
            QCOMPARE(refused.size(), 1);
            QVERIFY(refused[0].contains(" seq=3i,"));
            QCOMPARE(QSet<qint64>(stored.begin(), stored.end()).size(), rows - 1);
            QVERIFY(!stored.contains(3));
        } else {
            QVERIFY(refused.isEmpty());
            QVERIFY(stored.isEmpty());
            // The backlog in the interval's line.
            QVERIFY2(m.out.contains("lines wait for the store"), m.out.constData());
        }
    }

    void loginHeader_data()
    {
        QTest::addColumn<QByteArray>("credentials");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("user:password") << QByteArray("station:pa:ss wörd") << basic("station", "pa:ss w\xc3\xb6rd");
        QTest::newRow("token") << QByteArray("token Zm9vYmFy-_=") << QByteArray("Token Zm9vYmFy-_=");
    }
    void loginHeader()
    {
        // As InfluxDB 2 wants it: /api/v2/write with org, bucket and
        // precision, and the header each kind of login gives.
        QFETCH(QByteArray, credentials);
        QFETCH(QByteArray, header);
        FakeStore store;
        Counter counter({"--rate", "600"});
        Monitor m;
        m.start({"--port", counter.link, "--influx", store.url(QStringLiteral("/api/v2/write?org=lab&bucket=geiger")),
                 "--influx-credentials", credentialsFile(m.dir, credentials)});
        QVERIFY(QTest::qWaitFor([&] { return !store.requests.isEmpty(); }, 10000));
        QCOMPARE(stopServing(m), 130);
        const FakeStore::Request &r = store.requests.first();
        QCOMPARE(r.target, QByteArray("/api/v2/write?org=lab&bucket=geiger&precision=ms"));
        QCOMPARE(r.headers.value("authorization"), header);
        QVERIFY(!m.err.contains(credentials.mid(credentials.indexOf(' ') + 1)));
    }

    void loginRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("file"); // the credentials file's text, when one is named
        QTest::addColumn<QString>("said");
        const QString vm = QStringLiteral("http://127.0.0.1:8428");
        QTest::newRow("a password in the address") << QStringList{"--influx", "http://station:s3cret@127.0.0.1:8428"}
                                                   << QByteArray() << "--influx: no user, password or token in the address";
        QTest::newRow("a password in the query")
            << QStringList{"--influx", "http://127.0.0.1:8086/write?db=geiger&u=station&p=s3cret"} << QByteArray()
            << "--influx: no user, password or token in the address";
        QTest::newRow("a bad address with a password") << QStringList{"--influx", "ftp://station:s3cret@store"}
                                                       << QByteArray() << "--influx: \"ftp://station:***@store\" is not";
        QTest::newRow("a broker's bad address with a password")
            << QStringList{"--mqtt", "mqtt://station:s3cret@broker/x"} << QByteArray()
            << "--mqtt: \"mqtt://station:***@broker/x\" is not";
        QTest::newRow("two lines") << QStringList{"--influx", vm} << QByteArray("station\ns3cret")
                                   << "holds more than one line";
        QTest::newRow("neither form") << QStringList{"--influx", vm} << QByteArray("s3cret") << "holds neither";
        QTest::newRow("a token's word alone") << QStringList{"--influx", vm} << QByteArray("token") << "holds neither";
        QTest::newRow("empty") << QStringList{"--influx", vm} << QByteArray("") << "is empty";
        QTest::newRow("no store") << QStringList{} << QByteArray("station:s3cret")
                                  << "--influx-credentials without --influx";
    }
    void loginRefused()
    {
        // Refused before anything starts (exit 2), and what the address or
        // the file holds of a password is never said.
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, file);
        QFETCH(QString, said);
        CommandRun m;
        if (!file.isNull())
            arguments << "--influx-credentials" << credentialsFile(m.dir, file);
        QCOMPARE(m.run(QStringList{"--monitor", "--port", m.dir.filePath(QStringLiteral("ttyNONE")), "--station", "lab"}
                           + arguments,
                       10000),
                 2);
        QVERIFY2(m.err.contains(said.toUtf8()), m.err.constData());
        QVERIFY2(!m.err.contains("s3cret"), m.err.constData());
    }

    void nodeRed()
    {
        // The interval's message as it is, through Node-RED's MQTT in and
        // InfluxDB out (told milliseconds), into InfluxDB: every interval
        // a point at its end's time, learning and flags included.
        if (influxdPath.isEmpty() || brokerPath.isEmpty() || nodePath.isEmpty()
            || !QFile::exists(nodeRedDir + QStringLiteral("/node_modules/node-red-contrib-influxdb/package.json")))
            QSKIP("influxdb, mosquitto, node or Node-RED in ~/.cache/geiger-node-red is missing (scripts/setup.sh test)");
        InfluxDb store;
        store.query(QStringLiteral("CREATE DATABASE nodered"));
        Broker broker;
        NodeRed red(broker, store);
        QVERIFY2(QTest::qWaitFor([&] { return red.said("Connected to broker"); }, 30000), red.log.constData());
        Counter counter({"--rate", "600", "--seed", "2"});
        Monitor m;
        m.start({"--port", counter.link, "--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port)});
        QVERIFY(m.waitForRows(4));
        QCOMPARE(m.stop(), 130);
        const auto rows = m.rows();
        QList<QJsonObject> points;
        const bool arrived = QTest::qWaitFor(
            [&] {
                return (points = store.points(QStringLiteral("nodered"), QStringLiteral("geiger_mqtt"))).size()
                       >= rows.size();
            },
            15000);
        red.said({});
        QVERIFY2(arrived, red.log.constData());
        QCOMPARE(points.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(qint64(points[i].value("time").toDouble()), msOf(rows[i].value("end_utc")));
            QCOMPARE(points[i].value("seq").toDouble(), rows[i].value("seq").toDouble());
            QCOMPARE(points[i].value("flags").toString(), rows[i].value("flags"));
            QCOMPARE(points[i].contains("threshold"), !rows[i].value("threshold").isEmpty());
        }
        QVERIFY2(!red.said("[error]"), red.log.constData());
    }
};

QTEST_GUILESS_MAIN(GeigerStoreTest)
#include "tst_geiger_store.moc"
