#include "measure/Options.h"

#include "cli/CommandLine.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QUrl>

#include <cmath>

using cli::path;
using cli::utf8;

namespace {

QCommandLineOption valued(const char *name, const char *value)
{
    return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(value));
}

QCommandLineOption flag(const char *name)
{
    return QCommandLineOption(QString::fromLatin1(name));
}

// Every option of every mode, once, and the parser that knows them.
struct Words {
    // Both modes.
    const QCommandLineOption port = valued("port", "NAME");
    const QCommandLineOption record = valued("record", "DIR");
    const QCommandLineOption handshakeTimeout = valued("handshake-timeout", "SECONDS");
    const QCommandLineOption help = QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version = flag("version");
    const QCommandLineOption usvPerCpm = valued("usv-per-cpm", "FACTOR");
    // A measurement, the export and the fits.
    const QCommandLineOption minutes = valued("minutes", "M");
    const QCommandLineOption runs = valued("runs", "N");
    const QCommandLineOption precision = valued("precision", "P");
    const QCommandLineOption backgroundMinutes = valued("background-minutes", "B");
    const QCommandLineOption backgroundFrom = valued("background-from", "FILE");
    const QCommandLineOption yes = flag("yes");
    const QCommandLineOption label = valued("label", "TEXT");
    const QCommandLineOption plot = valued("plot", "FILE");
    const QCommandLineOption json = flag("json");
    const QCommandLineOption noRecord = flag("no-record");
    const QCommandLineOption exportTo = valued("export", "FILE");
    const QList<QCommandLineOption> experiment = experimentCommandLineOptions();
    // The monitor mode.
    const QCommandLineOption monitor = flag("monitor");
    const QCommandLineOption interval = valued("interval", "SECONDS");
    const QCommandLineOption station = valued("station", "NAME");
    const QCommandLineOption mqtt = valued("mqtt", "URL");
    const QCommandLineOption credentials = valued("mqtt-credentials", "FILE");
    const QCommandLineOption caFile = valued("mqtt-ca", "FILE");
    const QCommandLineOption falseRate = valued("alarm-false-rate", "P");
    const QCommandLineOption clearAfter = valued("alarm-clear-after", "K");
    const QCommandLineOption slowFalseRate = valued("alarm-slow-false-rate", "P");
    const QCommandLineOption relearn = flag("relearn");
    const QCommandLineOption influx = valued("influx", "URL");

    QCommandLineParser parser;

    Words()
    {
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({port, record, handshakeTimeout, help, version, usvPerCpm});
        parser.addOptions({minutes, runs, precision, backgroundMinutes, backgroundFrom, yes, label, plot, json,
                           noRecord, exportTo});
        parser.addOptions(experiment);
        parser.addOptions(
            {monitor, interval, station, mqtt, credentials, caFile, falseRate, clearAfter, slowFalseRate, relearn,
             influx});
    }

    // The options of a measurement that the monitor mode does not take, and
    // the other way round.
    QList<const QCommandLineOption *> measurementOnly() const
    {
        QList<const QCommandLineOption *> only{&minutes,   &runs,  &precision, &backgroundMinutes, &backgroundFrom,
                                               &yes,       &label, &plot,      &json,              &noRecord,
                                               &exportTo};
        for (const QCommandLineOption &option : experiment)
            only.append(&option);
        return only;
    }
    QList<const QCommandLineOption *> monitorOnly() const
    {
        return {&interval, &station,    &mqtt,          &credentials, &caFile, &falseRate,
                &clearAfter, &slowFalseRate, &relearn, &influx};
    }
};

// Reads the command line into parsed, one step after the other; each step
// leaves the reason in parsed.error and returns false when a word does not parse.
class Reader {
public:
    Reader(const Words &w, ParsedArguments &parsed) : w_(w), parsed_(parsed), o_(parsed.options) {}

