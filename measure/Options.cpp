/*
 * Turns the command line into checked options for a measurement, an export or the monitor, and
 * builds the help from the same declarations. Words declares the options with their modes and help
 * text; parseArguments lets Qt's parser split the words, then a Reader checks the common rules and
 * runs the steps of the chosen mode. The steps share one ParsedArguments, and the first to fail
 * leaves its reason in error and ends the reading, so options may then be half filled. Their order
 * matters: later steps use what earlier ones stored, such as the fit model and the varied values.
 */
#include "measure/Options.h"

#include "cli/CommandLine.h"
#include "experiment/ExperimentTable.h"
#include "serial/SerialDevice.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

using cli::path;
using cli::utf8;

namespace {

// The modes that take an option.
enum Mode : unsigned {
    // Single bits, so that one mask can name both modes: Measuring is 1, Monitoring 2 and
    // EveryMode 3.
    Measuring = 1u << 0,  // a measurement, the workbook export and the fits
    Monitoring = 1u << 1, // --monitor
    EveryMode = Measuring | Monitoring,
};

// The sections of the help that describe options, each under its heading.
enum class Section { Measurement, Background, Output, Experiments, Monitor, Alarm, Mqtt, TimeSeries };

// What one section of the help says of an option: its lines, the first beside
// its words, which are its names and its value unless given here.
struct Described {
    // The text is decoded as UTF-8 because the help holds signs such as σ and χ². Empty words mean
    // that optionLines() builds the left column from the option's own names and value.
    Described(Section section, const char *text, const char *words = "")
        : section(section), text(QString::fromUtf8(text)), words(QString::fromUtf8(words))
    {
    }
    // For text put together at run time, as fitHelp() does.
    Described(Section section, QString text) : section(section), text(std::move(text)) {}
    Section section;
    QString text;
    QString words;
};

// Whether an option with a value may be given more than once (a flag given
// twice says the same thing twice).
enum class Given { Once, Repeatedly };

// One option of geiger-measure, declared once: its names and its value's
// name, the modes that take it, whether it may repeat, and its description
// in each section of the help that names it (one for each mode it is
// described in). A declaration appends itself to its list, in the order
// the help describes the options.
struct Declaration {
    Declaration(QList<const Declaration *> &all, QCommandLineOption option, unsigned modes, QList<Described> help,
                Given given = Given::Once)
        : option(std::move(option)), modes(modes), help(std::move(help)), given(given)
    {
        // The list keeps this address, so a declaration has to stay where it was built. A copy
        // would either be absent from the list or stand in it twice, which is why copying is
        // deleted below.
        all.append(this);
    }
    Declaration(const Declaration &) = delete;
    Declaration &operator=(const Declaration &) = delete;
    // Lets a declaration stand wherever a QCommandLineOption is wanted, so the steps can write
    // parser().isSet(w_.port) without naming the member.
    operator const QCommandLineOption &() const { return option; }

    const QCommandLineOption option;
    const unsigned modes;
    const QList<Described> help;
    // Read by givenOnce(), which looks at it for options with a value; for a flag it has no
    // effect.
    const Given given;
};

// The description given to Qt stays empty, since the help is written from Described and not by
// Qt's parser. The value's name does more than fill the help: a name that is not empty makes the
// parser demand a value, and givenOnce() and wordsOf() tell options with a value from flags by it.
QCommandLineOption valued(const char *name, const char *value)
{
    return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(value));
}

// With no value name the option takes no value: --json is set or not, and --json=1 is an error of
// the parser.
QCommandLineOption flag(const char *name)
{
    return QCommandLineOption(QString::fromLatin1(name));
}

// --fit's description: the fit, then every model of the table of
// experiments with its lines.
QString fitHelp()
{
    QString text = QString::fromUtf8("fit the session's runs at the end, by Poisson\n"
                                     "maximum likelihood (Baker & Cousins, NIM 221\n"
                                     "(1984) 437) with the parameters in their\n"
                                     "physical bounds: σ from the inverse Hessian and\n"
                                     "the profile-likelihood 68.3 % interval, χ²_λ,\n"
                                     "ndf and p beside them (p from the χ²\n"
                                     "distribution, or where a fitted count is below\n"
                                     "5 from a parametric bootstrap, seeded), and the\n"
                                     "fit's warnings; a fit that means nothing says\n"
                                     "so and exits 2. MODEL is one of\n");
    // The models come from the table of experiments, so one added there appears in the help with
    // no change here. The name is padded to 16 columns but not cut: a name of 16 characters or
    // more would run straight into its text.
    for (const ExperimentModel &model : experimentTable()) {
        const QStringList lines = QString::fromUtf8(model.help).split(u'\n');
        text += model.name.leftJustified(16) + lines.first() + u'\n';
        // Further lines get 16 blanks, which puts them under the first line's text and not under
        // the model's name.
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += QString(16, u' ') + lines.at(i) + u'\n';
    }
    return text + QStringLiteral("A background run (or --background-from) enters\n"
                                 "the fit as B with its own uncertainty.");
}

