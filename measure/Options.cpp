/*
 * Turns the command line into checked options, or into the reason why it was refused, and holds
 * the help text. parseArguments lets the parser split the arguments, answers help and version,
 * then takes one of three paths: an export, a fit of recorded runs, or a session with the counter.
 * The experiment options are read before the counter's own, because they decide which of the
 * others are required or forbidden. Checking stops at the first fault. The ranges and defaults in
 * helpText are typed by hand and have to follow the checks here.
 */
#include "measure/Options.h"

#include "cli/CommandLine.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <cmath>

using cli::path;
using cli::utf8;

// The caller must look at error, help and version before the options: on an early return the
// options are filled just as far as the checks had come. Fields whose option is not given mostly
// keep the defaults of MeasureOptions.
ParsedArguments parseArguments(const QStringList &arguments)
{
    ParsedArguments parsed;
    // A reference into the result, so whatever is set through it leaves with every return of
    // parsed.
    MeasureOptions &o = parsed.options;
    // Stores the reason and returns a copy of the result, so that a check can refuse with a single
    // return statement.
    const auto fail = [&](const QString &error) {
        parsed.error = error;
        return parsed;
    };

    QCommandLineParser parser;
    // With this -port means --port. In the parser's default mode it would be read as the bundled
    // short options p, o, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // A value name, such as NAME here, is what makes an option take a value; those without one,
    // like --yes, are plain switches. The descriptions stay empty because helpText is written by
    // hand.
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("NAME"));
    const QCommandLineOption minutes(QStringLiteral("minutes"), {}, QStringLiteral("M"));
    const QCommandLineOption runs(QStringLiteral("runs"), {}, QStringLiteral("N"));
    const QCommandLineOption precision(QStringLiteral("precision"), {}, QStringLiteral("P"));
    const QCommandLineOption backgroundMinutes(QStringLiteral("background-minutes"), {}, QStringLiteral("B"));
    const QCommandLineOption backgroundFrom(QStringLiteral("background-from"), {}, QStringLiteral("FILE"));
    const QCommandLineOption yes(QStringLiteral("yes"));
    const QCommandLineOption label(QStringLiteral("label"), {}, QStringLiteral("TEXT"));
    const QCommandLineOption plot(QStringLiteral("plot"), {}, QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption record(QStringLiteral("record"), {}, QStringLiteral("DIR"));
    const QCommandLineOption noRecord(QStringLiteral("no-record"));
    const QCommandLineOption handshakeTimeout(QStringLiteral("handshake-timeout"), {}, QStringLiteral("SECONDS"));
    const QCommandLineOption exportTo(QStringLiteral("export"), {}, QStringLiteral("FILE"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({port, minutes, runs, precision, backgroundMinutes, backgroundFrom, yes, label, plot, json,
                       record, noRecord, handshakeTimeout, help, version});
    // --from names a record: with --export the one to write to a workbook, with
    // --fit the runs to fit.
    parser.addOptions({exportTo});
    // --from and --fit come in with these, which is why they are asked for by name below and have
    // no object of their own here.
    parser.addOptions(experimentCommandLineOptions());

    // parse() hands errors back, where process() would print them and end the program itself. An
    // unknown option or a missing value ends here, even beside --help.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Answered before the values are checked, so --help --minutes 999 still shows the help. Help
    // also wins over --version.
    if (parser.isSet(help)) {
        parsed.help = true;
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.version = true;
        return parsed;
    }
    // This catches a text that lost its quotes: --label soil A leaves A over as an argument of its
    // own.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(utf8(parser.positionalArguments().first())));
    // Every option but --label is given once at most.
    if (QString twice; !cli::givenOnce(parser,
                                       {&port, &minutes, &runs, &precision, &backgroundMinutes, &backgroundFrom, &plot,
                                        &record, &handshakeTimeout, &exportTo},
                                       twice))
        return fail(twice);

    // A whole number from low to high, or the reason in parsed.error.
    const auto whole = [&](const QCommandLineOption &option, int low, int high, const char *unit) {
        // On failure the result is empty and the reason already stored, so callers return parsed
        // as it stands; going through fail would replace that reason.
        return cli::wholeOption(parser, option, low, high, unit, parsed.error);
    };

    // --export only copies the record into a workbook: no counter is needed.
    const QString from = QStringLiteral("from");
    // This path returns before the checks for the counter, so neither --port nor --minutes is
    // asked for, and options it does not read are passed over without a message.
    if (parser.isSet(exportTo)) {
        if (parser.value(exportTo).isEmpty())
            return fail(QStringLiteral("--export: no file given"));
        // --from is not in the list checked by givenOnce above, so the export path counts its
        // values itself.
        if (parser.values(from).size() > 1)
            return fail(QStringLiteral("--from is given more than once"));
        // For an export both name the record to read, so --record is a source here and not the
        // place to append to.
        if (parser.isSet(from) && parser.isSet(record))
            return fail(QStringLiteral("--from and --record: give one of them"));
        o.exportPath = path(parser.value(exportTo));
        o.exportFrom = path(parser.isSet(from) ? parser.value(from) : parser.value(record));
        return parsed;
    }
    // Has to stand after the export path, where --from without --fit is allowed.
    if (parser.isSet(from) && !parser.isSet(QStringLiteral("fit")))
        return fail(QStringLiteral("--from names a record: give --fit MODEL to fit its runs, or --export FILE.xlsx to "
                                   "write it to a workbook"));

    QString experimentError;
    // Must come before the checks of port and minutes, since live() depends on what is read here.
    if (!readExperimentOptions(parser, o.experiment, experimentError))
        return fail(experimentError);
    // Recorded runs are fitted without the counter.
    if (!o.experiment.live()) {
        // These options would have no effect on runs already recorded, so they are refused rather
        // than ignored. --background-from is not among them: it names a recorded background and
        // fits this path too.
        for (const QCommandLineOption *live : {&port, &minutes, &runs, &precision, &backgroundMinutes, &label})
            if (parser.isSet(*live))
                return fail(QStringLiteral("--from fits recorded runs without the counter: --%1 is for a session "
                                           "with it")
                                .arg(live->names().first()));
    }
    // The second test catches a port given as an empty text, for instance from an unset shell
    // variable.
    if (o.experiment.live() && (!parser.isSet(port) || parser.value(port).isEmpty()))
        return fail(QStringLiteral("--port NAME is missing: the counter's serial port, e.g. ttyUSB0"));
    o.port = parser.value(port);

    if (o.experiment.live() && !parser.isSet(minutes))
        return fail(QStringLiteral("--minutes M is missing: the measuring time, 1 to 300 minutes"));
    // A fit of recorded runs never enters here, as --minutes was refused above; its minutes keep
    // their default.
    if (parser.isSet(minutes)) {
        const auto m = whole(minutes, 1, 300, "minutes");
        if (!m)
            return parsed;
        o.minutes = *m;
    }

    // Labels are kept in the order given, since the first belongs to the first run. This comes
    // before the number of runs, which is checked against them or taken from them.
    o.labels.clear();
    for (const QString &text : parser.values(label))
        o.labels.append(utf8(text));
    if (parser.isSet(runs)) {
        const auto n = whole(runs, 1, 10000, "runs");
        if (!n)
            return parsed;
        o.runs = *n;
        // Fewer labels than runs are fine, so 2 labels with --runs 5 pass. 3 labels with --runs 2
        // would leave one without a run and are refused.
        if (o.labels.size() > o.runs)
            return fail(QStringLiteral("%1 labels for %2 runs: one label a run at the most")
                            .arg(o.labels.size())
                            .arg(o.runs));
    } else {
        // Without --runs there is one run for each label: three labels give 3, none gives 1.
        o.runs = std::max<int>(1, int(o.labels.size()));
    }

    // One run for each value of the varied quantity, or K of them.
    if (!o.experiment.varyValues.isEmpty()) {
        // The number of runs follows from the values, so a second figure from --runs could
        // contradict it.
        if (parser.isSet(runs))
            return fail(QStringLiteral("--runs and --vary: the runs are --runs-each K for each value of --vary"));
        // Replaces the number set just above, so it must stay after that block. Five values with
        // --runs-each 2 give 10 runs.
        o.runs = int(o.experiment.varyValues.size()) * o.experiment.runsEach;
    }

    // Not read through whole, because a fraction such as 0.5 is allowed here.
    if (parser.isSet(precision)) {
        QString text = parser.value(precision);
        // Both 1 and 1% are accepted; one sign is taken off before the conversion.
        if (text.endsWith(u'%'))
            text.chop(1);
        bool ok = false;
        const double p = text.toDouble(&ok);
        if (!ok || !std::isfinite(p) || p <= 0 || p > 100)
            return fail(QStringLiteral("--precision: \"%1\" is not a percentage above 0 and at most 100")
                            .arg(utf8(parser.value(precision))));
        o.precisionPercent = p;
    }

    // Each of them supplies the background, one by measuring it and the other from a record, so
    // together they would leave open which one counts.
    if (parser.isSet(backgroundMinutes) && parser.isSet(backgroundFrom))
        return fail(QStringLiteral("--background-minutes and --background-from: give one of them"));
    if (parser.isSet(backgroundMinutes)) {
        const auto b = whole(backgroundMinutes, 1, 300, "minutes");
        if (!b)
            return parsed;
        o.backgroundMinutes = *b;
    }
    if (parser.isSet(backgroundFrom)) {
        // FILE or FILE:RUN; a file name may hold colons of its own.
        QString file = parser.value(backgroundFrom);
        // Takes a last colon followed by digits up to the end. At most 18 digits always fit a
        // 64-bit number, so the conversion cannot overflow. The expression is static and thus
        // built once.
        static const QRegularExpression runSuffix(QStringLiteral(":([0-9]{1,18})$"));
        // a:b.csv:17 gives the file a:b.csv and run 17; messungen.csv has no match and leaves
        // backgroundRun at its default. A file whose own name ends in a colon and digits needs the
        // run added: data:5:17 means run 17 of data:5.
        if (const QRegularExpressionMatch match = runSuffix.match(file); match.hasMatch()) {
            o.backgroundRun = match.captured(1).toLongLong();
            file.chop(match.capturedLength(0));
        }
        // Tested after the run is cut off, so that :17 alone is refused as well as an empty value.
        if (file.isEmpty())
            return fail(QStringLiteral("--background-from: no file given"));
        o.backgroundFrom = path(file);
    }
    o.yes = parser.isSet(yes);

    if (parser.isSet(plot)) {
        // An empty name is refused already here, while the arguments are read, and not left for
        // the moment the picture is to be written.
        if (parser.value(plot).isEmpty())
            return fail(QStringLiteral("--plot: no file given"));
        o.plotPath = path(parser.value(plot));
    }
    o.json = parser.isSet(json);
    // One says where the record goes and the other that there is none, so neither can be given
    // precedence.
    if (parser.isSet(record) && parser.isSet(noRecord))
        return fail(QStringLiteral("--record and --no-record: give one of them"));
    // Keeping the record is the default; --no-record alone turns it off, and --record merely
    // changes the directory.
    o.record = !parser.isSet(noRecord);
    if (parser.isSet(record)) {
        if (parser.value(record).isEmpty())
            return fail(QStringLiteral("--record: no directory given"));
        o.recordDirectory = path(parser.value(record));
    }
    // Without the option the default in MeasureOptions stays. The range ends at an hour, 3600
    // seconds.
    if (parser.isSet(handshakeTimeout)) {
        const auto s = whole(handshakeTimeout, 1, 3600, "seconds");
        if (!s)
            return parsed;
        o.handshakeTimeoutSeconds = *s;
    }
    // Reached when no check has refused anything; the options are then complete for a session or
    // for a fit of recorded runs.
    return parsed;
}

// Returns the whole help as one text, laid out by hand for a terminal. A new or changed option
// needs its entry here as well as in parseArguments, for nothing connects the two; the limits of 1
// to 300 minutes, for example, stand in both.
QString helpText()
{
    // The raw string keeps line breaks, quotes and the backslashes of the examples as typed. Its
    // delimiter help lets the text contain a closing parenthesis followed by a quote. The text
    // starts right after the opening parenthesis, or the output would begin with an empty line.
    // fromUtf8 is needed for signs such as σ, √ and χ².
    return QString::fromUtf8(R"help(Usage: geiger-measure --port NAME --minutes M [options]
       geiger-measure --export FILE.xlsx [--from RECORD]
       geiger-measure --fit MODEL --from RECORD[:RUNS] [options]

Measures with the Geiger counter on a serial port, without a window: connects
as the console does (the probe "$I", "$R", repeated every 5 s until the
counter answers "Reset" and its identification), then counts for M minutes
("$S", "$I" every 5 s, "$S"; the count line after the last "$S" is the
result) and prints the count, the rate in pulses per minute (ipm) with its
standard deviation σ = √N / t, and the exact 95 % interval of the rate. Each
run is appended to the measurement record, as the console keeps it.

Measurement:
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

Output:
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
  -h, --help                 show this text
  --version                  show the version
  While a run goes on and standard error is a terminal, one line there shows
  the run, the time left and the count so far with its uncertainty.

Experiments and fits:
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
                             (1984) 437), σ from the inverse Hessian, χ²_λ,
                             ndf and p beside them. MODEL is one of
                             decay           the intervals of each run:
                                             A·e^(−λt) + B integrated over
                                             each; the half-life ln 2/λ
                             absorption      rate against the varied
                                             quantity: R0·e^(−μx) + B; μ and
                                             the half-value layer ln 2/μ
                             inverse-square  A/(x + x0)² + B (the exponent
                                             free with --free-exponent)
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
  --dead-time SECONDS        correct each run's rate for this dead time,
                             n = m/(1 − mτ), and in the fits; says when the
                             loss passes 10 %
  With --plot the picture shows the fit: the counts with exact 68 % bars
  (Garwood), the fitted curve, the pulls and the result.

Ctrl-C, SIGTERM or SIGHUP stop the counter with "$S"; the run is recorded as
aborted with the count the counter answers. A port that goes away ends the
run as interrupted.

Exit codes (when several apply, the first here):
  130  stopped by Ctrl-C, SIGTERM or SIGHUP
  2    bad arguments
  3    the port cannot be opened
  4    no handshake: the counter did not answer in time
  5    link lost: the port went away, or the counter stopped answering
  1    the record, the plot or the results could not be written, a run's
       result was no count of pulses, or another failure
  6    the χ² test of a series of runs failed
  0    everything done

Monitoring without end, each interval into a monitoring file and to an MQTT
broker, with an alarm: geiger-measure --monitor --help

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