    bool common();
    bool monitorMode();
    bool exportMode();
    bool measurement();

private:
    bool fail(const QString &error)
    {
        parsed_.error = error;
        return false;
    }
    const QCommandLineParser &parser() const { return w_.parser; }
    // A whole number from low to high, or the reason in parsed.error.
    std::optional<int> whole(const QCommandLineOption &option, int low, int high, const char *unit)
    {
        return cli::wholeOption(w_.parser, option, low, high, unit, parsed_.error);
    }
    bool handshake(int &seconds);
    bool recordDirectory(QString &directory);
    bool monitorBroker(MonitorOptions &m);
    bool monitorAlarm(MonitorOptions &m);
    bool probability(const QCommandLineOption &option, double &p);
    bool doseFactor(std::optional<double> &factor);
    bool monitorStore(MonitorOptions &m);
    bool experimentAndTime();
    bool runsAndLabels();
    bool background();
    bool output();

    const Words &w_;
    ParsedArguments &parsed_;
    MeasureOptions &o_;
};

// What every mode checks first: nothing stray, each option once at most, and
// no option of the other mode.
bool Reader::common()
{
    if (!parser().positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(utf8(parser().positionalArguments().first())));
    // Every option but --label is given once at most.
    if (QString twice;
        !cli::givenOnce(parser(),
                        {&w_.port, &w_.minutes, &w_.runs, &w_.precision, &w_.backgroundMinutes, &w_.backgroundFrom,
                         &w_.plot, &w_.record, &w_.handshakeTimeout, &w_.exportTo, &w_.interval, &w_.station, &w_.mqtt,
                         &w_.credentials, &w_.caFile, &w_.falseRate, &w_.clearAfter, &w_.slowFalseRate,
                         &w_.usvPerCpm, &w_.influx},
                        twice))
        return fail(twice);
    const bool monitor = parser().isSet(w_.monitor);
    for (const QCommandLineOption *option : monitor ? w_.measurementOnly() : w_.monitorOnly())
        if (parser().isSet(*option))
            return fail(monitor ? QStringLiteral("--%1 is no option of the monitor mode").arg(option->names().first())
                                : QStringLiteral("--%1 goes with --monitor").arg(option->names().first()));
    return true;
}

bool Reader::handshake(int &seconds)
{
    if (!parser().isSet(w_.handshakeTimeout))
        return true;
    const auto s = whole(w_.handshakeTimeout, 1, 3600, "seconds");
    if (!s)
        return false;
    seconds = *s;
    return true;
}

bool Reader::recordDirectory(QString &directory)
{
    if (!parser().isSet(w_.record))
        return true;
    if (parser().value(w_.record).isEmpty())
        return fail(QStringLiteral("--record: no directory given"));
    directory = path(parser().value(w_.record));
    return true;
}

bool Reader::monitorMode()
{
    MonitorOptions &m = parsed_.monitor.emplace();
    if (!parser().isSet(w_.port) || parser().value(w_.port).isEmpty())
        return fail(QStringLiteral("--port NAME is missing: the counter's serial port, e.g. ttyUSB0"));
    m.port = parser().value(w_.port);
    if (parser().isSet(w_.interval)) {
        const auto s = whole(w_.interval, 10, 3600, "seconds");
        if (!s)
            return false;
        m.intervalSeconds = *s;
    }
    if (parser().isSet(w_.station)) {
        m.station = utf8(parser().value(w_.station));
    } else {
        m.station = QSysInfo::machineHostName().section(u'.', 0, 0);
        if (stationNameProblem(m.station))
            return fail(QStringLiteral("--station NAME is missing, and the host's name \"%1\" cannot stand for it")
                            .arg(m.station));
    }
    if (const auto problem = stationNameProblem(m.station))
        return fail(QStringLiteral("--station: %1").arg(*problem));
    if (!recordDirectory(m.directory) || !handshake(m.handshakeTimeoutSeconds) || !monitorBroker(m)
        || !monitorAlarm(m) || !doseFactor(m.usvPerCpm) || !monitorStore(m))
        return false;
    if (!m.directory.isEmpty() && !QFileInfo(m.directory).isDir())
        return fail(QStringLiteral("--record: %1 is no directory").arg(m.directory));
    return true;
}