// Every option of every mode, each declared once, and the parser that knows them.
class Words {
    // Members are built in the order of their declaration, so the list is alive when monitor, the
    // first to use it, appends itself. The same order decides how options follow each other within
    // a section of the help, and which of several misplaced options common() names.
    QList<const Declaration *> all_; // first: every declaration below appends itself

public:
    using S = Section;
    // common() picks the mode by this flag. Though it stands among the monitoring options, it
    // cannot be reported as misplaced, because that list is searched only while the flag is not
    // set.
    const Declaration monitor{all_, flag("monitor"), Monitoring, {{S::Monitor, "this mode"}}};
    // Described once for each mode, since the help has separate sections for them; with the first
    // entry alone the option would be absent from the monitor's part.
    const Declaration port{all_, valued("port", "NAME"), EveryMode,
                           {{S::Measurement, "the counter's serial port: ttyUSB0 (/dev/ttyUSB0),\n"
                                             "or a path such as /dev/serial/by-id/usb-..."},
                            {S::Monitor, "the counter's serial port, as for a measurement"}}};
    const Declaration counter{all_, valued("counter", "PROTOCOL"), EveryMode,
                              {{S::Measurement, "the counter's family, spoken in its published\n"
                                                "protocol: native (the console's counter, the\n"
                                                "default), radpro (Rad Pro firmware), gmc (GQ GMC),\n"
                                                "cps-lines (a kit that prints a line a second, its\n"
                                                "first number the second's pulses); only requests\n"
                                                "that read are ever sent"},
                               {S::Monitor, "the counter's family, as for a measurement"}}};
    const Declaration baud{all_, valued("baud", "BAUD"), EveryMode,
                           {{S::Measurement, "the line's speed where the family's own does not\n"
                                             "fit (native 4800, radpro 115200, gmc 115200 then\n"
                                             "57600 in turn, cps-lines 9600)"},
                            {S::Monitor, "the line's speed, as for a measurement"}}};
    const Declaration minutes{all_, valued("minutes", "M"), Measuring,
                              {{S::Measurement, "the measuring time of each run, 1 to 300 minutes"}}};
    // A worked case of the test: counts of 100, 110 and 120 have the mean 110, so χ² = (100 + 0 +
    // 100) / 110 ≈ 1.82 with 2 degrees of freedom.
    const Declaration runs{all_, valued("runs", "N"), Measuring,
                           {{S::Measurement, "N runs in a row (default: one for each --label,\n"
                                             "else 1). For each sample with two runs or more:\n"
                                             "the mean rate ± its standard error and the\n"
                                             "two-sided test of the counter's Poisson scatter,\n"
                                             "χ² = Σ(Nᵢ − N̄)² / N̄ with N − 1 degrees of\n"
                                             "freedom: exact given the total (the counts are\n"
                                             "then multinomial) where that is quick to sum,\n"
                                             "else the χ² approximation; fails at p ≤ 5 %\n"
                                             "(4.5 % for the approximation)"}}};
    // The count needed follows from 100/√N ≤ P, so N ≥ (100/P)²: P = 1 takes 10,000 pulses, P = 5
    // takes 400. Halving P takes four times the pulses.
    const Declaration precision{all_, valued("precision", "P"), Measuring,
                                {{S::Measurement, "stop each run at the first poll at which the\n"
                                                  "count's relative uncertainty 100/√N is P % or less,\n"
                                                  "or after M minutes, whichever comes first; the\n"
                                                  "rate is then over the time that really passed"}}};
    // Given::Repeatedly keeps it out of givenOnce(); runsAndLabels() then reads the values in the
    // order they were typed, which is the order of the runs.
    const Declaration label{all_, valued("label", "TEXT"), Measuring,
                            {{S::Measurement, "names the sample of the next run (repeatable, one\n"
                                              "a run, in order; runs after the last label are\n"
                                              "more runs of that sample); goes into the output\n"
                                              "and the record"}},
                            Given::Repeatedly};
    const Declaration interval{all_, valued("interval", "SECONDS"), Monitoring,
                               {{S::Monitor, "the length of an interval, 10 to 3600 (default 60)"}}};
    const Declaration station{all_, valued("station", "NAME"), Monitoring,
                              {{S::Monitor, "the station's name in the files and topics:\n"
                                            "letters, digits, \"-\", \"_\", \".\" (default: the\n"
                                            "host's name)"}}};
    const Declaration backgroundMinutes{all_, valued("background-minutes", "B"), Measuring,
                                        {{S::Background, "first count the background for B minutes; on a\n"
                                                         "terminal the command asks you to remove the sample\n"
                                                         "and press Enter, and to put it back after"}}};
    // The run is split off in background(), not by the parser, which sees FILE:RUN as one value.
    const Declaration backgroundFrom{all_, valued("background-from", "FILE[:RUN]"), Measuring,
                                     {{S::Background, "take the background from run RUN of a record's\n"
                                                      "messungen.csv (default: its last run recorded\n"
                                                      "as a background)"}}};
    const Declaration yes{all_, flag("yes"), Measuring,
                          {{S::Background, "ask nothing: the samples are already where they\n"
                                           "must be"}}};
    const Declaration json{all_, flag("json"), Measuring,
                           {{S::Output, "one JSON object a line instead of the table: one\n"
                                        "for each run (\"type\": \"run\"), then one for each\n"
                                        "sample's series of runs (\"type\": \"series\")"}}};
    const Declaration plot{all_, valued("plot", "FILE.svg"), Measuring,
                           {{S::Output, "draw the session: each run's rate with its ±1σ\n"
                                        "bar, the background with its ±1σ band,\n"
                                        "background + L_C and background + L_D as lines,\n"
                                        "each series' test (an SVG picture for any\n"
                                        "browser); not one of the record's files"}}};
    const Declaration report{all_, valued("report", "FILE.pdf"), Measuring,
                             {{S::Output, "with --fit: the lab report of the fits, A4 pages\n"
                                          "of PDF: the runs' time and counter, the set-up,\n"
                                          "each fit's picture with its pulls, its result\n"
                                          "and points, the class's table for several runs,\n"
                                          "the methods' references; in German under a\n"
                                          "German locale; not one of the record's files"}}};
    const Declaration group{all_, valued("group", "NAME"), Measuring,
                            {{S::Output, "the student or group the report names (default:\n"
                                         "the runs' labels)"}}};
    const Declaration note{all_, valued("note", "TEXT"), Measuring,
                           {{S::Output, "a note on the report"}}};
    const Declaration record{all_, valued("record", "DIR"), EveryMode,
                             {{S::Output, "append the runs to DIR/messungen.csv and their\n"
                                          "counts to DIR/messungen-polls.csv (default: the\n"
                                          "working directory, where the console keeps them)"},
                              {S::Monitor, "where the monitoring file and the outbox go\n"
                                           "(default: the working directory)"}}};
    const Declaration handshakeTimeout{all_, valued("handshake-timeout", "SECONDS"), EveryMode,
                                       {{S::Measurement, "give up when the counter has not answered within\n"
                                                         "SECONDS (default 30)"},
                                        {S::Monitor, "give up at the start when the counter has not\n"
                                                     "answered within SECONDS (default 30)"}}};
    const Declaration noRecord{all_, flag("no-record"), Measuring, {{S::Output, "keep no record"}}};
    // Has words of its own because the help shows --from beside it, which wordsOf() could not
    // know. parseArguments() looks for this option to choose between an export and a measurement.
    const Declaration exportTo{all_, valued("export", "FILE.xlsx"), Measuring,
                               {{S::Output,
                                 "measure nothing: write the record (RECORD, a\n"
                                 "directory or its messungen.csv; default: the\n"
                                 "--record directory or the working directory) to\n"
                                 "a workbook, a sheet of runs and one of polls,\n"
                                 "with numbers as numbers and times in the local\n"
                                 "time zone; with --fit and --from RECORD:RUNS\n"
                                 "those runs' rows, their points (counts, rates\n"
                                 "with σ, in the fit), the fits' results and the\n"
                                 "class's table",
                                 "--export FILE.xlsx [--from RECORD]"}}};
    // The factor multiplies a rate in counts a minute: at 0.0057, a rate of 20 a minute is 0.114
    // µSv/h.
    const Declaration usvPerCpm{all_, valued("usv-per-cpm", "FACTOR"), EveryMode,
                                {{S::Output, "the tube's dose-rate factor, µSv/h for one count\n"
                                             "a minute (e.g. about 0.0057 for an SBM-20 and\n"
                                             "Cs-137; a Geiger-Müller tube's response depends\n"
                                             "on the energy, 20 % or more off for other\n"
                                             "radiation): each run's rate also as a dose rate\n"
                                             "in the table, the JSON and the record's column\n"
                                             "usv_h; without it nothing is shown in µSv/h"},
                                 {S::Monitor, "as for a measurement: the rows, the messages and\n"
                                              "Home Assistant also get the dose rate \"usv_h\""}}};
    // The one option with a short name. Its first name is h, so a message built from
    // names().first() would show that and not help.
    const Declaration help{all_, QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}),
                           EveryMode, {{S::Output, "show this text"}}};
    const Declaration version{all_, flag("version"), EveryMode, {{S::Output, "show the version"}}};
    // The experiments and their fits, a measurement's or recorded runs'.
    const Declaration intervals{all_, valued("intervals", "SECONDS"), Measuring,
                                {{S::Experiments, "poll the counter every SECONDS (1 to 300, default\n"
                                                  "5): the count lines in messungen-polls.csv give\n"
                                                  "the counts of back-to-back intervals"}}};
    const Declaration vary{all_, valued("vary", "NAME[/UNIT]=V1,V2,..."), Measuring,
                           {{S::Experiments, "one run for each value of a quantity the\n"
                                             "operator sets between runs (thickness/mm=0,2,4);\n"
                                             "asks \"Set thickness to 2 mm, then press Enter.\"\n"
                                             "unless --yes; the record keeps each run's value"}}};
    const Declaration runsEach{all_, valued("runs-each", "K"), Measuring,
                               {{S::Experiments, "K runs for each value of --vary"}}};
    // The text is put together whenever a Words is built, for parsing as well as for the help.
    const Declaration fit{all_, valued("fit", "MODEL"), Measuring, {{S::Experiments, fitHelp()}}};
    // Serves two modes: with --fit its value is split into the record and its runs, while a plain
    // --export takes the whole value as a path.
    const Declaration from{all_, valued("from", "RECORD[:RUNS]"), Measuring,
                           {{S::Experiments, "fit recorded runs instead, without the counter:\n"
                                             "RUNS as 7, 3-9 or 3,5,9 (default: all of them);\n"
                                             "a run labelled \"background\" is the background"}}};
    const Declaration freeExponent{all_, flag("free-exponent"), Measuring,
                                   {{S::Experiments, "inverse-square: fit the exponent too"}}};
    const Declaration joint{all_, flag("joint"), Measuring,
                            {{S::Experiments, "decay of several runs: after each run's own fit\n"
                                              "one fit of them all, one half-life, each run its\n"
                                              "own A and B (one B with a background run)"}}};
    // May repeat so that several parameters can be held; fitDetails() still refuses the same name
    // twice.
    const Declaration fix{all_, valued("fix", "NAME=VALUE"), Measuring,
                          {{S::Experiments, "hold a parameter of the model at a value (B=50\n"
                                            "from a long background run, n=2) within its\n"
                                            "bounds (B, amplitudes, λ, μ not below 0);\n"
                                            "repeatable. Where the counts contradict it,\n"
                                            "the fit warns"}},
                          Given::Repeatedly};
    // The mass attenuation coefficient is μ divided by ρ: μ = 0.54 per cm in aluminium of 2.70
    // g/cm³ gives 0.2 cm²/g.
    const Declaration density{all_, valued("density", "G_PER_CM3"), Measuring,
                              {{S::Experiments, "absorption: the absorber's density, for the\n"
                                                "mass attenuation coefficient μ/ρ in cm²/g beside\n"
                                                "μ (a thickness varied in g/cm² or mg/cm² gives\n"
                                                "it without)"}}};
    const Declaration absorber{all_, valued("absorber", "NAME"), Measuring,
                               {{S::Experiments, "absorption: the absorber's name in the output"}}};
    // The picture's rate axis: one line of the help for both.
    const Declaration logY{all_, flag("log-y"), Measuring,
                           {{S::Experiments,
                             "the picture's rate axis, logarithmic (the\n"
                             "default for a decay) or linear",
                             "--log-y, --linear-y"}}};
    // The entry of --log-y already names both flags, so an empty list keeps this one from a second
    // line in the help. It is parsed and checked like the others.
    const Declaration linearY{all_, flag("linear-y"), Measuring, {}};
    // For example a measured rate m of 500 a second and τ = 0.0002 s give mτ = 0.1, so n = 500 /
    // 0.9 ≈ 556 a second: a tenth of the pulses is lost.
    const Declaration deadTime{all_, valued("dead-time", "SECONDS"), Measuring,
                               {{S::Experiments, "correct each run's rate for this dead time,\n"
                                                 "n = m/(1 − mτ), and in the fits; says when the\n"
                                                 "loss passes 10 %"}}};
    // The monitor's alarm, broker and time-series store.
    const Declaration falseAlarmsPerYear{all_, valued("false-alarms-per-year", "N"), Monitoring,
                                         {{S::Alarm, "at most N false alarms a station-year, whatever\n"
                                                     "the interval (default 1): half of them for each\n"
                                                     "test, per interval from the interval's length;\n"
                                                     "also the counter's false faults"}}};
    const Declaration falseRate{all_, valued("alarm-false-rate", "P"), Monitoring,
                                {{S::Alarm, "the finer control: the one-interval test's rate\n"
                                            "per interval in place of its half of N; the\n"
                                            "alarm is raised when the interval's count lies\n"
                                            "above the Poisson quantile of P at the slow\n"
                                            "test's standing point, 1.12 times the\n"
                                            "background's upper bound"}}};
    // P = 0.000001 gives h = ln(1,000,000) ≈ 13.8; a smaller P raises h and so lengthens the time
    // to an alarm.
    const Declaration slowFalseRate{all_, valued("alarm-slow-false-rate", "P"), Monitoring,
                                    {{S::Alarm, "the same for the test of a sustained rise: the\n"
                                                "CUSUM of the Poisson log-likelihood ratio of a\n"
                                                "rise by 25 % (Page 1954; Lucas 1985), raised at\n"
                                                "h = ln(1/P), at most one false alarm in 1/P\n"
                                                "intervals on average (Lorden 1971)"}}};
    const Declaration clearAfter{all_, valued("alarm-clear-after", "K"), Monitoring,
                                 {{S::Alarm, "the alarm clears only once the background has\n"
                                             "shown itself against the rise seen (the CUSUM of\n"
                                             "the reverse ratio at h) and the last K intervals\n"
                                             "were at or below its 1 % quantile (default 3)"}}};
    // A flag, so it acts on the start at which it is given; left in a service's command line it
    // would be asked for again at each start.
    const Declaration relearn{all_, flag("relearn"), Monitoring,
                              {{S::Alarm, "forget the background the station learned and\n"
                                          "learn it anew (after a change of tube, place or\n"
                                          "shielding, or to accept a new level)"}}};
    const Declaration mqtt{all_, valued("mqtt", "URL"), Monitoring,
                           {{S::Mqtt, "publish to the broker at mqtt://HOST[:PORT]\n"
                                      "(default port 1883) or mqtts://HOST[:PORT] (TLS,\n"
                                      "the system's certificate authorities, port 8883)"}}};
    const Declaration credentials{all_, valued("mqtt-credentials", "FILE"), Monitoring,
                                  {{S::Mqtt, "the user's name on the first line of FILE, the\n"
                                             "password on the second; under systemd the\n"
                                             "service's credential \"mqtt\" serves when this is\n"
                                             "not given (an empty one: no login)"}}};
    const Declaration caFile{all_, valued("mqtt-ca", "FILE"), Monitoring,
                             {{S::Mqtt, "trust the certificate authority in FILE (PEM)\n"
                                        "for mqtts:// in place of the system's"}}};
    const Declaration influx{all_, valued("influx", "URL"), Monitoring,
                             {{S::TimeSeries, "write each interval to a store of InfluxDB's line\n"
                                              "protocol over HTTP: URL is its base\n"
                                              "(http://vm.local:8428) or its write endpoint\n"
                                              "(.../api/v2/write?org=O&bucket=B); measurement\n"
                                              "\"geiger\", tag \"station\", the end in ms. The lines\n"
                                              "wait in monitor-STATION.influx until the store\n"
                                              "answered 2xx; a duplicate after a lost answer has\n"
                                              "the same time (start VictoriaMetrics with\n"
                                              "-dedup.minScrapeInterval=1ms to keep it once).\n"
                                              "A line the store refuses for good (4xx but 408\n"
                                              "and 429) is set aside in\n"
                                              "monitor-STATION.influx-refused instead; a request\n"
                                              "has 30 s in all; redirects are not followed"}}};
    const Declaration influxCredentials{all_, valued("influx-credentials", "FILE"), Monitoring,
                                        {{S::TimeSeries, "the store's login, one line of FILE:\n"
                                                         "user:password (HTTP Basic) or \"token TOKEN\"\n"
                                                         "(InfluxDB 2); under systemd the service's\n"
                                                         "credential \"influx\" serves when this is not\n"
                                                         "given (an empty one: no login)"}}};

    // Built after the declarations and filled in the constructor; the Reader gets at it through
    // the Words it holds.
    QCommandLineParser parser;

    Words()
    {
        // Makes -port mean the same as --port. In Qt's default mode a single dash would start a
        // bundle of one-letter options, and -port would be read as -p, -o, -r and -t.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // The constructor's body runs once the members above are built, so the list is complete
        // here and no option has to be registered by hand.
        for (const Declaration *d : all_)
            parser.addOption(d->option);
    }
    // A copied list would still point to the declarations of the original and dangle once that is
    // gone.
    Words(const Words &) = delete;
    Words &operator=(const Words &) = delete;

    // Every option, in the order of the help.
    const QList<const Declaration *> &all() const { return all_; }

    // The options with a value that may be given once only.
    QList<const QCommandLineOption *> givenOnce() const
    {
        // The pointers lead into this object's declarations, so the result must not outlive it.
        // Flags are passed over, and so are --label and --fix.
        QList<const QCommandLineOption *> once;
        for (const Declaration *d : all_)
            if (!d->option.valueName().isEmpty() && d->given == Given::Once)
                once << &d->option;
        return once;
    }

    // The options that only that mode takes.
    QList<const Declaration *> only(Mode mode) const
    {
        // Compares the whole mask and does not test a bit: an option of both modes has the mask 3,
        // which equals neither 1 nor 2, so it is in neither list and common() lets it pass in
        // either mode.
        QList<const Declaration *> only;
        for (const Declaration *d : all_)
            if (d->modes == unsigned(mode))
                only << d;
        return only;
    }
};

