#include "monitor/MonitorMain.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "cli/ExitCodes.h"
#include "cli/StopSignals.h"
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

const char Program[] = "geiger-measure";

// Failures and notes on standard error, one line each (the journal's lines
// under a service), with the details indented below.
class StderrSink : public ErrorSink {
protected:
    void show(const QString &text) override { showDetailed(text, QString()); }
    void showDetailed(const QString &text, const QString &details) override
    {
        std::fprintf(stderr, "%s: %s\n", Program, text.toUtf8().constData());
        for (const QString &line : details.split(u'\n', Qt::SkipEmptyParts))
            std::fprintf(stderr, "  %s\n", line.toUtf8().constData());
        std::fflush(stderr);
    }
};

void note(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", Program, text.toUtf8().constData());
    std::fflush(stderr);
}


// For the tests only: GEIGER_MONITOR_SECOND_MS makes the interval's seconds
// that many milliseconds long, so an interval of 10 "seconds" passes in a
// test in less time. The option's range stays 10 to 3600 seconds.
qint64 secondMs()
{
    bool ok = false;
    const qint64 ms = qEnvironmentVariableIntValue("GEIGER_MONITOR_SECOND_MS", &ok);
    return ok && ms > 0 ? ms : 1000;
}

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

} // namespace

int runMonitor(const QStringList &arguments, int argc, char *argv[])
{
    ParsedMonitorArguments parsed = parseMonitorArguments(arguments);
    if (parsed.error.isEmpty() && !parsed.options.directory.isEmpty() && !QFileInfo(parsed.options.directory).isDir())
        parsed.error = QStringLiteral("--record: %1 is no directory").arg(parsed.options.directory);
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --monitor --help'.\n", Program, parsed.error.toUtf8().constData(),
                     Program);
        return exitcode::Usage;
    }
    if (parsed.help) {
        std::fputs(monitorHelpText().toUtf8().constData(), stdout);
        return exitcode::Ok;
    }
    const MonitorOptions &options = parsed.options;

    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    if (!cli::catchStopSignals()) {
        std::perror(Program);
        return exitcode::Failure;
    }

    StderrSink errors;
    QtClock clock;
    MonitorPlatform platform{clock, &makeSerialDevice, errors, [] { return QDateTime::currentDateTimeUtc(); }};
    Station station(options, platform, qint64(options.intervalSeconds) * secondMs());
    QString error;
    if (!station.open(error)) {
        errors.report(error);
        return exitcode::Failure;
    }

    mosquitto_lib_init();
    std::unique_ptr<MqttPublisher> publisher;
    if (!options.mqttHost.isEmpty()) {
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
        publisher = std::make_unique<MqttPublisher>(settings, station.outbox());
        publisher->OnNote = note;
        publisher->OnStatus = [](const QString &text) { service::notify("STATUS=counting; " + text.toUtf8()); };
    }

    int exitCode = exitcode::Ok;
    bool ending = false;
    const auto end = [&](int code) {
        if (ending)
            return;
        ending = true;
        exitCode = code;
        service::notify("STOPPING=1");
        if (publisher)
            publisher->finish(5000, [] { QCoreApplication::exit(0); });
        else
            QCoreApplication::exit(0);
    };
    if (publisher)
        publisher->OnRefused = [&](const QString &why) {
            errors.report(why, QStringLiteral("Check the user and password in the file --mqtt-credentials names, "
                                              "and the broker's access list."));
            exitCode = exitcode::BrokerRefused;
            station.stop();
        };

    station.OnNote = note;
    bool ready = false;
    station.OnCounting = [&] {
        if (!ready) {
            ready = true;
            service::notify("READY=1\nSTATUS=counting");
        } else {
            service::notify("STATUS=counting");
        }
        if (publisher)
            publisher->setDiscovery(station.discovery());
    };
    station.OnInterval = [&](const IntervalRow &row, const QByteArray &json) {
        const QByteArray line = lineOf(row).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        if (publisher) {
            publisher->kick();
            publisher->setLatest(station.topic("state"), json);
        }
    };
    station.OnFinished = [&](int code) {
        end(exitCode == exitcode::BrokerRefused ? exitCode : code);
    };

    QObject stopContext;
    cli::onStopSignal(&stopContext, [&] { station.stop(); });

    // The service manager's watchdog: a beat while the event loop turns.
    QTimer watchdog;
    if (const qint64 period = service::watchdogPeriodMs(); period > 0) {
        QObject::connect(&watchdog, &QTimer::timeout, [] { service::notify("WATCHDOG=1"); });
        watchdog.start(int(std::min<qint64>(period, 1 << 30)));
    }

    QTimer::singleShot(0, [&] {
        station.begin();
        if (publisher)
            publisher->start();
    });
    app.exec();
    publisher.reset();
    mosquitto_lib_cleanup();
    return exitCode;
}