// The broker's address, its certificate authority and the credentials: the
// file --mqtt-credentials names, else under systemd the service's credential
// "mqtt" (LoadCredential=mqtt:FILE), where an empty file stands for a broker
// without login.
bool Reader::monitorBroker(MonitorOptions &m)
{
    if (parser().isSet(w_.mqtt))
        if (const auto problem = readBrokerAddress(utf8(parser().value(w_.mqtt)), m))
            return fail(*problem);
    if (parser().isSet(w_.caFile)) {
        if (!m.mqttTls)
            return fail(QStringLiteral("--mqtt-ca without an mqtts:// broker: no TLS to check"));
        m.mqttCaFile = path(parser().value(w_.caFile));
        if (const auto problem = checkCaFile(m.mqttCaFile))
            return fail(*problem);
    }
    QString credentialsFile;
    bool fromService = false;
    if (parser().isSet(w_.credentials)) {
        if (!parser().isSet(w_.mqtt))
            return fail(QStringLiteral("--mqtt-credentials without --mqtt: no broker to log in to"));
        credentialsFile = path(parser().value(w_.credentials));
    } else if (parser().isSet(w_.mqtt) && qEnvironmentVariableIsSet("CREDENTIALS_DIRECTORY")) {
        const QString file = qEnvironmentVariable("CREDENTIALS_DIRECTORY") + QStringLiteral("/mqtt");
        if (QFile::exists(file)) {
            credentialsFile = file;
            fromService = true;
        }
    }
    if (!credentialsFile.isEmpty())
        if (const auto problem = readCredentials(credentialsFile, fromService, m))
            return fail(*problem);
    return true;
}

bool Reader::probability(const QCommandLineOption &option, double &p)
{
    if (!parser().isSet(option))
        return true;
    bool ok = false;
    const double value = parser().value(option).toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || value >= 0.5)
        return fail(QStringLiteral("--%1: \"%2\" is not a probability above 0 and below 0.5")
                        .arg(option.names().first(), utf8(parser().value(option))));
    p = value;
    return true;
}

bool Reader::monitorAlarm(MonitorOptions &m)
{
    if (!probability(w_.falseRate, m.alarmFalseRate) || !probability(w_.slowFalseRate, m.alarmSlowFalseRate))
        return false;
    if (parser().isSet(w_.clearAfter)) {
        const auto k = whole(w_.clearAfter, 1, 1000, "intervals");
        if (!k)
            return false;
        m.alarmClearIntervals = *k;
    }
    m.relearn = parser().isSet(w_.relearn);
    return true;
}

// The time-series store: http:// or https:// with a host, no user or password.
bool Reader::monitorStore(MonitorOptions &m)
{
    if (!parser().isSet(w_.influx))
        return true;
    const QString text = utf8(parser().value(w_.influx));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty())
        return fail(QStringLiteral("--influx: \"%1\" is not an http:// or https:// address").arg(text));
    if (!url.userInfo().isEmpty())
        return fail(QStringLiteral("--influx: no user or password in the address"));
    m.influxUrl = text;
    return true;
}

// The tube's dose-rate factor, µSv/h for one count a minute; both modes.
bool Reader::doseFactor(std::optional<double> &factor)
{
    if (!parser().isSet(w_.usvPerCpm))
        return true;
    bool ok = false;
    const double f = parser().value(w_.usvPerCpm).toDouble(&ok);
    if (!ok || !std::isfinite(f) || f <= 0 || f > 1)
        return fail(QStringLiteral("--usv-per-cpm: \"%1\" is no factor above 0 and at most 1 µSv/h per count a minute")
                        .arg(utf8(parser().value(w_.usvPerCpm))));
    factor = f;
    return true;
}

// --export only copies the record into a workbook: no counter is needed.
bool Reader::exportMode()
{
    const QString from = QStringLiteral("from");
    if (parser().value(w_.exportTo).isEmpty())
        return fail(QStringLiteral("--export: no file given"));
    if (parser().values(from).size() > 1)
        return fail(QStringLiteral("--from is given more than once"));
    if (parser().isSet(from) && parser().isSet(w_.record))
        return fail(QStringLiteral("--from and --record: give one of them"));
    o_.exportPath = path(parser().value(w_.exportTo));
    o_.exportFrom = path(parser().isSet(from) ? parser().value(from) : parser().value(w_.record));
    return true;
}