// A decimal number with a point, as scripts write it whatever the locale.
std::optional<double> decimalNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The right form can still be out of range: 1e999 passes the pattern but has no finite value,
    // so it is refused here.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The models whose form takes the absorber's name and density.
bool takesAbsorber(const ExperimentModel &model)
{
    // The fields of a form are a set of bits; the one for the absorber is tested alone, whatever
    // others are set.
    return model.form.fields & AbsorberField;
}

// The form for a model that may not have been found: no model takes no absorber, so fitDetails()
// can ask without a null check of its own.
bool takesAbsorber(const ExperimentModel *model)
{
    return model && takesAbsorber(*model);
}

// Reads the command line into parsed, one step after the other; each step
// leaves the reason in parsed.error and returns false when a word does not parse.
class Reader {
public:
    // Holds references only, so the Words and the ParsedArguments have to outlive the Reader. o_
    // is the options member of parsed, which means that steps write straight into what the caller
    // gets.
    Reader(const Words &w, ParsedArguments &parsed) : w_(w), parsed_(parsed), o_(parsed.options) {}

    bool common();
    bool monitorMode();
    bool exportMode();
    bool measurement();

private:
    // Returns false in every case, so that a step can store its reason and leave with one
    // statement. The callers stop at the first false; a further call would replace the reason
    // already stored.
    bool fail(const QString &error)
    {
        parsed_.error = error;
        return false;
    }
    const QCommandLineParser &parser() const { return w_.parser; }
    // A whole number from low to high, or the reason in parsed.error.
    std::optional<int> whole(const QCommandLineOption &option, int low, int high, const char *unit)
    {
        // On an empty result the reason is already stored, so the callers return a plain false and
        // do not call fail() again.
        return cli::wholeOption(w_.parser, option, low, high, unit, parsed_.error);
    }
    bool handshake(int &seconds);
    bool counterSetup(counter::CounterSetup &setup);
    bool recordDirectory(QString &directory);
    bool monitorBroker(MonitorOptions &m);
    bool monitorAlarm(MonitorOptions &m);
    bool probability(const QCommandLineOption &option, double &p);
    bool doseFactor(std::optional<double> &factor);
    bool monitorStore(MonitorOptions &m);
    bool experimentAndTime();
    bool sessionShape();
    bool fitChoice();
    bool fitDetails();
    bool runsAndLabels();
    bool background();
    bool output();

