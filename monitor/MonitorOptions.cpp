/*
 * Recognises the monitor mode on the command line and turns its arguments into a filled
 * MonitorOptions or one error text. parseMonitorArguments hands the work to parseInto, which lets
 * QCommandLineParser split the arguments and then checks them option by option, stopping at the
 * first problem. The order of the checks matters: --mqtt is read before the certificate and
 * credentials options, which depend on what it found. Files named for MQTT are opened during
 * parsing, so an unreadable one is reported before any monitoring begins.
 */
#include "monitor/MonitorOptions.h"

#include "cli/CommandLine.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <cmath>

using cli::path;
using cli::utf8;

// Looks for the exact word before any parsing, starting at 1 to pass over the program name. After
// "--" everything is positional, so a --monitor there does not count. The form with one dash is
// accepted because parseInto's parser reads single-dash words as long options too.
bool isMonitorCommandLine(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--"))
            return false;
        if (arguments[i] == QLatin1String("--monitor") || arguments[i] == QLatin1String("-monitor"))
            return true;
    }
    return false;
}

std::optional<QString> stationNameProblem(const QString &station)
{
    // One character that may not be a dot, then up to 63 more that may, give the limit of 64.
    // "cellar.2" matches, ".cellar" does not.
    static const QRegularExpression good(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,63}$"));
    if (station.isEmpty())
        return QStringLiteral("the station's name is empty");
    // The pattern below would refuse these three as well; testing them first gives a message that
    // names the character and the reason.
    for (const QChar c : {u'/', u'+', u'#'})
        if (station.contains(c))
            return QStringLiteral("\"%1\" holds \"%2\", which MQTT reserves in topic names").arg(station, c);
    if (!good.match(station).hasMatch())
        return QStringLiteral("\"%1\" is not a station name: 1 to 64 letters A-Z and a-z, digits, \"-\", \"_\" and "
                              "\".\", not beginning with \".\"")
            .arg(station);
    return std::nullopt;
}