bool Reader::measurement()
{
    // --from names a record: with --export the one to write to a workbook, with
    // --fit the runs to fit.
    if (parser().isSet(QStringLiteral("from")) && !parser().isSet(QStringLiteral("fit")))
        return fail(QStringLiteral("--from names a record: give --fit MODEL to fit its runs, or --export FILE.xlsx to "
                                   "write it to a workbook"));
    return experimentAndTime() && runsAndLabels() && background() && output();
}

// The experiment's options, then the port and the measuring time, which a
// fit of recorded runs goes without.
bool Reader::experimentAndTime()
{
    QString experimentError;
    if (!readExperimentOptions(parser(), o_.experiment, experimentError))
        return fail(experimentError);
    // A run named twice would be fitted twice, its weight doubled.
    QSet<qint64> named;
    for (const qint64 run : o_.experiment.fromRuns) {
        if (named.contains(run))
            return fail(QStringLiteral("--from: run %1 is named twice").arg(run));
        named.insert(run);
    }
    // Recorded runs are fitted without the counter.
    if (!o_.experiment.live()) {
        for (const QCommandLineOption *live :
             {&w_.port, &w_.minutes, &w_.runs, &w_.precision, &w_.backgroundMinutes, &w_.label})
            if (parser().isSet(*live))
                return fail(QStringLiteral("--from fits recorded runs without the counter: --%1 is for a session "
                                           "with it")
                                .arg(live->names().first()));
    }
    if (o_.experiment.live() && (!parser().isSet(w_.port) || parser().value(w_.port).isEmpty()))
        return fail(QStringLiteral("--port NAME is missing: the counter's serial port, e.g. ttyUSB0"));
    o_.port = parser().value(w_.port);

    if (o_.experiment.live() && !parser().isSet(w_.minutes))
        return fail(QStringLiteral("--minutes M is missing: the measuring time, 1 to 300 minutes"));
    if (parser().isSet(w_.minutes)) {
        const auto m = whole(w_.minutes, 1, 300, "minutes");
        if (!m)
            return false;
        o_.minutes = *m;
    }
    return true;
}

bool Reader::runsAndLabels()
{
    o_.labels.clear();
    for (const QString &text : parser().values(w_.label))
        o_.labels.append(utf8(text));
    if (parser().isSet(w_.runs)) {
        const auto n = whole(w_.runs, 1, 10000, "runs");
        if (!n)
            return false;
        o_.runs = *n;
        if (o_.labels.size() > o_.runs)
            return fail(QStringLiteral("%1 labels for %2 runs: one label a run at the most")
                            .arg(o_.labels.size())
                            .arg(o_.runs));
    } else {
        o_.runs = std::max<int>(1, int(o_.labels.size()));
    }

    // One run for each value of the varied quantity, or K of them.
    if (!o_.experiment.varyValues.isEmpty()) {
        if (parser().isSet(w_.runs))
            return fail(QStringLiteral("--runs and --vary: the runs are --runs-each K for each value of --vary"));
        o_.runs = int(o_.experiment.varyValues.size()) * o_.experiment.runsEach;
    }

    if (parser().isSet(w_.precision)) {
        QString text = parser().value(w_.precision);
        if (text.endsWith(u'%'))
            text.chop(1);
        bool ok = false;
        const double p = text.toDouble(&ok);
        if (!ok || !std::isfinite(p) || p <= 0 || p > 100)
            return fail(QStringLiteral("--precision: \"%1\" is not a percentage above 0 and at most 100")
                            .arg(utf8(parser().value(w_.precision))));
        o_.precisionPercent = p;
    }
    return true;
}