    const Words &w_;
    ParsedArguments &parsed_;
    MeasureOptions &o_;
};

// What every mode checks first: nothing stray, each option once at most, and
// no option of the other mode. The options both modes take are read by the
// steps each mode calls (handshake, recordDirectory, doseFactor).
bool Reader::common()
{
    // The command has no arguments besides its options. A stray word is often part of a value that
    // was not quoted: --label soil A takes soil as the label and leaves A over, which is reported
    // here instead of being dropped.
    if (!parser().positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(utf8(parser().positionalArguments().first())));
    // An option with a value is given once at most, unless it may repeat (--label, --fix).
    if (QString twice; !cli::givenOnce(parser(), w_.givenOnce(), twice))
        return fail(twice);
    // The mode decides which list is searched: with --monitor the options for measuring alone,
    // otherwise those for monitoring alone. So --monitor --minutes 5 fails at --minutes, and
    // --mqtt without --monitor is told where it belongs. The first misplaced option in the order
    // of the declarations is the one named, not the first typed.
    const bool monitor = parser().isSet(w_.monitor);
    for (const Declaration *d : w_.only(monitor ? Measuring : Monitoring))
        if (parser().isSet(*d))
            return fail(monitor ? QStringLiteral("--%1 is no option of the monitor mode").arg(d->option.names().first())
                                : QStringLiteral("--%1 goes with --monitor").arg(d->option.names().first()));
    return true;
}

// Leaves seconds as it is when the option is absent, so the default lives in the options
// structures and not here. A given value is 1 to 3600.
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

// The counter's family and the line's speed; both modes.
bool Reader::counterSetup(counter::CounterSetup &setup)
{
    if (parser().isSet(w_.counter)) {
        const auto protocol = counter::protocolNamed(parser().value(w_.counter));
        // The message lists the names from the same source that knows the protocols, so the two
        // agree when a protocol is added.
        if (!protocol)
            return fail(QStringLiteral("--counter: \"%1\" is no protocol; the protocols are %2")
                            .arg(utf8(parser().value(w_.counter)), counter::protocolNames().join(QLatin1String(", "))));
        setup.protocol = *protocol;
    }
    if (parser().isSet(w_.baud)) {
        bool ok = false;
        const int baud = parser().value(w_.baud).toInt(&ok);
        // Refuses text, numbers too large for an int and speeds the serial code does not support,
        // such as 12345. The speeds in the message are plain text and have to be changed together
        // with baudRateSupported().
        if (!ok || !baudRateSupported(baud))
            return fail(QStringLiteral("--baud: \"%1\" is no speed of a serial line: 1200, 2400, 4800, 9600, 19200, "
                                       "38400, 57600, 115200 or 230400")
                            .arg(utf8(parser().value(w_.baud))));
        setup.baud = baud;
    }
    return true;
}

// Checks that a name was given but not that the directory exists. That is left to monitorMode()
// and output(), because output() asks it only where a record is kept.
bool Reader::recordDirectory(QString &directory)
{
    if (!parser().isSet(w_.record))
        return true;
    if (parser().value(w_.record).isEmpty())
        return fail(QStringLiteral("--record: no directory given"));
    directory = path(parser().value(w_.record));
    return true;
}

