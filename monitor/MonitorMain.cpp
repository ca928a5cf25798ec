#include "monitor/MonitorMain.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "cli/ExitCodes.h"
#include "cli/Stderr.h"
#include "cli/StopSignals.h"
#include "monitor/InfluxWriter.h"
#include "monitor/MonitorOptions.h"
#include "monitor/MqttPublisher.h"
#include "monitor/ServiceNotify.h"
#include "monitor/Station.h"
#include "serial/SerialDevice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// For the tests only: GEIGER_MONITOR_SECOND_MS makes the interval's seconds
// (and the store's deadline of 30 of them) that many milliseconds long, so an
// interval of 10 "seconds" passes in a test in less time. The option's range
// stays 10 to 3600 seconds.
qint64 secondMs()
{
    // Unset, non-numeric, zero or negative values fall back to 1000. With 50, an interval of 10
    // "seconds" lasts 10 * 50 = 500 ms.
    bool ok = false;
    const qint64 ms = qEnvironmentVariableIntValue("GEIGER_MONITOR_SECOND_MS", &ok);
    return ok && ms > 0 ? ms : 1000;
}

// 100 pulses in 60 s read "100 pulses, 100.00 ± 10.00 ipm"; a row without a reading says "no
// count", which is not the same as 0 pulses.
QString lineOf(const IntervalRow &row)
{
    QString text = QStringLiteral("%1 %2 %3 s").arg(row.seq).arg(row.end.toString(Qt::ISODate)).arg(row.seconds, 0, 'f', 3);
    if (row.count)
        text += QStringLiteral(" %1 pulses, %2 ± %3 ipm")
                    .arg(*row.count)
                    .arg(*row.rateIpm(), 0, 'f', 2)
                    .arg(*row.rateSigmaIpm(), 0, 'f', 2);
    else
        text += QStringLiteral(" no count");
    if (row.alarm)
        text += QStringLiteral(" ALARM");
    if (!row.flags.isEmpty())
        text += QStringLiteral(" (%1)").arg(row.flags.join(QLatin1String(", ")));
    return text;
}

// The broker's side of the station: the publisher with its settings.
std::unique_ptr<MqttPublisher> makePublisher(const MonitorOptions &options, Station &station)
{
    MqttSettings settings;
    settings.host = options.mqttHost;
    settings.port = options.mqttPort;
    settings.tls = options.mqttTls;
    settings.caFile = options.mqttCaFile;
    settings.user = options.mqttUser;
    settings.password = options.mqttPassword;
    settings.clientId = QStringLiteral("geiger-%1-%2").arg(options.station, station.instance());
    settings.statusTopic = station.topic("status");
    settings.intervalTopic = station.topic("interval");
    settings.instance = station.instance();
    auto publisher = std::make_unique<MqttPublisher>(settings, station.outbox());
    publisher->OnNote = cli::note;
    return publisher;
}

// The store's side: the writer with its address, login and deadline. The
// deadline is 30 of the monitor's seconds (GEIGER_MONITOR_SECOND_MS).
std::unique_ptr<InfluxWriter> makeInfluxWriter(const MonitorOptions &options, Station &station)
{
    InfluxSettings settings;
    settings.url = QUrl(options.influxUrl);
    settings.authorization = options.influxAuthorization;
    settings.deadlineMs = int(30 * secondMs());
    settings.refusedPath = influxRefusedPath(options.directory, options.station);
    auto writer = std::make_unique<InfluxWriter>(settings, station.influxOutbox());
    writer->OnNote = cli::note;
    return writer;
}

// The service manager's watchdog: a beat while the event loop turns.
void startWatchdog(QTimer &watchdog)
{
    if (const qint64 period = service::watchdogPeriodMs(); period > 0) {
        QObject::connect(&watchdog, &QTimer::timeout, [] { service::notify("WATCHDOG=1"); });
        watchdog.start(int(std::min<qint64>(period, 1 << 30)));
    }
}

// The station and its publisher wired to each other, to standard output and
// to the service manager; ends the event loop when the station has finished
// and the publisher has said goodbye.
class Run {
public:
    Run(Station &station, MqttPublisher *publisher, InfluxWriter *influx, ErrorSink &errors)
        : station_(station), publisher_(publisher), influx_(influx), errors_(errors)
    {
        if (publisher_)
            brokerLastId_ = station_.outbox().lastId();
        if (influx_)
            storeLastId_ = station_.influxOutbox().lastId();
        wirePublisher();
        wireStation();
    }
    int exitCode() const { return exitCode_; }

private:
    // What waits for the broker and the store, beyond the messages of the
    // interval just queued; empty when nothing does.
    QString backlog()
    {
        QStringList parts;
        if (publisher_) {
            const Outbox &outbox = station_.outbox();
            const qint64 queuedNow = outbox.lastId() - std::exchange(brokerLastId_, outbox.lastId());
            if (const qint64 before = outbox.waiting() - queuedNow; before > 0)
                parts << QStringLiteral("%1 messages wait for the broker").arg(before);
        }
        if (influx_) {
            const Outbox &outbox = station_.influxOutbox();
            const qint64 queuedNow = outbox.lastId() - std::exchange(storeLastId_, outbox.lastId());
            if (const qint64 before = influx_->waiting() - queuedNow; before > 0)
                parts << QStringLiteral("%1 lines wait for the store").arg(before);
            if (influx_->setAside() > 0)
                parts << QStringLiteral("%1 refused lines set aside").arg(influx_->setAside());
        }
        return parts.join(QLatin1String(", "));
    }