bool Reader::background()
{
    if (parser().isSet(w_.backgroundMinutes) && parser().isSet(w_.backgroundFrom))
        return fail(QStringLiteral("--background-minutes and --background-from: give one of them"));
    if (parser().isSet(w_.backgroundMinutes)) {
        const auto b = whole(w_.backgroundMinutes, 1, 300, "minutes");
        if (!b)
            return false;
        o_.backgroundMinutes = *b;
    }
    if (parser().isSet(w_.backgroundFrom)) {
        // FILE or FILE:RUN; a file name may hold colons of its own.
        QString file = parser().value(w_.backgroundFrom);
        static const QRegularExpression runSuffix(QStringLiteral(":([0-9]{1,18})$"));
        if (const QRegularExpressionMatch match = runSuffix.match(file); match.hasMatch()) {
            o_.backgroundRun = match.captured(1).toLongLong();
            file.chop(match.capturedLength(0));
        }
        if (file.isEmpty())
            return fail(QStringLiteral("--background-from: no file given"));
        o_.backgroundFrom = path(file);
    }
    o_.yes = parser().isSet(w_.yes);
    return true;
}

bool Reader::output()
{
    if (parser().isSet(w_.plot)) {
        if (parser().value(w_.plot).isEmpty())
            return fail(QStringLiteral("--plot: no file given"));
        o_.plotPath = path(parser().value(w_.plot));
    }
    o_.json = parser().isSet(w_.json);
    if (!doseFactor(o_.usvPerCpm))
        return false;
    if (parser().isSet(w_.record) && parser().isSet(w_.noRecord))
        return fail(QStringLiteral("--record and --no-record: give one of them"));
    o_.record = !parser().isSet(w_.noRecord);
    if (!recordDirectory(o_.recordDirectory) || !handshake(o_.handshakeTimeoutSeconds))
        return false;
    // A record that could not be written would lose the whole session.
    if (o_.record && !o_.recordDirectory.isEmpty() && !QFileInfo(o_.recordDirectory).isDir())
        return fail(QStringLiteral("--record: %1 is no directory").arg(o_.recordDirectory));
    return true;
}

} // namespace