// Reads the monitor's options in one pass. The station's name comes before the rest because it can
// fail without any option being wrong, when the host's name does not suit.
bool Reader::monitorMode()
{
    // From here on the monitor's options are present, even if a later check fails; their presence
    // does not mean that they are complete.
    MonitorOptions &m = parsed_.monitor.emplace();
    // Tests for an empty value too: --port= counts as set for the parser but names no port.
    if (!parser().isSet(w_.port) || parser().value(w_.port).isEmpty())
        return fail(QStringLiteral("--port NAME is missing: the counter's serial port, e.g. ttyUSB0"));
    m.port = parser().value(w_.port);
    if (!counterSetup(m.counter))
        return false;
    if (parser().isSet(w_.interval)) {
        const auto s = whole(w_.interval, 10, 3600, "seconds");
        if (!s)
            return false;
        m.intervalSeconds = *s;
    }
    if (parser().isSet(w_.station)) {
        m.station = utf8(parser().value(w_.station));
    } else {
        // The part of the host's name before its first dot: cellar.local gives cellar.
        m.station = QSysInfo::machineHostName().section(u'.', 0, 0);
        // Checked here as well as below so that the message speaks of the host's name. The user
        // typed no --station, and a complaint about its value would puzzle them.
        if (stationNameProblem(m.station))
            return fail(QStringLiteral("--station NAME is missing, and the host's name \"%1\" cannot stand for it")
                            .arg(m.station));
    }
    // Judges a name given with --station; one taken from the host has passed the same check
    // already.
    if (const auto problem = stationNameProblem(m.station))
        return fail(QStringLiteral("--station: %1").arg(*problem));
    // Runs from left to right and stops at the first false, so the reason of that step is the one
    // kept.
    if (!recordDirectory(m.directory) || !handshake(m.handshakeTimeoutSeconds) || !monitorBroker(m)
        || !monitorAlarm(m) || !doseFactor(m.usvPerCpm) || !monitorStore(m))
        return false;
    // An empty directory stands for the working directory and needs no check. A path that names a
    // file, or nothing at all, is refused.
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
    // Comes first in this step: readBrokerAddress() fills in the broker's part of m, and the check
    // of --mqtt-ca below depends on m.mqttTls.
    if (parser().isSet(w_.mqtt))
        if (const auto problem = readBrokerAddress(utf8(parser().value(w_.mqtt)), m))
            return fail(*problem);
    if (parser().isSet(w_.caFile)) {
        if (!m.mqttTls)
            return fail(QStringLiteral("--mqtt-ca without an mqtts:// broker: no TLS to check"));
        m.mqttCaFile = path(parser().value(w_.caFile));
        // A problem with the file is reported as a bad argument at once, before the monitor runs.
        if (const auto problem = checkCaFile(m.mqttCaFile))
            return fail(*problem);
    }
    QString credentialsFile;
    bool fromService = false;
    if (parser().isSet(w_.credentials)) {
        // Asked only in this branch: credentials named on the command line need a broker, whereas
        // a service's credential is simply not looked at without --mqtt.
        if (!parser().isSet(w_.mqtt))
            return fail(QStringLiteral("--mqtt-credentials without --mqtt: no broker to log in to"));
        credentialsFile = path(parser().value(w_.credentials));
    } else if (parser().isSet(w_.mqtt) && qEnvironmentVariableIsSet("CREDENTIALS_DIRECTORY")) {
        // systemd puts the directory of a service's credentials into CREDENTIALS_DIRECTORY. A
        // service may have credentials but none called mqtt, so an absent file is no error and
        // means that no login is read.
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

// Reads one false-alarm rate. An absent option gives true and leaves p untouched, so the caller
// has to ask isSet() before it uses p.
bool Reader::probability(const QCommandLineOption &option, double &p)
{
    if (!parser().isSet(option))
        return true;
    bool ok = false;
    const double value = parser().value(option).toDouble(&ok);
    // Both ends are excluded: 0.001 passes, 0 and 0.5 do not. A rate of 0 would have no finite
    // threshold ln(1/P).
    if (!ok || !std::isfinite(value) || value <= 0 || value >= 0.5)
        return fail(QStringLiteral("--%1: \"%2\" is not a probability above 0 and below 0.5")
                        .arg(option.names().first(), utf8(parser().value(option))));
    p = value;
    return true;
}

// Stores a rate only where its option was given; the others keep the values they came with, which
// lets the monitor tell a rate set by hand from one it has to work out.
bool Reader::monitorAlarm(MonitorOptions &m)
{
    if (parser().isSet(w_.falseAlarmsPerYear)) {
        bool ok = false;
        const double n = parser().value(w_.falseAlarmsPerYear).toDouble(&ok);
        // One million is still accepted, 0 is not; exponents such as 1e3 are read too.
        if (!ok || !std::isfinite(n) || n <= 0 || n > 1e6)
            return fail(QStringLiteral("--false-alarms-per-year: \"%1\" is not a number above 0 and up to 1000000")
                            .arg(utf8(parser().value(w_.falseAlarmsPerYear))));
        m.falseAlarmsPerYear = n;
    }
    // Pairs each option with the place of its value, so one body reads both rates. The pointers
    // let the store below reach m itself and not a copy.
    for (const auto &[option, rate] :
         {std::pair{&w_.falseRate, &m.alarmFalseRate}, std::pair{&w_.slowFalseRate, &m.alarmSlowFalseRate}}) {
        double p = 0;
        if (!probability(*option, p))
            return false;
        // Without this test an absent option would store the 0 that p starts with.
        if (parser().isSet(*option))
            *rate = p;
    }
    if (parser().isSet(w_.clearAfter)) {
        const auto k = whole(w_.clearAfter, 1, 1000, "intervals");
        if (!k)
            return false;
        m.alarmClearIntervals = *k;
    }
    // Asked for anew on each start, so it is false whenever the flag is absent.
    m.relearn = parser().isSet(w_.relearn);
    return true;
}

// The time-series store: http:// or https:// with a host, no user or
// password in it (they would show in every list of processes and be said
// with every outage); its login from the file --influx-credentials names,
// else under systemd the service's credential "influx"
// (LoadCredential=influx:FILE), where an empty one stands for none.
bool Reader::monitorStore(MonitorOptions &m)
{
    // With no store there is nothing to read, and the answer is true unless a login was given for
    // it. Since fail() returns false, the right side of the || both stores the reason and gives
    // the result.
    if (!parser().isSet(w_.influx))
        return !parser().isSet(w_.influxCredentials)
               || fail(QStringLiteral("--influx-credentials without --influx: no store to log in to"));
    const QString text = utf8(parser().value(w_.influx));
    // Strict parsing refuses an address with characters that do not belong in a URL; Qt's default
    // mode would try to mend some of them.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty())
        return fail(QStringLiteral("--influx: \"%1\" is not an http:// or https:// address").arg(addressShown(text)));
    // A login can hide in two places: before the host, as user:password@, or in the query. A query
    // of org=O&bucket=B passes, one that holds token=T is refused. The three names are compared
    // exactly, capitals included.
    const QUrlQuery query(url);
    if (!url.userInfo().isEmpty() || query.hasQueryItem(QStringLiteral("p"))
        || query.hasQueryItem(QStringLiteral("password")) || query.hasQueryItem(QStringLiteral("token")))
        return fail(QStringLiteral("--influx: no user, password or token in the address; the login goes into "
                                   "the file --influx-credentials names"));
    // Kept as the user typed it; url served for the checks alone.
    m.influxUrl = text;
    QString file;
    bool fromService = false;
    // A file named on the command line wins: the service's credential is looked for only without
    // it, and not mixed in.
    if (parser().isSet(w_.influxCredentials)) {
        file = path(parser().value(w_.influxCredentials));
    } else if (qEnvironmentVariableIsSet("CREDENTIALS_DIRECTORY")) {
        const QString given = qEnvironmentVariable("CREDENTIALS_DIRECTORY") + QStringLiteral("/influx");
        // As with the broker, a service without this credential has no login and that is no error.
        if (QFile::exists(given)) {
            file = given;
            fromService = true;
        }
    }
    if (!file.isEmpty())
        if (const auto problem = readInfluxCredentials(file, fromService, m))
            return fail(*problem);
    return true;
}

// The tube's dose-rate factor, µSv/h for one count a minute; both modes.
bool Reader::doseFactor(std::optional<double> &factor)
{
    // Leaves the factor empty, which is how the rest of the program knows that no dose rate is
    // wanted.
    if (!parser().isSet(w_.usvPerCpm))
        return true;
    bool ok = false;
    const double f = parser().value(w_.usvPerCpm).toDouble(&ok);
    // The upper limit catches a factor in the wrong unit: 0.0057 µSv/h passes, the same factor
    // typed as 5.7 in nSv/h does not. Exactly 1 is accepted.
    if (!ok || !std::isfinite(f) || f <= 0 || f > 1)
        return fail(QStringLiteral("--usv-per-cpm: \"%1\" is no factor above 0 and at most 1 µSv/h per count a minute")
                        .arg(utf8(parser().value(w_.usvPerCpm))));
    factor = f;
    return true;
}

// --export only copies the record into a workbook: no counter is needed.
bool Reader::exportMode()
{
    if (parser().value(w_.exportTo).isEmpty())
        return fail(QStringLiteral("--export: no file given"));
    // Both would name the record to read, and neither has a better claim than the other.
    if (parser().isSet(w_.from) && parser().isSet(w_.record))
        return fail(QStringLiteral("--from and --record: give one of them"));
    o_.exportPath = path(parser().value(w_.exportTo));
    // With --fit the workbook of the fits of recorded runs: their points,
    // results and class beside the record's rows of those runs.
    if (parser().isSet(w_.fit)) {
        if (!parser().isSet(w_.from))
            return fail(QStringLiteral("--export with --fit writes the fits of recorded runs: give --from RECORD[:RUNS]"));
        // fitChoice() goes first: it finds the model that fitDetails() checks --fix and --density
        // against, and it splits the value of --from.
        if (!fitChoice() || !fitDetails())
            return false;
        // Taken from fitChoice() and not from the parser, because there the runs have been split
        // off and the path stands alone.
        o_.exportFrom = o_.experiment.fromRecord;
        return true;
    }
    // Without --fit no runs are split off, so the whole value of --from is a path: messungen.csv:3
    // would be looked for under just that name. With --from absent, the directory of --record
    // serves.
    o_.exportFrom = path(parser().isSet(w_.from) ? parser().value(w_.from) : parser().value(w_.record));
    return true;
}

// Covers live sessions and fits of recorded runs. What tells them apart is o_.experiment.live(),
// asked in experimentAndTime() once the fit and the record are known.
bool Reader::measurement()
{
    // --from names a record: with --export the one to write to a workbook, with
    // --fit the runs to fit.
    if (parser().isSet(w_.from) && !parser().isSet(w_.fit))
        return fail(QStringLiteral("--from names a record: give --fit MODEL to fit its runs, or --export FILE.xlsx to "
                                   "write it to a workbook"));
    // The order carries meaning: runsAndLabels() multiplies the values that sessionShape() read,
    // and output() wants to know the fit model when a report is asked for. The chain stops at the
    // first step that fails.
    return experimentAndTime() && runsAndLabels() && background() && output();
}

// The experiment's options, then the port and the measuring time, which a
// fit of recorded runs goes without.
bool Reader::experimentAndTime()
{
    // sessionShape() has to come before fitChoice(), which refuses --from beside values of --vary
    // and can see them only once they are read.
    if (!sessionShape() || !fitChoice() || !fitDetails())
        return false;
    // A run named twice would be fitted twice, its weight doubled.
    QSet<qint64> named;
    // An empty list, meaning the whole record, passes untouched. With the runs 3, 5, 3 the loop
    // stops at the second 3.
    for (const qint64 run : o_.experiment.fromRuns) {
        if (named.contains(run))
            return fail(QStringLiteral("--from: run %1 is named twice").arg(run));
        named.insert(run);
    }
    // Recorded runs are fitted without the counter.
    if (!o_.experiment.live()) {
        // These options describe work with the counter. --background-from is not among them on
        // purpose: recorded runs may be fitted against a background from a file, and
        // runRecordedExperiment() reads it.
        for (const Declaration *live : {&w_.port, &w_.counter, &w_.baud, &w_.minutes, &w_.runs, &w_.precision,
                                        &w_.backgroundMinutes, &w_.label})
            if (parser().isSet(*live))
                return fail(QStringLiteral("--from fits recorded runs without the counter: --%1 is for a session "
                                           "with it")
                                .arg(live->option.names().first()));
    }
    // An empty --port= is treated like a missing one.
    if (o_.experiment.live() && (!parser().isSet(w_.port) || parser().value(w_.port).isEmpty()))
        return fail(QStringLiteral("--port NAME is missing: the counter's serial port, e.g. ttyUSB0"));
    // Empty for recorded runs, since the loop above has refused --port for them.
    o_.port = parser().value(w_.port);
    if (!counterSetup(o_.counter))
        return false;

    if (o_.experiment.live() && !parser().isSet(w_.minutes))
        return fail(QStringLiteral("--minutes M is missing: the measuring time, 1 to 300 minutes"));
    // Needs no test for a live session: with recorded runs the option was refused above, so here
    // it is either set for a session or absent.
    if (parser().isSet(w_.minutes)) {
        const auto m = whole(w_.minutes, 1, 300, "minutes");
        if (!m)
            return false;
        o_.minutes = *m;
    }
    return true;
}

// The session's shape: the poll period, the quantity varied and its values,
// the runs at each.
bool Reader::sessionShape()
{
    ExperimentOptions &o = o_.experiment;
    if (parser().isSet(w_.intervals)) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
        const QString text = parser().value(w_.intervals);
        // The pattern admits one to four digits and nothing else, so a sign, a blank or a fraction
        // is refused and toInt() cannot overflow. The limits then cut off 0 and anything above
        // 300.
        if (!digits.match(text).hasMatch() || text.toInt() < 1 || text.toInt() > 300)
            return fail(QStringLiteral("--intervals: \"%1\" is not a whole number of seconds from 1 to 300")
                            .arg(utf8(text)));
        o.intervalSeconds = text.toInt();
    }

    if (parser().isSet(w_.vary)) {
        const QString text = utf8(parser().value(w_.vary));
        // Parts the name, an optional unit and the values: thickness/mm=0,2,4 gives thickness, mm
        // and 0,2,4, while thickness=0,2,4 leaves the unit empty. Neither name nor unit may hold a
        // comma or an equals sign, so the first equals sign is where the values begin.
        static const QRegularExpression form(QStringLiteral("^([^=/,]+)(?:/([^=,]+))?=(.+)$"));
        const QRegularExpressionMatch match = form.match(text);
        if (!match.hasMatch())
            return fail(QStringLiteral("--vary: \"%1\" is not NAME=V1,V2,... (a unit may follow the name after a "
                                       "slash: thickness/mm=0,1,2)")
                            .arg(text));
        o.varyName = match.captured(1).trimmed();
        o.varyUnit = match.captured(2).trimmed();
        // An empty piece, as in 0,,2 or after a comma at the end, is no number and ends the
        // reading. Blanks around a value are dropped.
        for (const QString &value : match.captured(3).split(u',')) {
            const auto number = decimalNumber(value.trimmed());
            if (!number)
                return fail(QStringLiteral("--vary: \"%1\" in \"%2\" is not a number (a decimal point, no unit)")
                                .arg(value.trimmed(), text));
            // The two lists grow together, so one index finds the number to calculate with and the
            // text as typed, in which 0.50 keeps its last zero.
            o.varyValues.append(*number);
            o.varyTexts.append(value.trimmed());
        }
        // The pattern asks for at least one character before the equals sign, but that may be a
        // blank; after trimming, such a name is empty and is caught here.
        if (o.varyName.isEmpty())
            return fail(QStringLiteral("--vary: \"%1\" names no quantity").arg(text));
    }

    if (parser().isSet(w_.runsEach)) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
        const QString text = parser().value(w_.runsEach);
        if (!digits.match(text).hasMatch() || text.toInt() < 1 || text.toInt() > 1000)
            return fail(QStringLiteral("--runs-each: \"%1\" is not a whole number of runs from 1 to 1000")
                            .arg(utf8(text)));
        // Relies on --vary having been read just above; without its values there is nothing to
        // multiply.
        if (o.varyValues.isEmpty())
            return fail(QStringLiteral("--runs-each: K runs for each value of --vary, which is not given"));
        o.runsEach = text.toInt();
    }
    return true;
}

