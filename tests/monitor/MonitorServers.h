#pragma once
// What the monitor's end-to-end tests start, each on 127.0.0.1 and a free
// port with its files in a folder of its own, ended by its pid: Mosquitto and
// its clients, VictoriaMetrics, the counter simulator and the built
// geiger-measure --monitor. To keep the runs short the interval's seconds are
// shortened with GEIGER_MONITOR_SECOND_MS (a test-only variable): "--interval
// 10" lasts one second of real time.
#include "CommandRun.h"
#include "SimulatorProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMultiMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The programs the tests start, found by findPrograms().
inline QString simulatorPath;
inline QString measurePath;
inline QString brokerPath;
inline QString subscriberPath;
inline QString publisherPath;
inline QString passwdPath;
inline QString victoriaPath;

// The built programs from GEIGER_SIM and GEIGER_MEASURE, the servers and
// clients from Debian's packages where they are installed.
inline void findPrograms()
{
    simulatorPath = qEnvironmentVariable("GEIGER_SIM");
    measurePath = qEnvironmentVariable("GEIGER_MEASURE");
    const QStringList paths{"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    brokerPath = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), paths);
    subscriberPath = QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub"), paths);
    publisherPath = QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub"), paths);
    passwdPath = QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd"), paths);
    victoriaPath = QStandardPaths::findExecutable(QStringLiteral("victoria-metrics"), paths);
}

inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Mosquitto on 127.0.0.1 and a free port, with its configuration and its
// store in a folder of its own; a user and password when asked for.
struct Broker {
    QTemporaryDir dir;
    int port = freePort();
    QProcess process;

    explicit Broker(bool persistent = false, const QString &user = {}, const QString &password = {},
                    const QByteArray &more = {})
    {
        QFile conf(dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            qFatal("cannot write the broker's configuration");
        QByteArray text = "listener " + QByteArray::number(port) + " 127.0.0.1\n";
        text += "user root\n";
        if (persistent)
            text += "persistence true\npersistence_location " + QFile::encodeName(dir.path()) + "/\n";
        else
            text += "persistence false\n";
        if (user.isEmpty()) {
            text += "allow_anonymous true\n";
        } else {
            const QString file = dir.filePath(QStringLiteral("passwords"));
            if (QProcess::execute(passwdPath, {"-b", "-c", file, user, password}) != 0)
                qFatal("mosquitto_passwd failed");
            text += "allow_anonymous false\npassword_file " + QFile::encodeName(file) + "\n";
        }
        conf.write(text + more);
        conf.close();
        start();
    }
    ~Broker() { stop(); }
    void start()
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(brokerPath, {"-c", dir.filePath(QStringLiteral("mosquitto.conf"))});
        if (!process.waitForStarted(5000) || !QTest::qWaitFor([this] { return accepts(port); }, 10000))
            qFatal("the broker did not start");
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(10000);
    }
};

// mosquitto_sub on topics, its "topic payload" lines kept as they come.
struct Subscriber {
    QProcess process;
    QStringList lines;
    QByteArray partial;

    Subscriber(const Broker &broker, const QStringList &topics, const QStringList &more = {})
    {
        QStringList arguments{"-h", "127.0.0.1", "-p", QString::number(broker.port), "-v", "-q", "1", "-d"};
        for (const QString &topic : topics)
            arguments << "-t" << topic;
        // Line by line: its debug lines (the SUBACK) are not flushed into a pipe.
        process.start(QStringLiteral("stdbuf"), QStringList{"-oL", subscriberPath} + arguments + more);
        if (!process.waitForStarted(5000) || !QTest::qWaitFor([this] { return collect(), subscribed; }, 10000))
            qFatal("mosquitto_sub did not subscribe");
    }
    ~Subscriber()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
    bool subscribed = false;
    void collect()
    {
        partial += process.readAllStandardOutput();
        qsizetype end;
        while ((end = partial.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(partial.left(end));
            partial.remove(0, end + 1);
            if (line.contains(QLatin1String("received SUBACK")))
                subscribed = true;
            else if (!line.startsWith(QLatin1String("Client ")) && !line.startsWith(QLatin1String("Subscribed")))
                lines << line;
        }
    }
    // The payloads that came on a topic, in order.
    QList<QByteArray> on(const QString &topic)
    {
        collect();
        QList<QByteArray> payloads;
        for (const QString &line : std::as_const(lines))
            if (line.startsWith(topic + u' '))
                payloads << line.mid(topic.size() + 1).toUtf8();
        return payloads;
    }
    QList<QJsonObject> intervals(const QString &station = QStringLiteral("lab"))
    {
        QList<QJsonObject> objects;
        for (const QByteArray &payload : on(QStringLiteral("geiger/%1/interval").arg(station)))
            objects << QJsonDocument::fromJson(payload).object();
        return objects;
    }
};

// The retained messages under a topic filter, as a new subscriber finds them.
inline QMap<QString, QByteArray> retained(const Broker &broker, const QString &filter)
{
    QProcess sub;
    sub.start(subscriberPath, {"-h", "127.0.0.1", "-p", QString::number(broker.port), "-v", "-t", filter,
                               "--retained-only", "-W", "1"});
    sub.waitForFinished(5000);
    QMap<QString, QByteArray> messages;
    for (const QByteArray &line : sub.readAllStandardOutput().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            messages.insert(QString::fromUtf8(line.left(space)), line.mid(space + 1));
    }
    return messages;
}

// VictoriaMetrics on 127.0.0.1 and a free port, its data in a folder of its
// own, keeping one sample of a series a millisecond (duplicates merged).
struct VictoriaMetrics {
    QTemporaryDir dir;
    int port = freePort();
    QProcess process;
    QStringList more;          // further switches, such as -httpAuth.username=…
    QByteArray authorization;  // for the test's own reading, when it logs in

    void start()
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(victoriaPath, QStringList{QStringLiteral("-httpListenAddr=127.0.0.1:%1").arg(port),
                                                QStringLiteral("-storageDataPath=%1").arg(dir.path()),
                                                QStringLiteral("-dedup.minScrapeInterval=1ms")}
                                        + more);
        if (!process.waitForStarted(5000) || !QTest::qWaitFor([this] { return accepts(port); }, 20000))
            qFatal("VictoriaMetrics did not start");
    }
    ~VictoriaMetrics() { stop(); }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(20000);
    }
    QByteArray get(const QString &path, const QUrlQuery &query = {}) const
    {
        QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
        url.setQuery(query);
        QNetworkAccessManager network;
        QNetworkRequest request(url);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        QNetworkReply *reply = network.get(request);
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
            qWarning("no answer from VictoriaMetrics to %s", qPrintable(url.toString()));
        const QByteArray body = reply->readAll();
        delete reply;
        return body;
    }
    // Each sample of a field of the station's series: timestamp → value.
    QMultiMap<qint64, double> samples(const QString &field)
    {
        get(QStringLiteral("/internal/force_flush"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("match[]"), QStringLiteral("geiger_%1{station=\"lab\"}").arg(field));
        QMultiMap<qint64, double> result;
        for (const QByteArray &line : get(QStringLiteral("/api/v1/export"), query).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QJsonArray values = o.value("values").toArray();
            const QJsonArray times = o.value("timestamps").toArray();
            for (qsizetype i = 0; i < values.size() && i < times.size(); ++i)
                result.insert(qint64(times[i].toDouble()), values[i].toDouble());
        }
        return result;
    }
};

// The simulator on a link in a temporary folder, logging what it receives.
using Counter = SimulatorProcess;

// geiger-measure --monitor in a folder of its own (the record's folder).
struct Monitor : CommandRun {
    bool start(const QStringList &arguments)
    {
        if (!environment.contains(QStringLiteral("GEIGER_MONITOR_SECOND_MS")))
            environment.insert(QStringLiteral("GEIGER_MONITOR_SECOND_MS"), QStringLiteral("100"));
        unset = QStringList{QStringLiteral("NOTIFY_SOCKET")};
        return CommandRun::start(QStringList{"--monitor", "--interval", "10", "--station", "lab"} + arguments);
    }
    int stop(int signal = SIGTERM)
    {
        ::kill(pid_t(process.processId()), signal);
        return finish();
    }
    int finish() { return CommandRun::finish(30000); }
    // The monitoring file's rows as column → value.
    QList<QHash<QString, QString>> rows() const { return records(QStringLiteral("monitor-lab.csv")); }
    bool waitForRows(int n, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return rows().size() >= n; }, ms);
    }
};