ParsedArguments parseArguments(const QStringList &arguments)
{
    ParsedArguments parsed;
    Words words;
    QCommandLineParser &parser = words.parser;
    if (!parser.parse(arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    if (parser.isSet(words.help)) {
        parsed.help = true;
        return parsed;
    }
    if (parser.isSet(words.version)) {
        parsed.version = true;
        return parsed;
    }
    Reader reader(words, parsed);
    if (!reader.common())
        return parsed;
    if (parser.isSet(words.monitor))
        reader.monitorMode();
    else if (parser.isSet(words.exportTo))
        reader.exportMode();
    else
        reader.measurement();
    return parsed;
}

namespace {

// The help's part on what the command does, for each mode.
QString introHelp()
{
    return QString::fromUtf8(R"help(Usage: geiger-measure --port NAME --minutes M [options]
       geiger-measure --export FILE.xlsx [--from RECORD]
       geiger-measure --fit MODEL --from RECORD[:RUNS] [options]
       geiger-measure --monitor --port NAME [--interval SECONDS] [options]

Measures with the Geiger counter on a serial port, without a window: connects
as the console does (the probe "$I", "$R", repeated every 5 s until the
counter answers "Reset" and its identification), then counts for M minutes
("$S", "$I" every 5 s, "$S"; the count line after the last "$S" is the
result) and prints the count, the rate in pulses per minute (ipm) with its
standard deviation σ = √N / t, and the exact 95 % interval of the rate. Each
run is appended to the measurement record, as the console keeps it.

)help");
}

// The help's part on the options of a measurement: the runs, the background.
QString measurementHelp()
{
    return QString::fromUtf8(R"help(Measurement:
  --port NAME                the counter's serial port: ttyUSB0 (/dev/ttyUSB0),
                             or a path such as /dev/serial/by-id/usb-...
  --minutes M                the measuring time of each run, 1 to 300 minutes
  --runs N                   N runs in a row (default: one for each --label,
                             else 1). For each sample with two runs or more:
                             the mean rate ± its standard error and the
                             two-sided test of the counter's Poisson scatter,
                             χ² = Σ(Nᵢ − N̄)² / N̄ with N − 1 degrees of
                             freedom: exact given the total (the counts are
                             then multinomial) where that is quick to sum,
                             else the χ² approximation; fails at p ≤ 5 %
                             (4.5 % for the approximation)
  --precision P              stop each run at the first poll at which the
                             count's relative uncertainty 100/√N is P % or less,
                             or after M minutes, whichever comes first; the
                             rate is then over the time that really passed
  --label TEXT               names the sample of the next run (repeatable, one
                             a run, in order; runs after the last label are
                             more runs of that sample); goes into the output
                             and the record
  --handshake-timeout SECONDS
                             give up when the counter has not answered within
                             SECONDS (default 30)

Background:
  --background-minutes B     first count the background for B minutes; on a
                             terminal the command asks you to remove the sample
                             and press Enter, and to put it back after
  --background-from FILE[:RUN]
                             take the background from run RUN of a record's
                             messungen.csv (default: its last run recorded
                             as a background)
  --yes                      ask nothing: the samples are already where they
                             must be
  With a background every sample run also shows its net rate ± σ
  (σ = √(R_g/t_g + R_b/t_b)), the critical level L_C and the detection limit
  L_D for the two counting times (α = β = 5 %), and the verdict of the exact
  binomial test of the gross count given the total of gross and background
  counts (Przyborowski & Wilenski 1940): "detected" when its p is 5 % or
  less, else "not detected", which says only that the counts do not show the
  sample above background; L_D is the net rate this measurement detects with
  95 % probability. Above 10 000 background pulses L_C and L_D are Currie's
  (Anal. Chem. 40 (1968) 586). The background always counts its full time.

)help");
}

// The help's part on the outputs: the table, JSON, the picture, the record.
QString outputHelp()
{
    return QString::fromUtf8(R"help(Output:
  --json                     one JSON object a line instead of the table: one
                             for each run ("type": "run"), then one for each
                             sample's series of runs ("type": "series")
  --plot FILE.svg            draw the session: each run's rate with its ±1σ
                             bar, the background with its ±1σ band,
                             background + L_C and background + L_D as lines,
                             each series' test (an SVG picture for any
                             browser); not one of the record's files
  --record DIR               append the runs to DIR/messungen.csv and their
                             counts to DIR/messungen-polls.csv (default: the
                             working directory, where the console keeps them)
  --no-record                keep no record
  --export FILE.xlsx [--from RECORD]
                             measure nothing: write the record (RECORD, a
                             directory or its messungen.csv; default: the
                             --record directory or the working directory) to
                             a workbook, a sheet of runs and one of polls,
                             with numbers as numbers and times in the local
                             time zone
  --usv-per-cpm FACTOR       the tube's dose-rate factor, µSv/h for one count
                             a minute (e.g. about 0.0057 for an SBM-20 and
                             Cs-137; a Geiger-Müller tube's response depends
                             on the energy, 20 % or more off for other
                             radiation): each run's rate also as a dose rate
                             in the table, the JSON and the record's column
                             usv_h; without it nothing is shown in µSv/h
  -h, --help                 show this text
  --version                  show the version
  While a run goes on and standard error is a terminal, one line there shows
  the run, the time left and the count so far with its uncertainty.

)help");
}

// The help's part on the experiments and their fits.
QString experimentHelp()
{
    return QString::fromUtf8(R"help(Experiments and fits:
  --intervals SECONDS        poll the counter every SECONDS (1 to 300, default
                             5): the count lines in messungen-polls.csv give
                             the counts of back-to-back intervals
  --vary NAME[/UNIT]=V1,V2,...
                             one run for each value of a quantity the
                             operator sets between runs (thickness/mm=0,2,4);
                             asks "Set thickness to 2 mm, then press Enter."
                             unless --yes; the record keeps each run's value
  --runs-each K              K runs for each value of --vary
  --fit MODEL                fit the session's runs at the end, by Poisson
                             maximum likelihood (Baker & Cousins, NIM 221
                             (1984) 437) with the parameters in their
                             physical bounds: σ from the inverse Hessian and
                             the profile-likelihood 68.3 % interval, χ²_λ,
                             ndf and p beside them (p from the χ²
                             distribution, or where a fitted count is below
                             5 from a parametric bootstrap, seeded), and the
                             fit's warnings; a fit that means nothing says
                             so and exits 2. MODEL is one of
                             decay           the intervals of each run:
                                             A·e^(−λt) + B integrated over
                                             each; the half-life ln 2/λ
                             double-decay    two half-lives at once
                                             (activated silver), the
                                             shorter first
                             absorption      rate against the varied
                                             quantity: R0·e^(−μx) + B; μ and
                                             the half-value layer ln 2/μ
                             inverse-square  A/(x + x0)² + B (the exponent
                                             free with --free-exponent)
                             plateau         rate against the tube voltage
                                             over the plateau: a line
                                             R·(1 + s·(x − xm)/100), its
                                             slope s in % per 100 V
                             dead-time       three runs, source 1, both,
                                             source 2, and a background: τ
                                             by the exact two-source solution
                                             (Knoll, ch. 4)
                             poisson         the intervals of each run against
                                             the Poisson law: χ² over classes
                                             expecting 5 or more, beside the
                                             dispersion test
                             A background run (or --background-from) enters
                             the fit as B with its own uncertainty.
  --from RECORD[:RUNS]       fit recorded runs instead, without the counter:
                             RUNS as 7, 3-9 or 3,5,9 (default: all of them);
                             a run labelled "background" is the background
  --free-exponent            inverse-square: fit the exponent too
  --fix NAME=VALUE           hold a parameter of the model at a value (B=50
                             from a long background run, n=2); repeatable
  --density G_PER_CM3        absorption: the absorber's density, for the
                             mass attenuation coefficient μ/ρ in cm²/g beside
                             μ (a thickness varied in g/cm² or mg/cm² gives
                             it without)
  --absorber NAME            absorption: the absorber's name in the output
  --log-y, --linear-y        the picture's rate axis, logarithmic (the
                             default for a decay) or linear
  --dead-time SECONDS        correct each run's rate for this dead time,
                             n = m/(1 − mτ), and in the fits; says when the
                             loss passes 10 %
  With --plot the picture shows the fit: the counts with exact 68 % bars
  (Garwood), the fitted curve with its 68 % band, the background, the pulls
  and the result; FILE.svg, FILE.pdf or FILE.png.

Ctrl-C, SIGTERM or SIGHUP stop the counter with "$S"; the run is recorded as
aborted with the count the counter answers. A port that goes away ends the
run as interrupted.

)help");
}

// The help's part on the exit codes.
QString exitCodeHelp()
{
    return QString::fromUtf8(R"help(Exit codes (when several apply, the first here):
  130  stopped by Ctrl-C, SIGTERM or SIGHUP
  2    bad arguments
  3    the port cannot be opened
  4    no handshake: the counter did not answer in time
  5    link lost: the port went away, or the counter stopped answering
  1    the record, the plot or the results could not be written, a run's
       result was no count of pulses, or another failure
  6    the χ² test of a series of runs failed
  0    everything done

)help");
}

// The help's part on the monitor mode and its options.
QString monitorHelp()
{
    return QString::fromUtf8(R"help(Monitoring (geiger-measure --monitor --port NAME [--interval SECONDS] [options]):

Monitors without end: starts the counter once ("$S") and reads its count
("$I") at the end of every interval; the counter's count is cumulative since
its start, so each interval's count is the difference of two readings. Every
interval becomes a row of the monitoring file monitor-STATION.csv (sequence
number, start and end in UTC, seconds, count, cumulative count, rate ± σ,
alarm, threshold, background, flags, and the dose rate usv_h with
--usv-per-cpm), appended only; a restart continues its sequence. A port that
goes away is waited for (the interval is flagged "link lost"), and counting
starts again when it is back (flagged "restarted"). Ctrl-C, SIGTERM and
SIGHUP stop the counter with "$S" and keep the last, shorter interval. A
counter that a killed monitor left counting is read at the start: the pulses
since the last row become an interval of their own, flagged "gap", with its
true length.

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
  --usv-per-cpm FACTOR       as for a measurement: the rows, the messages and
                             Home Assistant also get the dose rate "usv_h"

Alarm (two tests against a learned background, each with its false-alarm
rate per interval):
  --alarm-false-rate P       the one-interval test (default 1e-4): the alarm
                             is raised when the exact test of the interval's
                             count against the background's count (binomial
                             given their sum, Przyborowski & Wilenski 1940)
                             gives P or less; the learned background's own
                             uncertainty is inside the test
  --alarm-slow-false-rate P  the test for a sustained small rise (default
                             1e-4): the CUSUM of the Poisson log-likelihood
                             ratio of a rise by 25 % (Page 1954; Lucas 1985),
                             raised at ln(1/P), at most one false alarm in 1/P
                             intervals on average (Lorden 1971); it runs once
                             the background holds 2500 pulses
  --alarm-clear-after K      the alarm clears after K quiet intervals in a row
                             (default 3): counts at or below the 1 % guard
                             and the slow sum below half its limit
  --relearn                  forget the background the monitoring file taught
                             and learn it anew (after a change of tube, place
                             or shielding, or to accept a new level)
  The background is learned from the last 1440 intervals that were not
  suspect: taken only while the alarm is off, the count at or below the
  guard (the same exact test at 1 %) and the slow sum below half its limit,
  so that a rise never becomes the new normal. No test judges before the
  background holds 10 intervals and 100 pulses. It is learned from the
  monitoring file at each start.

)help");
}