// Reads which fit is wanted, the record it works on and the dead time. Both measurement and export
// with --fit come through here, before fitDetails().
bool Reader::fitChoice()
{
    ExperimentOptions &o = o_.experiment;
    if (parser().isSet(w_.fit)) {
        o.fitModel = parser().value(w_.fit);
        // An empty --fit= is looked up like any other name and not taken for an absent option.
        if (!experimentModel(o.fitModel))
            return fail(QStringLiteral("--fit: ") + unknownModel(utf8(o.fitModel)));
    }
    o.freeExponent = parser().isSet(w_.freeExponent);
    // One test serves for the chosen model and for the list of models in the message, so the
    // message cannot name a model that the check refuses.
    const auto hasExponent = [](const ExperimentModel &m) { return !m.exponent.isEmpty(); };
    if (const ExperimentModel *model = experimentModel(o.fitModel); o.freeExponent && !(model && hasExponent(*model)))
        return fail(QStringLiteral("--free-exponent goes with --fit %1").arg(modelsWhere(hasExponent)));

    if (parser().isSet(w_.from)) {
        if (o.fitModel.isEmpty())
            return fail(QStringLiteral("--from: which fit? Give --fit MODEL"));
        QString why;
        // Splits messungen.csv:1-6 into the path and the runs; the reason for a value it cannot
        // read comes back in why.
        const auto record = parseRecordRuns(parser().value(w_.from), why);
        if (!record)
            return fail(QStringLiteral("--from: ") + why);
        o.fromRecord = record->first;
        o.fromRuns = record->second;
        // The varied values are looked up in the options, where sessionShape() put them, and the
        // poll period in the parser. Recorded runs bring both with them, so neither can be set
        // here.
        if (!o.varyValues.isEmpty() || parser().isSet(w_.intervals))
            return fail(QStringLiteral("--from fits recorded runs: --vary and --intervals are for a session with "
                                       "the counter"));
    }

    if (parser().isSet(w_.deadTime)) {
        const QString text = parser().value(w_.deadTime);
        const auto tau = decimalNumber(text);
        // 0 is accepted, 0.1 is not. The limit also catches a wrong unit: a dead time of 200 µs is
        // 0.0002 here, and 200 is refused.
        if (!tau || *tau < 0 || *tau >= 0.1)
            return fail(QStringLiteral("--dead-time: \"%1\" is not a dead time in seconds from 0 to 0.1 (e.g. 0.0002)")
                            .arg(utf8(text)));
        o.deadTimeSeconds = *tau;
    }
    return true;
}