namespace {

// Fills parsed from the command line; the error, or nothing.
QString parseInto(const QStringList &arguments, ParsedMonitorArguments &parsed)
{
    // An alias into parsed, so options read before an error stay filled in. A caller has to look
    // at parsed.error before using them.
    MonitorOptions &o = parsed.options;
    const auto fail = [](const QString &error) { return error; };

    QCommandLineParser parser;
    // Without this mode Qt would read "-port" as the bundled short options p, o, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption monitor(QStringLiteral("monitor"));
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("NAME"));
    const QCommandLineOption interval(QStringLiteral("interval"), {}, QStringLiteral("SECONDS"));
    const QCommandLineOption station(QStringLiteral("station"), {}, QStringLiteral("NAME"));
    const QCommandLineOption record(QStringLiteral("record"), {}, QStringLiteral("DIR"));
    const QCommandLineOption mqtt(QStringLiteral("mqtt"), {}, QStringLiteral("URL"));
    const QCommandLineOption credentials(QStringLiteral("mqtt-credentials"), {}, QStringLiteral("FILE"));
    const QCommandLineOption caFile(QStringLiteral("mqtt-ca"), {}, QStringLiteral("FILE"));
    const QCommandLineOption falseRate(QStringLiteral("alarm-false-rate"), {}, QStringLiteral("P"));
    const QCommandLineOption clearAfter(QStringLiteral("alarm-clear-after"), {}, QStringLiteral("K"));
    const QCommandLineOption handshakeTimeout(QStringLiteral("handshake-timeout"), {}, QStringLiteral("SECONDS"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({monitor, port, interval, station, record, mqtt, credentials, caFile, falseRate, clearAfter,
                       handshakeTimeout, help});

    // parse() only reports failure, whereas process() would print a message and exit the program
    // by itself. An unknown option fails here, even next to --help.
    if (!parser.parse(arguments))
        return fail(parser.errorText() + QStringLiteral(" (in the monitor mode)"));
    // Answered before the required options are checked, so --monitor --help works without --port.
    // The error is still empty at this point.
    if (parser.isSet(help)) {
        parsed.help = true;
        return parsed.error;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(utf8(parser.positionalArguments().first())));
    // QCommandLineParser::value() returns the last of several values, so a repeated option would
    // silently override the earlier one. --monitor and --help carry no value and may be repeated.
    if (QString twice; !cli::givenOnce(parser,
                                       {&port, &interval, &station, &record, &mqtt, &credentials, &caFile, &falseRate,
                                        &clearAfter, &handshakeTimeout},
                                       twice))
        return fail(twice);
    // Both bounds are passed on with the unit for the message. On failure the text lands in
    // parsed.error, which is why the callers return that and not a text of their own.
    const auto whole = [&](const QCommandLineOption &option, int low, int high, const char *unit) {
        return cli::wholeOption(parser, option, low, high, unit, parsed.error);
    };

    if (!parser.isSet(port) || parser.value(port).isEmpty())
        return fail(QStringLiteral("--port NAME is missing: the counter's serial port, e.g. ttyUSB0"));
    // Kept as one character a byte, unlike the station's name, which goes through utf8().
    o.port = parser.value(port);
    if (parser.isSet(interval)) {
        const auto s = whole(interval, 10, 3600, "seconds");
        if (!s)
            return parsed.error;
        o.intervalSeconds = *s;
    }
    if (parser.isSet(station)) {
        o.station = utf8(parser.value(station));
    } else {
        // The host's name up to its first dot: "cellar.example" gives "cellar". It has to pass the
        // same test as a given name, but gets its own message, because the user never typed it.
        o.station = QSysInfo::machineHostName().section(u'.', 0, 0);
        if (stationNameProblem(o.station))
            return fail(QStringLiteral("--station NAME is missing, and the host's name \"%1\" cannot stand for it")
                            .arg(o.station));
    }
    // A default name has already passed this test above, so a failure here concerns a name given
    // with --station.
    if (const auto problem = stationNameProblem(o.station))
        return fail(QStringLiteral("--station: %1").arg(*problem));
    if (parser.isSet(record)) {
        // An empty directory in the options stands for the working directory, so an explicitly
        // empty value is refused rather than taken as that default. Whether the directory exists
        // is checked in runMonitor.
        if (parser.value(record).isEmpty())
            return fail(QStringLiteral("--record: no directory given"));
        o.directory = path(parser.value(record));
    }
    if (parser.isSet(handshakeTimeout)) {
        const auto s = whole(handshakeTimeout, 1, 3600, "seconds");
        if (!s)
            return parsed.error;
        o.handshakeTimeoutSeconds = *s;
    }

    if (parser.isSet(mqtt)) {
        const QString text = utf8(parser.value(mqtt));
        const QUrl url(text, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
            || url.host().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/"))
            || url.hasQuery() || url.hasFragment())
            return fail(QStringLiteral("--mqtt: \"%1\" is not a broker's address such as mqtt://host:1883 or "
                                       "mqtts://host:8883")
                            .arg(text));
        // Either part alone is enough to refuse the address. This keeps the login out of the
        // command line, which process listings show.
        if (!url.userName().isEmpty() || !url.password().isEmpty())
            return fail(QStringLiteral("--mqtt: no user or password in the address; they go into the file "
                                       "--mqtt-credentials names"));
        o.mqttTls = scheme == QLatin1String("mqtts");
        o.mqttHost = url.host();
        o.mqttPort = url.port(o.mqttTls ? 8883 : 1883);
        if (o.mqttPort < 1)
            return fail(QStringLiteral("--mqtt: \"%1\" has no port from 1 to 65535").arg(text));
    }
    if (parser.isSet(caFile)) {
        if (!o.mqttTls)
            return fail(QStringLiteral("--mqtt-ca without an mqtts:// broker: no TLS to check"));
        o.mqttCaFile = path(parser.value(caFile));
        // Opened only to report an unreadable file now; the contents are not examined, and the
        // file closes at the end of the block.
        QFile file(o.mqttCaFile);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("--mqtt-ca: cannot read %1: %2").arg(file.fileName(), file.errorString()));
    }
    // The credentials: the file --mqtt-credentials names, else under systemd
    // the service's credential "mqtt" (LoadCredential=mqtt:FILE), where an
    // empty file stands for a broker without login.
    QString credentialsFile;
    // Remembers where the file came from, since only the service's credential may be blank.
    bool fromService = false;
    if (parser.isSet(credentials)) {
        if (!parser.isSet(mqtt))
            return fail(QStringLiteral("--mqtt-credentials without --mqtt: no broker to log in to"));
        // A file named on the command line wins over the service's credential, which is then not
        // looked at.
        credentialsFile = path(parser.value(credentials));
    } else if (parser.isSet(mqtt) && qEnvironmentVariableIsSet("CREDENTIALS_DIRECTORY")) {
        const QString file = qEnvironmentVariable("CREDENTIALS_DIRECTORY") + QStringLiteral("/mqtt");
        // A service without this credential is no error: credentialsFile stays empty, and so do
        // the user and the password.
        if (QFile::exists(file)) {
            credentialsFile = file;
            fromService = true;
        }
    }
    if (!credentialsFile.isEmpty()) {
        QFile file(credentialsFile);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("--mqtt-credentials: cannot read %1: %2").arg(file.fileName(), file.errorString()));
        // The user's name on the first line, the password on the second.
        const QByteArray text = file.read(64 * 1024);
        // At most 64 KiB are read, which bounds the memory used if the name points at something
        // large or endless.
        const QList<QByteArray> lines = text.split('\n');
        const auto line = [&](int i) {
            // value() gives an empty field for a missing line, so a file with the user's name
            // alone yields an empty password. A trailing carriage return is dropped, but spaces
            // are kept: "sensor\r\npw \r\n" gives "sensor" and "pw " with its space.
            QByteArray field = lines.value(i);
            if (field.endsWith('\r'))
                field.chop(1);
            return QString::fromUtf8(field);
        };
        o.mqttUser = line(0);
        o.mqttPassword = line(1);
        // A blank service credential passes and leaves the login empty. A file named by
        // --mqtt-credentials must have a user's name, and so must a service file that holds
        // anything but white space.
        if (o.mqttUser.isEmpty() && !(fromService && text.trimmed().isEmpty()))
            return fail(QStringLiteral("--mqtt-credentials: %1 holds no user name on its first line")
                            .arg(file.fileName()));
    }