// The help's part on the monitor's broker.
QString mqttHelp()
{
    return QString::fromUtf8(R"help(MQTT:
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
  each change, and the state at the start and on every connection; retained,
  with both tests' false-alarm rates), and Home Assistant's discovery configs under
  homeassistant/. Every interval goes into the outbox monitor-STATION.outbox
  first and leaves it only when the broker has acknowledged it; after an
  outage or a restart the backlog is sent in order. Subscribers drop
  duplicates by (station, seq).

)help");
}

// The help's part on the monitor's time-series store.
QString timeSeriesHelp()
{
    return QString::fromUtf8(R"help(Time series:
  --influx URL               write each interval to a store of InfluxDB's line
                             protocol over HTTP: URL is its base
                             (http://vm.local:8428) or its write endpoint
                             (.../api/v2/write?org=O&bucket=B); measurement
                             "geiger", tag "station", the end in ms. The lines
                             wait in monitor-STATION.influx and leave it only
                             when the store answered 2xx; a duplicate after a
                             lost answer has the same time (start
                             VictoriaMetrics with -dedup.minScrapeInterval=1ms
                             to keep it once)

Exit codes: 130 stopped by a signal, 2 bad arguments, 3 the port cannot be
opened at the start, 4 no handshake at the start, 7 the broker refused the
user or password, 1 the monitoring file or the outbox cannot be written.

)help");
}

// The help's part on examples.
QString exampleHelp()
{
    return QString::fromUtf8(R"help(Example:
  geiger-measure --monitor --port ttyUSB0 --interval 60 --station cellar \
      --mqtt mqtt://broker.local --mqtt-credentials /etc/geiger/cellar.secret

Example, a background of 10 minutes and two samples of 5 minutes each:
  geiger-measure --port ttyUSB0 --background-minutes 10 --minutes 5 \
      --label "soil A" --label "soil B" --plot session.svg
Five runs to check the counter against a source, stopping at 1 %:
  geiger-measure --port ttyUSB0 --minutes 10 --runs 5 --precision 1
The next day, against the background recorded as run 17:
  geiger-measure --port ttyUSB0 --minutes 5 --background-from messungen.csv:17
An absorption curve, then its fit again from the record:
  geiger-measure --port ttyUSB0 --background-minutes 10 --minutes 2 \
      --vary thickness/mm=0,2,4,6,8 --fit absorption --plot absorption.svg
  geiger-measure --fit absorption --from messungen.csv:1-6
)help");
}

} // namespace

QString helpText()
{
    return introHelp() + measurementHelp() + outputHelp() + experimentHelp() + exitCodeHelp() + monitorHelp()
           + mqttHelp() + timeSeriesHelp() + exampleHelp();
}