// --fix, --density, --absorber and the picture's scale.
bool Reader::fitDetails()
{
    ExperimentOptions &o = o_.experiment;
    // Null without --fit; the checks below treat that as a model that does not suit, so their
    // messages name the models that would.
    const ExperimentModel *model = experimentModel(o.fitModel);
    for (const QString &given : parser().values(w_.fix)) {
        const QString text = utf8(given);
        // A parameter's name starts with a letter and goes on with letters and digits. What
        // follows the equals sign is left for decimalNumber() to judge.
        static const QRegularExpression form(QStringLiteral("^([A-Za-z][A-Za-z0-9]*)=(.+)$"));
        const QRegularExpressionMatch match = form.match(text);
        // A wrong form and a wrong number both end as an empty value, so one message covers B, B=
        // and B=fifty.
        const auto value = match.hasMatch() ? decimalNumber(match.captured(2).trimmed()) : std::nullopt;
        if (!value)
            return fail(QStringLiteral("--fix: \"%1\" is not NAME=VALUE with a number (B=50, n=2)").arg(text));
        if (!model || !model->fitted())
            return fail(QStringLiteral("--fix holds a parameter of a fitted model (--fit %1)")
                            .arg(modelsWhere([](const ExperimentModel &m) { return m.fitted(); })));
        // Two values for one parameter would leave open which holds. Names are compared with their
        // capitals, so B and b are different.
        for (const ExperimentOptions::Fixed &f : std::as_const(o.fixed))
            if (f.name == match.captured(1))
                return fail(QStringLiteral("--fix: %1 is fixed twice").arg(f.name));
        // The number and the text as typed are kept side by side, so that output can show 50.0 as
        // it was given.
        o.fixed.append({match.captured(1), *value, match.captured(2).trimmed()});
    }
    if (parser().isSet(w_.density)) {
        const QString text = parser().value(w_.density);
        const auto density = decimalNumber(text);
        // Above 0 and up to 100: aluminium is 2.70, and the same density typed in kg/m³ as 2700 is
        // refused.
        if (!density || !(*density > 0) || *density > 100)
            return fail(QStringLiteral("--density: \"%1\" is not a density in g/cm³ above 0 (aluminium 2.70)")
                            .arg(utf8(text)));
        o.densityGramsPerCm3 = *density;
    }
    if (parser().isSet(w_.absorber))
        o.absorber = utf8(parser().value(w_.absorber)).trimmed();
    // Asks the parser about --absorber and not the stored name, so that an option given with an
    // empty name is still refused beside a model that does not take it.
    if ((o.densityGramsPerCm3 || parser().isSet(w_.absorber)) && !takesAbsorber(model))
        return fail(QStringLiteral("--density and --absorber go with --fit %1").arg(modelsWhere(takesAbsorber)));
    o.joint = parser().isSet(w_.joint);
    // Without --fit the model's name is empty, so --joint alone is refused by the same test.
    if (o.joint && o.fitModel != QLatin1String("decay"))
        return fail(QStringLiteral("--joint fits one half-life to several runs: it goes with --fit decay"));
    if (parser().isSet(w_.logY) && parser().isSet(w_.linearY))
        return fail(QStringLiteral("--log-y and --linear-y: give one of them"));
    // With neither flag logY is not touched and the picture's own default holds, so false has to
    // be stored for --linear-y and cannot be left out.
    if (parser().isSet(w_.logY))
        o.logY = true;
    else if (parser().isSet(w_.linearY))
        o.logY = false;
    return true;
}


// Settles how many runs there are, from one of three sources: --runs, the number of labels, or the
// values of --vary. It therefore has to follow sessionShape().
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
        // Fewer labels than runs are fine, as the last label goes on for the rest; a third label
        // for two runs would have no run to name.
        if (o_.labels.size() > o_.runs)
            return fail(QStringLiteral("%1 labels for %2 runs: one label a run at the most")
                            .arg(o_.labels.size())
                            .arg(o_.runs));
    } else {
        // One run for each label, and one run when there is none: two labels make two runs.
        o_.runs = std::max<int>(1, int(o_.labels.size()));
    }

    // One run for each value of the varied quantity, or K of them.
    if (!o_.experiment.varyValues.isEmpty()) {
        if (parser().isSet(w_.runs))
            return fail(QStringLiteral("--runs and --vary: the runs are --runs-each K for each value of --vary"));
        // Replaces the number taken from the labels. Five values with --runs-each 3 make 15 runs.
        o_.runs = int(o_.experiment.varyValues.size()) * o_.experiment.runsEach;
    }

    if (parser().isSet(w_.precision)) {
        QString text = parser().value(w_.precision);
        // Lets 1% and 1 mean the same; one sign is taken off, so 1%% is still refused.
        if (text.endsWith(u'%'))
            text.chop(1);
        bool ok = false;
        const double p = text.toDouble(&ok);
        // 100 is reached with the first pulse, since 100/√1 = 100. 0 would need an endless count,
        // so it is refused. The message shows the value as typed, with its percent sign.
        if (!ok || !std::isfinite(p) || p <= 0 || p > 100)
            return fail(QStringLiteral("--precision: \"%1\" is not a percentage above 0 and at most 100")
                            .arg(utf8(parser().value(w_.precision))));
        o_.precisionPercent = p;
    }
    return true;
}

// The background is either counted first or taken from a record. Both options are refused
// together, because a net rate has room for one background.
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
        // Digits after the last colon are the run: messungen.csv:17 gives run 17. Up to 18 digits
        // fit into a qint64, so the conversion cannot overflow. In a:b.csv the colon is not
        // followed by digits alone, so the name stays whole.
        static const QRegularExpression runSuffix(QStringLiteral(":([0-9]{1,18})$"));
        if (const QRegularExpressionMatch match = runSuffix.match(file); match.hasMatch()) {
            o_.backgroundRun = match.captured(1).toLongLong();
            // The match includes the colon, so :17 takes three characters off the end.
            file.chop(match.capturedLength(0));
        }
        // Comes after the run is split off, because :17 on its own holds a run but no file.
        if (file.isEmpty())
            return fail(QStringLiteral("--background-from: no file given"));
        o_.backgroundFrom = path(file);
    }
    o_.yes = parser().isSet(w_.yes);
    return true;
}

// Reads where the results go. It runs last in a measurement, since the report depends on the fit
// model that fitChoice() stored.
bool Reader::output()
{
    if (parser().isSet(w_.plot)) {
        if (parser().value(w_.plot).isEmpty())
            return fail(QStringLiteral("--plot: no file given"));
        o_.plotPath = path(parser().value(w_.plot));
    }
    o_.json = parser().isSet(w_.json);
    if (parser().isSet(w_.report)) {
        o_.reportPath = path(parser().value(w_.report));
        // Capitals do not matter, so fits.PDF passes. An empty name has no such ending and is
        // refused here as well.
        if (!o_.reportPath.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
            return fail(QStringLiteral("--report writes a PDF: give it a name ending in .pdf"));
        if (o_.experiment.fitModel.isEmpty())
            return fail(QStringLiteral("--report is the lab report of the fits: give --fit MODEL"));
    }
    if (parser().isSet(w_.group))
        o_.reportGroup = utf8(parser().value(w_.group));
    if (parser().isSet(w_.note))
        o_.reportNote = utf8(parser().value(w_.note));
    // Has to follow the reading of --report, because it looks at the path stored there.
    if ((parser().isSet(w_.group) || parser().isSet(w_.note)) && o_.reportPath.isEmpty())
        return fail(QStringLiteral("--group and --note are for the report: give --report FILE.pdf"));
    if (!doseFactor(o_.usvPerCpm))
        return false;
    if (parser().isSet(w_.record) && parser().isSet(w_.noRecord))
        return fail(QStringLiteral("--record and --no-record: give one of them"));
    // A record is kept unless --no-record is given; this has to be settled before the directory is
    // checked below.
    o_.record = !parser().isSet(w_.noRecord);
    if (!recordDirectory(o_.recordDirectory) || !handshake(o_.handshakeTimeoutSeconds))
        return false;
    // A record that could not be written would lose the whole session.
    if (o_.record && !o_.recordDirectory.isEmpty() && !QFileInfo(o_.recordDirectory).isDir())
        return fail(QStringLiteral("--record: %1 is no directory").arg(o_.recordDirectory));
    return true;
}

} // namespace