    if (parser.isSet(falseRate)) {
        bool ok = false;
        const double p = parser.value(falseRate).toDouble(&ok);
        if (!ok || !std::isfinite(p) || p <= 0 || p >= 0.5)
            return fail(QStringLiteral("--alarm-false-rate: \"%1\" is not a probability above 0 and below 0.5")
                            .arg(utf8(parser.value(falseRate))));
        o.alarmFalseRate = p;
    }
    if (parser.isSet(clearAfter)) {
        const auto k = whole(clearAfter, 1, 1000, "intervals");
        if (!k)
            return parsed.error;
        o.alarmClearIntervals = *k;
    }
    // Empty when each check has passed.
    return parsed.error;
}

} // namespace

// The returned text replaces whatever parseInto left in parsed.error; on its failing paths through
// whole() both are the same text.
ParsedMonitorArguments parseMonitorArguments(const QStringList &arguments)
{
    ParsedMonitorArguments parsed;
    parsed.error = parseInto(arguments, parsed);
    return parsed;
}

// The defaults and ranges in this text are written out by hand and have to follow MonitorOptions
// and the limits in parseInto. It is decoded from UTF-8 because of signs such as ± and σ.
QString monitorHelpText()
{
    return QString::fromUtf8(R"help(Usage: geiger-measure --monitor --port NAME [--interval SECONDS] [options]

Monitors without end: starts the counter once ("$S") and reads its count
("$I") at the end of every interval; the counter's count is cumulative since
its start, so each interval's count is the difference of two readings. Every
interval becomes a row of the monitoring file monitor-STATION.csv (sequence
number, start and end in UTC, seconds, count, cumulative count, rate ± σ,
alarm, flags), appended only; a restart continues its sequence. A port that
goes away is waited for (the interval is flagged "link lost"), and counting
starts again when it is back (flagged "restarted"). Ctrl-C, SIGTERM and
SIGHUP stop the counter with "$S" and keep the last, shorter interval.

  --monitor                  this mode
  --port NAME                the counter's serial port, as for a measurement
  --interval SECONDS         the length of an interval, 10 to 3600 (default 60)
  --station NAME             the station's name in the files and topics:
                             letters, digits, "-", "_", "." (default: the
                             host's name)
  --record DIR               where the monitoring file and the outbox go
                             (default: the working directory)
  --handshake-timeout SECONDS
                             give up at the start when the counter has not
                             answered within SECONDS (default 30)

Alarm:
  --alarm-false-rate P       the probability of a false alarm in one interval
                             (default 1e-4): the alarm is raised when an
                             interval's count lies above the upper P quantile
                             of the Poisson distribution whose mean is the
                             learned background over that interval's time
  --alarm-clear-after K      the alarm clears after K intervals in a row at or
                             below the threshold (default 3)
  The background is the mean rate of the last 1440 intervals without alarm
  (at least 10 before any alarm can be raised), learned from the monitoring
  file.

MQTT:
  --mqtt URL                 publish to the broker at mqtt://HOST[:PORT]
                             (default port 1883) or mqtts://HOST[:PORT] (TLS,
                             the system's certificate authorities, port 8883)
  --mqtt-credentials FILE    the user's name on the first line of FILE, the
                             password on the second; under systemd the
                             service's credential "mqtt" serves when this is
                             not given (an empty one: no login)
  --mqtt-ca FILE             trust the certificate authority in FILE (PEM)
                             for mqtts:// in place of the system's
  Topics: geiger/STATION/interval (each interval, QoS 1), geiger/STATION/state
  (the latest interval, retained), geiger/STATION/status ("online", retained;
  "offline" as the last will and at a clean end), geiger/STATION/alarm (on
  each change, retained), and Home Assistant's discovery configs under
  homeassistant/. Every interval goes into the outbox monitor-STATION.outbox
  first and leaves it only when the broker has acknowledged it; after an
  outage or a restart the backlog is sent in order. Subscribers drop
  duplicates by (station, seq).

Exit codes: 130 stopped by a signal, 2 bad arguments, 3 the port cannot be
opened at the start, 4 no handshake at the start, 7 the broker refused the
user or password, 1 the monitoring file or the outbox cannot be written.

Example:
  geiger-measure --monitor --port ttyUSB0 --interval 60 --station cellar \
      --mqtt mqtt://broker.local --mqtt-credentials /etc/geiger/cellar.secret
)help");
}