    void end(int code)
    {
        if (ending_)
            return;
        ending_ = true;
        exitCode_ = code;
        service::notify("STOPPING=1");
        // The store's lines, then the broker's messages, each for a while.
        const auto publish = [this] {
            if (publisher_)
                publisher_->finish(5000, [] { QCoreApplication::exit(0); });
            else
                QCoreApplication::exit(0);
        };
        if (influx_)
            influx_->finish(3000, publish);
        else
            publish();
    }

    // The service manager's status line: counting, the alarm, the fault and
    // the background, the broker's state, and what waits for the broker and
    // the store (all of it, this interval's too).
    void tellStatus()
    {
        QString text = QStringLiteral("counting; ") + station_.statusText();
        if (!brokerState_.isEmpty())
            text += QStringLiteral("; ") + brokerState_;
        if (publisher_)
            text += QStringLiteral("; %1 messages wait for the broker").arg(station_.outbox().waiting());
        if (influx_) {
            text += QStringLiteral("; %1 lines wait for the store").arg(influx_->waiting());
            if (influx_->setAside() > 0)
                text += QStringLiteral(", %1 refused lines set aside").arg(influx_->setAside());
        }
        service::notify((ready_ ? "STATUS=" : "READY=1\nSTATUS=") + text.toUtf8());
        ready_ = true;
    }

    void wirePublisher()
    {
        if (!publisher_)
            return;
        publisher_->OnStatus = [this](const QString &text) {
            brokerState_ = text;
            if (ready_)
                tellStatus();
        };
        publisher_->OnRefused = [this](const QString &why) {
            errors_.report(why, QStringLiteral("Check the user and password in the file --mqtt-credentials names, "
                                               "and the broker's access list."));
            exitCode_ = exitcode::BrokerRefused;
            station_.stop();
        };
    }

    void wireStation()
    {
        station_.OnNote = cli::note;
        station_.OnCounting = [this] {
            tellStatus();
            if (publisher_)
                publisher_->setDiscovery(station_.discovery());
        };
        station_.OnInterval = [this](const IntervalRow &row, const QByteArray &json) {
            QString text = lineOf(row);
            if (const QString waiting = backlog(); !waiting.isEmpty())
                text += QStringLiteral("; ") + waiting;
            const QByteArray line = text.toUtf8() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fflush(stdout);
            tellStatus();
            if (influx_)
                influx_->kick();
            if (publisher_) {
                publisher_->kick();
                publisher_->setLatest(station_.topic("state"), json);
                // A change goes out through the outbox; this is for the next connection.
                publisher_->setLatest(station_.topic("alarm"), station_.alarmState(), false);
                publisher_->setLatest(station_.topic("fault"), station_.faultState(), false);
            }
        };
        station_.OnFinished = [this](int code) { end(exitCode_ == exitcode::BrokerRefused ? exitCode_ : code); };
    }

    Station &station_;
    MqttPublisher *publisher_;
    InfluxWriter *influx_;
    ErrorSink &errors_;
    int exitCode_ = exitcode::Ok;
    bool ending_ = false;
    bool ready_ = false;
    QString brokerState_;
    qint64 brokerLastId_ = 0;
    qint64 storeLastId_ = 0;
};

} // namespace

int runMonitor(const MonitorOptions &options, int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    if (!cli::catchStopSignals()) {
        std::perror(cli::programName());
        return exitcode::Failure;
    }

    cli::StderrSink errors;
    QtClock clock;
    MonitorPlatform platform{clock, &makeSerialDevice, errors, [] { return QDateTime::currentDateTimeUtc(); }};
    Station station(options, platform, qint64(options.intervalSeconds) * secondMs(), options.counter);
    // Reading an older monitor's file in full can take longer than the
    // service manager waits for a start: each second asks for more.
    station.OnReading = [](qint64 rows) {
        service::notify(QByteArray("EXTEND_TIMEOUT_USEC=10000000\nSTATUS=reading the monitoring file in full once: ")
                        + QByteArray::number(rows) + " rows");
    };
    station.OnNote = cli::note;
    QString error;
    if (!station.open(error)) {
        errors.report(error);
        return exitcode::Failure;
    }
    for (const QString &line : station.summary())
        cli::note(line);

    mosquitto_lib_init();
    std::unique_ptr<MqttPublisher> publisher;
    if (!options.mqttHost.isEmpty()) {
        publisher = makePublisher(options, station);
        publisher->setLatest(station.topic("alarm"), station.alarmState());
        publisher->setLatest(station.topic("fault"), station.faultState());
    }
    std::unique_ptr<InfluxWriter> influx;
    if (station.writesInflux())
        influx = makeInfluxWriter(options, station);
    Run run(station, publisher.get(), influx.get(), errors);

    QObject stopContext;
    cli::onStopSignal(&stopContext, [&] { station.stop(); });
    QTimer watchdog;
    startWatchdog(watchdog);

    QTimer::singleShot(0, [&] {
        station.begin();
        if (publisher)
            publisher->start();
        if (influx)
            influx->kick(); // what an earlier run left
    });
    app.exec();
    const int code = run.exitCode();
    influx.reset();
    publisher.reset();
    mosquitto_lib_cleanup();
    return code;
}
