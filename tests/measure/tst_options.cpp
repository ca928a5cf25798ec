// geiger-measure's one command line: what each mode takes and refuses.
#include "measure/Options.h"

#include "experiment/ExperimentTable.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        const QStringList m{"--monitor", "--port", "ttyUSB0", "--station", "lab"};
        QTest::newRow("interval 9") << m + QStringList{"--interval", "9"}
                                    << "--interval: \"9\" is not a whole number of seconds from 10 to 3600";
        QTest::newRow("interval 3601") << m + QStringList{"--interval", "3601"} << "--interval: \"3601\" is not";
        QTest::newRow("station with /") << QStringList{"--monitor", "--port", "x", "--station", "a/b"}
                                        << "--station: \"a/b\" holds \"/\", which MQTT reserves";
        QTest::newRow("station with +") << QStringList{"--monitor", "--port", "x", "--station", "a+"}
                                        << "--station: \"a+\" holds \"+\"";
        QTest::newRow("station with #") << QStringList{"--monitor", "--port", "x", "--station", "#"}
                                        << "--station: \"#\" holds \"#\"";
        QTest::newRow("station with a space") << QStringList{"--monitor", "--port", "x", "--station", "a b"}
                                              << "--station: \"a b\" is not a station name";
        QTest::newRow("other scheme") << m + QStringList{"--mqtt", "http://broker"}
                                      << "--mqtt: \"http://broker\" is not a broker's address";
        QTest::newRow("password in the URL") << m + QStringList{"--mqtt", "mqtt://u:secret@broker"}
                                             << "--mqtt: no user or password in the address";
        QTest::newRow("credentials without broker") << m + QStringList{"--mqtt-credentials", "/etc/hostname"}
                                                    << "--mqtt-credentials without --mqtt";
        QTest::newRow("no credentials file")
            << m + QStringList{"--mqtt", "mqtt://b", "--mqtt-credentials", "/nonexistent"}
            << "--mqtt-credentials: cannot read /nonexistent";
        QTest::newRow("a CA without TLS") << m + QStringList{"--mqtt", "mqtt://b", "--mqtt-ca", "/etc/hostname"}
                                          << "--mqtt-ca without an mqtts:// broker";
        QTest::newRow("false rate 0") << m + QStringList{"--alarm-false-rate", "0"}
                                      << "--alarm-false-rate: \"0\" is not a probability";
        QTest::newRow("slow false rate 0.5") << m + QStringList{"--alarm-slow-false-rate", "0.5"}
                                             << "--alarm-slow-false-rate: \"0.5\" is not a probability";
        QTest::newRow("no false alarms a year") << m + QStringList{"--false-alarms-per-year", "0"}
                                                << "--false-alarms-per-year: \"0\" is not a number above 0";
        QTest::newRow("relearn without monitor") << QStringList{"--port", "x", "--minutes", "1", "--relearn"}
                                                 << "--relearn goes with --monitor";
        QTest::newRow("influx not http") << m + QStringList{"--influx", "udp://vm:8089"}
                                         << "--influx: \"udp://vm:8089\" is not an http:// or https:// address";
        QTest::newRow("influx with a password") << m + QStringList{"--influx", "http://u:p@vm:8428"}
                                                << "--influx: no user, password or token in the address";
        QTest::newRow("no dose factor") << m + QStringList{"--usv-per-cpm", "0"} << "--usv-per-cpm: \"0\" is no factor";
        QTest::newRow("dose factor as text") << QStringList{"--port", "x", "--minutes", "1", "--usv-per-cpm", "SBM-20"}
                                             << "--usv-per-cpm: \"SBM-20\" is no factor";
        QTest::newRow("a measuring option") << m + QStringList{"--minutes", "5"} << "--minutes is no option of the monitor mode";
        QTest::newRow("no port") << QStringList{"--monitor"} << "--port NAME is missing";
        QTest::newRow("no such protocol") << m + QStringList{"--counter", "geigerlog"}
                                          << "--counter: \"geigerlog\" is no protocol; the protocols are native, "
                                             "radpro, gmc, cps-lines";
        QTest::newRow("no such speed") << QStringList{"--port", "x", "--minutes", "1", "--baud", "100000"}
                                       << "--baud: \"100000\" is no speed of a serial line";
        QTest::newRow("a counter for recorded runs") << QStringList{"--from", "messungen.csv", "--fit", "decay",
                                                                    "--counter", "gmc"}
                                                     << "--from fits recorded runs without the counter: --counter";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const ParsedArguments parsed = parseArguments(QStringList{"geiger-measure"} + arguments);
        QVERIFY2(parsed.error.startsWith(error), qPrintable(parsed.error));
    }

    void doseFactorBothModes()
    {
        // One option for both modes; without it neither has a factor.
        ParsedArguments parsed = parseArguments({"geiger-measure", "--monitor", "--port", "x", "--station", "s",
                                                 "--usv-per-cpm", "0.0057", "--relearn", "--alarm-slow-false-rate",
                                                 "1e-3"});
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(parsed.monitor->usvPerCpm, std::optional(0.0057));
        QVERIFY(parsed.monitor->relearn);
        QCOMPARE(parsed.monitor->alarmSlowFalseRate, std::optional(1e-3));
        parsed = parseArguments({"geiger-measure", "--port", "x", "--minutes", "1", "--usv-per-cpm", "0.0057"});
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(parsed.options.usvPerCpm, std::optional(0.0057));
        parsed = parseArguments({"geiger-measure", "--monitor", "--port", "x", "--station", "s"});
        QVERIFY(!parsed.monitor->usvPerCpm && !parsed.monitor->relearn);
        QVERIFY(!parseArguments({"geiger-measure", "--port", "x", "--minutes", "1"}).options.usvPerCpm);
        QVERIFY(helpText().contains(QLatin1String("--usv-per-cpm FACTOR       the tube's dose-rate factor")));
    }

    void counterBothModes_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<std::optional<int>>("baud");
        QTest::newRow("none: the console's counter") << QStringList{} << int(counter::Protocol::Native)
                                                     << std::optional<int>();
        QTest::newRow("radpro") << QStringList{"--counter", "radpro"} << int(counter::Protocol::RadPro)
                                << std::optional<int>();
        QTest::newRow("gmc at 19200") << QStringList{"--counter", "gmc", "--baud", "19200"}
                                      << int(counter::Protocol::Gmc) << std::optional<int>(19200);
        QTest::newRow("cps-lines") << QStringList{"--counter", "cps-lines"} << int(counter::Protocol::CpsLines)
                                   << std::optional<int>();
    }
    void counterBothModes()
    {
        // One option for both modes, into the session's plan and the monitor's options.
        QFETCH(QStringList, words);
        QFETCH(int, protocol);
        QFETCH(std::optional<int>, baud);
        ParsedArguments parsed = parseArguments(QStringList{"geiger-measure", "--port", "x", "--minutes", "1"} + words);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(int(parsed.options.counter.protocol), protocol);
        QCOMPARE(parsed.options.counter.baud, baud);
        parsed = parseArguments(QStringList{"geiger-measure", "--monitor", "--port", "x", "--station", "s"} + words);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(int(parsed.monitor->counter.protocol), protocol);
        QCOMPARE(parsed.monitor->counter.baud, baud);
    }

    void alarmRates()
    {
        // False alarms a station-year by default; a test's rate per interval
        // only where it is given, in place of its share.
        ParsedArguments parsed = parseArguments({"geiger-measure", "--monitor", "--port", "x", "--station", "s"});
        QCOMPARE(parsed.monitor->falseAlarmsPerYear, 1.0);
        QVERIFY(!parsed.monitor->alarmFalseRate && !parsed.monitor->alarmSlowFalseRate);
        parsed = parseArguments({"geiger-measure", "--monitor", "--port", "x", "--station", "s",
                                 "--false-alarms-per-year", "0.2", "--alarm-false-rate", "1e-9"});
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(parsed.monitor->falseAlarmsPerYear, 0.2);
        QCOMPARE(parsed.monitor->alarmFalseRate, std::optional(1e-9));
        QVERIFY(!parsed.monitor->alarmSlowFalseRate);
    }

    void goodCommandLine()
    {
        QTemporaryDir dir;
        QFile secret(dir.filePath(QStringLiteral("secret")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("station-7\r\npa ss:word\n");
        secret.close();
        const ParsedArguments parsed = parseArguments(
            {"geiger-measure", "--monitor", "--port", "ttyUSB0", "--station", "cellar-1.b", "--interval", "3600",
             "--mqtt", "mqtts://broker.example", "--mqtt-credentials", secret.fileName()});
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QVERIFY(parsed.monitor);
        QCOMPARE(parsed.monitor->intervalSeconds, 3600);
        QCOMPARE(parsed.monitor->mqttHost, QStringLiteral("broker.example"));
        QCOMPARE(parsed.monitor->mqttPort, 8883);
        QVERIFY(parsed.monitor->mqttTls);
        QCOMPARE(parsed.monitor->mqttUser, QStringLiteral("station-7"));
        QCOMPARE(parsed.monitor->mqttPassword, QStringLiteral("pa ss:word"));
    }

    void credentialsOfTheService()
    {
        // Under systemd, LoadCredential=mqtt:FILE serves without
        // --mqtt-credentials; an empty one means a broker without login.
        QTemporaryDir dir;
        QFile credential(dir.filePath(QStringLiteral("mqtt")));
        QVERIFY(credential.open(QIODevice::WriteOnly));
        credential.close();
        qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(dir.path()));
        const QStringList arguments{"geiger-measure", "--monitor", "--port", "x", "--station", "s", "--mqtt", "mqtt://b"};
        ParsedArguments parsed = parseArguments(arguments);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QVERIFY(parsed.monitor->mqttUser.isEmpty());
        QVERIFY(credential.open(QIODevice::WriteOnly));
        credential.write("s\nsecret\n");
        credential.close();
        parsed = parseArguments(arguments);
        qunsetenv("CREDENTIALS_DIRECTORY");
        QCOMPARE(parsed.monitor->mqttUser, QStringLiteral("s"));
        QCOMPARE(parsed.monitor->mqttPassword, QStringLiteral("secret"));
    }


    void modesKeepTheirOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("a monitor option in a measurement")
            << QStringList{"--port", "x", "--minutes", "1", "--interval", "60"} << "--interval goes with --monitor";
        QTest::newRow("a fit in the monitor mode")
            << QStringList{"--monitor", "--port", "x", "--station", "s", "--fit", "decay"}
            << "--fit is no option of the monitor mode";
        QTest::newRow("a record folder that is none")
            << QStringList{"--monitor", "--port", "x", "--station", "s", "--record", "/nonexistent"}
            << "--record: /nonexistent is no directory";
        QTest::newRow("the same in a measurement") << QStringList{"--port", "x", "--minutes", "1", "--record", "/nonexistent"}
                                                   << "--record: /nonexistent is no directory";
    }
    void modesKeepTheirOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const ParsedArguments parsed = parseArguments(QStringList{"geiger-measure"} + arguments);
        QVERIFY2(parsed.error.startsWith(error), qPrintable(parsed.error));
    }

    void sharedOptionsReadOnce()
    {
        // --port, --record and --handshake-timeout mean the same in both modes.
        QTemporaryDir dir;
        const QStringList common{"--port", "ttyUSB0", "--record", dir.path(), "--handshake-timeout", "7"};
        const ParsedArguments measuring =
            parseArguments(QStringList{"geiger-measure", "--minutes", "1"} + common);
        QVERIFY2(measuring.error.isEmpty(), qPrintable(measuring.error));
        QVERIFY(!measuring.monitor);
        QCOMPARE(measuring.options.port, QStringLiteral("ttyUSB0"));
        QCOMPARE(measuring.options.recordDirectory, dir.path());
        QCOMPARE(measuring.options.handshakeTimeoutSeconds, 7);
        const ParsedArguments monitoring =
            parseArguments(QStringList{"geiger-measure", "--monitor", "--station", "s"} + common);
        QVERIFY2(monitoring.error.isEmpty(), qPrintable(monitoring.error));
        QVERIFY(monitoring.monitor);
        QCOMPARE(monitoring.monitor->port, QStringLiteral("ttyUSB0"));
        QCOMPARE(monitoring.monitor->directory, dir.path());
        QCOMPARE(monitoring.monitor->handshakeTimeoutSeconds, 7);
    }

    // What the help says of each option is what the parser does: the mode
    // whose section describes an option takes it, the other refuses it
    // unless its section describes it too; an option with a value given twice is
    // refused unless the help calls it repeatable; --fit names every model
    // of the table of experiments.
    void helpSaysWhatTheParserDoes()
    {
        const QString help = helpText();
        const qsizetype monitorSection = help.indexOf(QLatin1String("\nMonitoring ("));
        QVERIFY(monitorSection > 0);
        struct Described {
            bool measuring = false, monitoring = false, valued = false, repeatable = false;
        };
        QMap<QString, Described> options;
        // "  --port NAME    the counter's ...", "  -h, --help", "  --export FILE.xlsx [--from RECORD]"
        static const QRegularExpression row(
            QStringLiteral("^  (--?[a-z][^ ]*(?: [^ -][^ ]*|, --[a-z-]+)*)(?:  +|\n {29})(.*)$"),
            QRegularExpression::MultilineOption);
        for (auto rows = row.globalMatch(help); rows.hasNext();) {
            const QRegularExpressionMatch m = rows.next();
            for (const QString &words : m.captured(1).split(QStringLiteral(", "))) {
                const QString name = words.section(u' ', 0, 0);
                Described &d = options[name];
                (m.capturedStart() < monitorSection ? d.measuring : d.monitoring) = true;
                d.valued = words.contains(u' ');
                const qsizetype end = help.indexOf(QLatin1String("\n  -"), m.capturedStart() + 1);
                const QString described = help.mid(m.capturedStart(), end - m.capturedStart());
                d.repeatable = d.repeatable || described.contains(QLatin1String("repeatable"));
            }
        }
        QVERIFY(options.size() > 30);
        const QStringList measuring{"geiger-measure", "--port", "x", "--minutes", "1"};
        const QStringList monitoring{"geiger-measure", "--monitor", "--port", "x", "--station", "s"};
        for (auto it = options.cbegin(); it != options.cend(); ++it) {
            const QString &name = it.key();
            const Described &d = it.value();
            if (name == QLatin1String("-h") || name == QLatin1String("--help") || name == QLatin1String("--version")
                || name == QLatin1String("--monitor"))
                continue;
            const QStringList given = d.valued ? QStringList{name, "1"} : QStringList{name};
            const QString inMeasurement = parseArguments(measuring + given).error;
            const QString inMonitor = parseArguments(monitoring + given).error;
            QVERIFY2(!inMeasurement.startsWith(QLatin1String("Unknown option")), qPrintable(inMeasurement));
            QCOMPARE(inMeasurement.endsWith(QLatin1String("goes with --monitor")), !d.measuring);
            QCOMPARE(inMonitor.endsWith(QLatin1String("is no option of the monitor mode")), !d.monitoring);
            if (!d.valued)
                continue;
            const QString twice = parseArguments((d.measuring ? measuring : monitoring) + given + given).error;
            QVERIFY2(twice.endsWith(QLatin1String("is given more than once")) != d.repeatable,
                     qPrintable(name + QStringLiteral(": ") + twice));
        }
        for (const QString &model : fitModels())
            QVERIFY2(help.contains(QRegularExpression(QStringLiteral("\n {29}%1 +\\S").arg(model))),
                     qPrintable(model));
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