// arguments starts with the program's name, as QCoreApplication::arguments() gives it: Qt's
// parse() passes over the first entry, so a list without it would lose its first option.
ParsedArguments parseArguments(const QStringList &arguments)
{
    ParsedArguments parsed;
    Words words;
    QCommandLineParser &parser = words.parser;
    // parse() hands errors back, whereas QCommandLineParser::process() would print them and end
    // the program itself. Unknown options and missing values are caught here, before any rule of a
    // mode.
    if (!parser.parse(arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    // Asked before the rules of the modes, so --help works without --port and beside options that
    // do not go together. An unknown option still fails first. With both given, --help wins over
    // --version.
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
    // The steps' results can be passed over, as a step that fails has put its reason into
    // parsed.error. --monitor with --export does not get this far: common() refuses it.
    if (parser.isSet(words.monitor))
        reader.monitorMode();
    else if (parser.isSet(words.exportTo))
        reader.exportMode();
    else
        reader.measurement();
    return parsed;
}

namespace {

// The help's section on what the command does, for each mode.
QString introHelp()
{
    // A raw string keeps quotes and line breaks as they stand, so the text is printed just as it
    // is set here. As an example of its σ = √N / t, 400 pulses in 5 minutes are 80 a minute with σ
    // = 20 / 5 = 4.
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

// The help's section on the exit codes.
QString exitCodeHelp()
{
    // The codes stand here as plain text, in order of precedence and not of number. A change to a
    // constant in exitcode has to be repeated here by hand.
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

// The help's section on examples.
QString exampleHelp()
{
    // In a raw string a backslash at the end of a line is printed and does not join the lines, so
    // the examples can be pasted into a shell. Runs 1-6 of the last one are a background and five
    // thicknesses, counted into a new record.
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

// A section of the help that describes options: its heading, then the
// options its declarations describe there, then what it says after them.
struct HelpSection {
    // Ties the heading to the declarations: an option is printed where one of its descriptions
    // names this section.
    Section section;
    const char *heading;
    const char *after;
};

// The order here is the order of the help. For the σ of a net rate in the text, 30 a minute over 5
// minutes against a background of 20 over 10 minutes gives √(6 + 2) ≈ 2.8, so the net rate is 10 ±
// 2.8.
const HelpSection MeasuringSections[] = {
    {Section::Measurement, "Measurement:\n", "\n"},
    {Section::Background, "Background:\n", R"help(  With a background every sample run also shows its net rate ± σ
  (σ = √(R_g/t_g + R_b/t_b)), the critical level L_C and the detection limit
  L_D for the two counting times (α = β = 5 %), and the verdict of the exact
  binomial test of the gross count given the total of gross and background
  counts (Przyborowski & Wilenski 1940): "detected" when its p is 5 % or
  less, else "not detected", which says only that the counts do not show the
  sample above background; L_D is the net rate this measurement detects with
  95 % probability. Above 10 000 background pulses L_C and L_D are Currie's
  (Anal. Chem. 40 (1968) 586). The background always counts its full time.

)help"},
    {Section::Output, "Output:\n", R"help(  While a run goes on and standard error is a terminal, one line there shows
  the run, the time left and the count so far with its uncertainty.

)help"},
    {Section::Experiments, "Experiments and fits:\n", R"help(  With --plot the picture shows the fit: the counts with exact 68 % bars
  (Garwood), the fitted curve with its 68 % band, the background, the pulls
  and the result; FILE.svg, FILE.pdf or FILE.png.

Ctrl-C, SIGTERM or SIGHUP stop the counter with "$S"; the run is recorded as
aborted with the count the counter answers. A port that goes away ends the
run as interrupted.

)help"},
};

// The first heading holds the introduction to the mode, and the text after the last section its
// exit codes, so those two entries have to keep their places. For the count of an interval,
// readings of 1200 and then 1260 make 60 pulses.
const HelpSection MonitoringSections[] = {
    {Section::Monitor, R"help(Monitoring (geiger-measure --monitor --port NAME [--interval SECONDS] [options]):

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

)help",
     "\n"},
    {Section::Alarm, R"help(Alarm (two tests against a background learned for a day and then held,
false alarms stated per station and year):
)help",
     R"help(  The background is learned from the intervals after the first start or
  after --relearn until it holds a day and 10,000 pulses, and held from then
  on: no rise of any size or length moves it. While it is learned an interval
  teaches an hour later, if no test was passed meanwhile. The tests judge
  from 10 intervals and 100 pulses on. A counter with no pulses, one that
  repeats its count and one far below its background are a fault, not an
  alarm: flagged "fault" with its kind, neither judged nor learned, over by
  itself. At the start the station says its false alarms a year, its
  background and the delays to the alarm it expects at it for rises of
  10 %, 25 %, 50 % and 2x (Siegmund 1985). The alarm's state is kept beside
  the monitoring file in monitor-STATION.state: a start reads only the
  file's end.

)help"},
    {Section::Mqtt, "MQTT:\n", R"help(  Topics: geiger/STATION/interval (each interval, QoS 1), geiger/STATION/state
  (the latest interval, retained), geiger/STATION/status ("online", retained;
  "offline" as the last will and at a clean end), geiger/STATION/alarm (on
  each change, and the state at the start and on every connection; retained,
  with both tests' false-alarm rates and the expected delays),
  geiger/STATION/fault (the counter's health, the same way), and Home
  Assistant's discovery configs under
  homeassistant/. Every interval goes into the outbox monitor-STATION.outbox
  first and leaves it only when the broker has acknowledged it; after an
  outage or a restart the backlog is sent in order. Subscribers drop
  duplicates by (station, seq).

)help"},
    {Section::TimeSeries, "Time series:\n", R"help(
Exit codes: 130 stopped by a signal, 2 bad arguments, 3 the port cannot be
opened at the start, 4 no handshake at the start, 7 the broker refused the
user or password, 1 the monitoring file or the outbox cannot be written.

)help"},
};

// "-h, --help", "--port NAME": an option's names and its value.
QString wordsOf(const QCommandLineOption &option)
{
    QStringList names;
    for (const QString &name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    // For the help option this gives -h, --help: a name of one letter gets one dash, a longer one
    // two.
    const QString words = names.join(QStringLiteral(", "));
    return option.valueName().isEmpty() ? words : words + u' ' + option.valueName();
}

// An option's lines in the help: its words, then its first line from the
// 30th column (or on a line of its own, when the words reach it), the rest
// under it.
QString optionLines(const Declaration &d, const Described &help)
{
    // 29 blanks put the text into column 30, under the first line's text.
    const QString indent(29, u' ');
    // An entry's own words come first; --export and --log-y have them because their lines also
    // name another option.
    const QString words = help.words.isEmpty() ? wordsOf(d.option) : help.words;
    const QStringList lines = help.text.split(u'\n');
    QString text = QStringLiteral("  ") + words;
    // Two blanks, the words and the filling make 29: --port NAME has 11 characters and gets 16
    // blanks. Up to 25 characters leave at least two blanks before the text. --handshake-timeout
    // SECONDS has 27, so its text starts on a new line.
    text += words.size() <= 25 ? QString(27 - words.size(), u' ') : u'\n' + indent;
    text += lines.first() + u'\n';
    for (qsizetype i = 1; i < lines.size(); ++i)
        text += indent + lines.at(i) + u'\n';
    return text;
}

// Taking the array by reference keeps its length N, so the loop covers the whole table and a new
// section needs no count changed.
template <size_t N>
QString sectionsHelp(const Words &words, const HelpSection (&sections)[N])
{
    QString text;
    for (const HelpSection &section : sections) {
        text += QString::fromUtf8(section.heading);
        // Goes through the declarations again for each section. --port appears in both modes'
        // parts because it has two descriptions, --linear-y in none because it has no entry. A
        // section that stands in neither table would drop its options from the help without a
        // message.
        for (const Declaration *d : words.all())
            for (const Described &help : d->help)
                if (help.section == section.section)
                    text += optionLines(*d, help);
        text += QString::fromUtf8(section.after);
    }
    return text;
}

} // namespace

QString helpText()
{
    // Built for its declarations alone; its parser reads nothing here, so the help does not depend
    // on what was typed.
    const Words words;
    return introHelp() + sectionsHelp(words, MeasuringSections) + exitCodeHelp() + sectionsHelp(words, MonitoringSections)
           + exampleHelp();
}
