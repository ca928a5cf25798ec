/*
 * Turns a lab session into a JSON file and back, and builds a session from the runs of a
 * measurement record. Saving first refuses targets that belong to a record or the settings, then
 * replaces the file as a whole. Opening limits the size, parses the JSON and hands it to
 * sessionFromJson(), which checks format and version before it reads the experiment and then the
 * runs. A faulty run refuses the whole session, while an unfit setting of the experiment falls
 * back or is left out. Failures come back as an empty optional or false, with the reason in the
 * caller's error text.
 */
#include "lab/SessionFile.h"

#include "experiment/ExperimentTable.h"
#include "record/Csv.h"
#include "record/Record.h"
#include "record/RecordedRuns.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace {

// Gives the free functions here a tr() of their own. Translations are looked up under the class
// name, so renaming it would lose them.
class Results {
    Q_DECLARE_TR_FUNCTIONS(Results)
};

constexpr int FileVersion = 1;
// Written into each session and compared on reading, so a change to this text makes the files
// already saved unreadable.
const QString FileKind = QStringLiteral("geiger-lab session");

// The largest count a counter's 32 bits hold.
constexpr qint64 MaxCount = 2147483647;

// The longest run a counter counts (the console's 300 minutes), and the
// shortest time between two polls: the lab polls once a second and
// geiger-measure at whole seconds, an answer late now and then, so that a run
// has a poll a second at most (18,000 in 300 minutes), and no rate of a poll
// runs into the hundreds of digits.
constexpr double MaxRunMinutes = 300;
constexpr double LeastPollGapSeconds = 0.05;

// ExperimentRun and its JSON, as the session file keeps it.
QJsonObject runJson(const ExperimentRun &run)
{
    QJsonObject o{{QStringLiteral("run"), run.run},
                  {QStringLiteral("label"), run.label},
                  {QStringLiteral("background"), run.background},
                  {QStringLiteral("minutes"), run.minutes},
                  {QStringLiteral("outcome"), run.outcome}};
    // Optional figures are left out rather than written as 0, so that a run without a count reads
    // back differently from one that counted 0 pulses.
    if (run.count)
        o.insert(QStringLiteral("count"), *run.count);
    if (!run.quantity.isEmpty())
        o.insert(QStringLiteral("quantity"), run.quantity);
    if (run.value)
        o.insert(QStringLiteral("value"), *run.value);
    // Qt::ISODate keeps whole seconds, so a fraction of a second in the start does not survive
    // saving.
    if (run.start.isValid())
        o.insert(QStringLiteral("start"), run.start.toString(Qt::ISODate));
    if (!run.counter.isEmpty())
        o.insert(QStringLiteral("counter"), run.counter);
    // Each poll is a pair of seconds and count, such as [10, 42]. The list is written even when it
    // is empty.
    QJsonArray polls;
    for (const RunPoll &p : run.polls)
        polls.append(QJsonArray{p.seconds, p.count});
    o.insert(QStringLiteral("polls"), polls);
    return o;
}

// Both bounds belong to the range. A missing key, a null or a number written as a string fails at
// isDouble(), so callers need no separate test for presence.
bool finiteIn(const QJsonValue &v, double low, double high)
{
    return v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() >= low && v.toDouble() <= high;
}

// Takes a run whole or not at all: the first fault sets the error and ends the reading. The run
// number is checked before the rest because the later messages name the run by it.
std::optional<ExperimentRun> runFromJson(const QJsonValue &value, QString &error)
{
    const QJsonObject o = value.toObject();
    ExperimentRun run;
    // For a value that is no object, o is empty and its keys are undefined. The limit of 1e15 lies
    // below 2^53, so a whole run number within it is held exactly by JSON's double and converts to
    // qint64 without overflow.
    if (!value.isObject() || !finiteIn(o.value(QStringLiteral("run")), 0, 1e15)
        || !o.value(QStringLiteral("minutes")).isDouble()) {
        error = Results::tr("a run without its number or counting time");
        return std::nullopt;
    }
    if (!finiteIn(o.value(QStringLiteral("minutes")), 0, MaxRunMinutes)) {
        error = Results::tr("run %1: a counting time outside 0 to 300 minutes")
                    .arg(qint64(o.value(QStringLiteral("run")).toDouble()));
        return std::nullopt;
    }
    run.run = qint64(o.value(QStringLiteral("run")).toDouble());
    run.minutes = o.value(QStringLiteral("minutes")).toDouble();
    // The texts and the background flag are not checked: a missing key or one of another kind
    // gives an empty text or false.
    run.label = o.value(QStringLiteral("label")).toString();
    run.background = o.value(QStringLiteral("background")).toBool();
    run.outcome = o.value(QStringLiteral("outcome")).toString();
    run.quantity = o.value(QStringLiteral("quantity")).toString();
    // A missing or unreadable start gives an invalid date, which runJson() leaves out again on
    // saving.
    run.start = QDateTime::fromString(o.value(QStringLiteral("start")).toString(), Qt::ISODate);
    run.counter = o.value(QStringLiteral("counter")).toString();
    // A missing count leaves run.count unset, which is allowed; one that is there but unfit
    // refuses the run. The value below is treated the same way.
    if (o.contains(QStringLiteral("count"))) {
        if (!finiteIn(o.value(QStringLiteral("count")), 0, MaxCount)) {
            error = Results::tr("run %1: its count is no count of pulses").arg(run.run);
            return std::nullopt;
        }
        run.count = qint64(o.value(QStringLiteral("count")).toDouble());
    }
    if (o.contains(QStringLiteral("value"))) {
        if (!finiteIn(o.value(QStringLiteral("value")), -1e300, 1e300)) {
            error = Results::tr("run %1: its value is no number").arg(run.run);
            return std::nullopt;
        }
        run.value = o.value(QStringLiteral("value")).toDouble();
    }
    // Checked apart because toArray() turns any other kind into an empty list, and the run would
    // then open as if it had never been polled.
    if (o.contains(QStringLiteral("polls")) && !o.value(QStringLiteral("polls")).isArray()) {
        error = Results::tr("run %1: its polls are no list").arg(run.run);
        return std::nullopt;
    }
    const QJsonArray polls = o.value(QStringLiteral("polls")).toArray();
    // One poll a second and two to spare: a run of 10 minutes may have 602. The test comes before
    // the memory is reserved, so the length limit of a run also bounds the list, at 18,002 for 300
    // minutes.
    if (double(polls.size()) > run.minutes * 60 + 2) {
        error = Results::tr("run %1: %2 polls in %3 min, more than one a second")
                    .arg(run.run)
                    .arg(QLocale().toString(polls.size()), QLocale().toString(run.minutes, 'g', 4));
        return std::nullopt;
    }
    run.polls.reserve(size_t(polls.size()));
    // Each poll a whole count at a time within the run, later than the one
    // before by half a second at least, its count not below that one's.
    const double lastSecond = run.minutes * 60 + 1;
    // Time and count of the poll before, carried through the loop. With least at 0 the first poll
    // may have any count that passed the range check.
    double after = 0;
    qint64 least = 0;
    for (const QJsonValue &p : polls) {
        const QJsonArray pair = p.toArray();
        // A poll may come up to one second after the run's end: 10 minutes take times from 0 to
        // 601 s.
        if (pair.size() != 2 || !finiteIn(pair.at(0), 0, lastSecond) || !finiteIn(pair.at(1), 0, MaxCount)) {
            error = Results::tr("run %1: a poll that is no time and count within the run").arg(run.run);
            return std::nullopt;
        }
        const RunPoll poll{pair.at(0).toDouble(), qint64(pair.at(1).toDouble())};
        // The first poll has no gap to keep, so it may stand at 0 s. Equal counts pass, as no
        // pulse need fall between two polls: after 42 pulses at 10 s, 42 at 11 s is taken, while
        // 41 at 11 s refuses the run.
        if ((!run.polls.empty() && poll.seconds < after + LeastPollGapSeconds) || poll.count < least) {
            error = Results::tr("run %1: a poll %2 s after the one before it, counting %3 pulses; polls come "
                                "%4 s apart at least, their counts growing")
                        .arg(run.run)
                        .arg(QLocale().toString(poll.seconds - after, 'g', 3), QLocale().toString(poll.count - least),
                             QLocale().toString(LeastPollGapSeconds));
            return std::nullopt;
        }
        after = poll.seconds;
        least = poll.count;
        run.polls.push_back(poll);
    }
    return run;
}

QJsonObject experimentJson(const LabExperiment &e)
{
    // The kind is stored by its text id, not by its number in the enum, so reordering the enum
    // does not change what a saved file means. The keys must match those in experimentFromJson().
    QJsonObject o{{QStringLiteral("kind"), experimentInfo(e.kind).id},
                  {QStringLiteral("minutes"), e.minutes},
                  {QStringLiteral("interval_seconds"), e.intervalSeconds},
                  {QStringLiteral("runs"), e.runs},
                  {QStringLiteral("background_minutes"), e.backgroundMinutes},
                  {QStringLiteral("label"), e.label},
                  {QStringLiteral("quantity"), e.quantity},
                  {QStringLiteral("unit"), e.unit},
                  {QStringLiteral("values"), e.values},
                  {QStringLiteral("runs_each"), e.runsEach},
                  {QStringLiteral("double_decay"), e.doubleDecay},
                  {QStringLiteral("free_exponent"), e.freeExponent},
                  {QStringLiteral("absorber"), e.absorber},
                  {QStringLiteral("overlaid"), e.overlaid},
                  {QStringLiteral("joint"), e.joint}};
    // Density and the choice of a logarithmic axis are written only when set; a missing key reads
    // back as unset, which differs from false for log_y.
    if (e.density)
        o.insert(QStringLiteral("density_g_per_cm3"), *e.density);
    if (e.logY)
        o.insert(QStringLiteral("log_y"), *e.logY);
    QJsonArray fixed;
    for (const ExperimentOptions::Fixed &f : e.fixed)
        fixed.append(QJsonObject{{QStringLiteral("name"), f.name}, {QStringLiteral("value"), f.value},
                                 {QStringLiteral("text"), f.text}});
    o.insert(QStringLiteral("fixed"), fixed);
    return o;
}

// Never fails: a key that is missing, no number or out of range gives the fallback. A fraction
// within the range is cut off, so 2.9 gives 2.
int wholeIn(const QJsonObject &o, const QString &key, int low, int high, int fallback)
{
    const QJsonValue v = o.value(key);
    return finiteIn(v, low, high) ? int(v.toDouble()) : fallback;
}

// Only an unknown kind refuses the experiment. Unfit numbers take a fallback, and other unfit
// entries are left empty or skipped.
std::optional<LabExperiment> experimentFromJson(const QJsonObject &o, QString &error)
{
    const auto kind = experimentKind(o.value(QStringLiteral("kind")).toString());
    if (!kind) {
        error = Results::tr("an experiment this program does not know");
        return std::nullopt;
    }
    LabExperiment e;
    e.kind = *kind;
    // As e is fresh, the fallback is the default LabExperiment gives itself: minutes of 500,
    // outside 1 to 300, leave that default in place.
    e.minutes = wholeIn(o, QStringLiteral("minutes"), 1, 300, e.minutes);
    e.intervalSeconds = wholeIn(o, QStringLiteral("interval_seconds"), 1, 300, e.intervalSeconds);
    e.runs = wholeIn(o, QStringLiteral("runs"), 1, 1000, e.runs);
    e.backgroundMinutes = wholeIn(o, QStringLiteral("background_minutes"), 0, 300, 0);
    e.runsEach = wholeIn(o, QStringLiteral("runs_each"), 1, 100, 1);
    e.label = o.value(QStringLiteral("label")).toString();
    e.quantity = o.value(QStringLiteral("quantity")).toString();
    e.unit = o.value(QStringLiteral("unit")).toString();
    e.values = o.value(QStringLiteral("values")).toString();
    e.doubleDecay = o.value(QStringLiteral("double_decay")).toBool();
    e.freeExponent = o.value(QStringLiteral("free_exponent")).toBool();
    e.absorber = o.value(QStringLiteral("absorber")).toString();
    // A missing key means true here, unlike the other flags, so the default has to be given.
    e.overlaid = o.value(QStringLiteral("overlaid")).toBool(true);
    e.joint = o.value(QStringLiteral("joint")).toBool(false);
    if (finiteIn(o.value(QStringLiteral("density_g_per_cm3")), 1e-6, 100))
        e.density = o.value(QStringLiteral("density_g_per_cm3")).toDouble();
    if (o.value(QStringLiteral("log_y")).isBool())
        e.logY = o.value(QStringLiteral("log_y")).toBool();
    // An entry without a name or a finite value is skipped, and the others are kept.
    for (const QJsonValue &v : o.value(QStringLiteral("fixed")).toArray()) {
        const QJsonObject f = v.toObject();
        if (!finiteIn(f.value(QStringLiteral("value")), -1e300, 1e300) || f.value(QStringLiteral("name")).toString().isEmpty())
            continue;
        e.fixed.append({f.value(QStringLiteral("name")).toString(), f.value(QStringLiteral("value")).toDouble(),
                        f.value(QStringLiteral("text")).toString()});
    }
    return e;
}

// The experiment recorded runs were counted for, from the model asked for
// or, without one, from what the runs are.
ExperimentKind kindOfRuns(const QString &model, const QList<ExperimentRun> &runs)
{
    // A model that fits a kind decides alone. Otherwise a single background run is enough for
    // BackgroundAndSample, and runs without one, or no runs at all, make a CountingSeries.
    if (const std::optional<ExperimentKind> kind = experimentKindFitting(model))
        return *kind;
    const bool background = std::any_of(runs.begin(), runs.end(), [](const ExperimentRun &r) { return r.background; });
    return background ? ExperimentKind::BackgroundAndSample : ExperimentKind::CountingSeries;
}

} // namespace

QJsonObject sessionJson(const LabSession &session)
{
    QJsonArray runs;
    for (const ExperimentRun &r : session.runs())
        runs.append(runJson(r));
    QJsonArray excluded;
    for (const QPair<int, int> &e : session.excluded())
        excluded.append(QJsonArray{e.first, e.second});
    QJsonObject o{{QStringLiteral("format"), FileKind},
                  {QStringLiteral("version"), FileVersion},
                  {QStringLiteral("experiment"), experimentJson(session.experiment())},
                  {QStringLiteral("record"), session.recordPath()},
                  {QStringLiteral("counter"), QString::fromLatin1(session.counterIdentification())},
                  {QStringLiteral("protocol"), session.counterProtocol()},
                  {QStringLiteral("runs"), runs},
                  {QStringLiteral("excluded"), excluded},
                  {QStringLiteral("group"), session.group()},
                  {QStringLiteral("note"), session.note()}};
    // Range and dead time have no key when unset, so that reading back leaves them unset too.
    if (const auto &range = session.range())
        o.insert(QStringLiteral("range"), QJsonArray{range->first, range->second});
    if (const auto tau = session.tubeDeadTime())
        o.insert(QStringLiteral("tube_dead_time_s"), *tau);
    return o;
}

// Whether each of the keys given holds a value of its kind, where it is there at all.
bool keysOfTheirKind(const QJsonObject &json, QString &error)
{
    // Array and object conversions in Qt give an empty result for a value of another kind, so
    // without this check a session whose "runs" is a text would open with no runs and no error. A
    // missing key passes, but a null does not. Keys outside this table are checked, if at all,
    // where they are read.
    const std::pair<const char *, QJsonValue::Type> kinds[] = {
        {"experiment", QJsonValue::Object}, {"runs", QJsonValue::Array},   {"excluded", QJsonValue::Array},
        {"range", QJsonValue::Array},       {"record", QJsonValue::String}, {"counter", QJsonValue::String},
        {"group", QJsonValue::String},      {"note", QJsonValue::String}};
    for (const auto &[key, type] : kinds) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (!v.isUndefined() && v.type() != type) {
            error = Results::tr("its \"%1\" holds no value of its kind").arg(QLatin1String(key));
            return false;
        }
    }
    return true;
}

std::optional<LabSession> sessionFromJson(const QJsonObject &json, QString &error)
{
    if (json.value(QStringLiteral("format")).toString() != FileKind) {
        error = Results::tr("no session of geiger-lab");
        return std::nullopt;
    }
    // The version a whole number: 1e300 is no version, nor is 0 or 1.5.
    const QJsonValue version = json.value(QStringLiteral("version"));
    // Tested before the general check so that a later version gets its own message: 2 is reported
    // as newer, while 0 or a missing version is reported as none this program reads.
    if (version.isDouble() && version.toDouble() > FileVersion) {
        error = Results::tr("a session of a newer geiger-lab");
        return std::nullopt;
    }
    if (!finiteIn(version, 1, FileVersion) || version.toDouble() != std::floor(version.toDouble())) {
        error = Results::tr("a session without a version this program reads");
        return std::nullopt;
    }
    if (!keysOfTheirKind(json, error))
        return std::nullopt;
    const auto experiment = experimentFromJson(json.value(QStringLiteral("experiment")).toObject(), error);
    if (!experiment)
        return std::nullopt;
    LabSession session(*experiment);
    QList<ExperimentRun> runs;
    for (const QJsonValue &v : json.value(QStringLiteral("runs")).toArray()) {
        // One faulty run refuses the session, so that it never opens with some of its runs
        // silently missing.
        const auto run = runFromJson(v, error);
        if (!run)
            return std::nullopt;
        runs.append(*run);
    }
    session.setRuns(runs);
    for (const QJsonValue &v : json.value(QStringLiteral("excluded")).toArray()) {
        const QJsonArray pair = v.toArray();
        // Pairs that do not fit are passed over without an error. The limit of 1e9 keeps the
        // conversion to int from overflowing, and only the second number may be -1.
        if (pair.size() == 2 && finiteIn(pair.at(0), 0, 1e9) && finiteIn(pair.at(1), -1, 1e9))
            session.setExcluded(int(pair.at(0).toDouble()), int(pair.at(1).toDouble()), true);
    }
    const QJsonArray range = json.value(QStringLiteral("range")).toArray();
    // Anything but two finite numbers, a missing key included, leaves the session's range as it
    // was.
    if (range.size() == 2 && finiteIn(range.at(0), -1e300, 1e300) && finiteIn(range.at(1), -1e300, 1e300))
        session.setRange(std::pair(range.at(0).toDouble(), range.at(1).toDouble()));
    session.setRecordPath(json.value(QStringLiteral("record")).toString());
    // The inverse of fromLatin1() in sessionJson(): Latin-1 maps each byte to one character, so
    // the identification comes back byte for byte.
    session.setCounterIdentification(json.value(QStringLiteral("counter")).toString().toLatin1());
    session.setGroup(json.value(QStringLiteral("group")).toString());
    session.setNote(json.value(QStringLiteral("note")).toString());
    // A counter's word on its tube: an upper bound of a second at most.
    if (finiteIn(json.value(QStringLiteral("tube_dead_time_s")), 0, 1))
        session.setTubeDeadTime(json.value(QStringLiteral("tube_dead_time_s")).toDouble());
    // An older file, or a protocol this program does not know: none.
    if (const QString protocol = json.value(QStringLiteral("protocol")).toString(); counter::protocolNamed(protocol))
        session.setCounterProtocol(protocol);
    return session;
}

namespace {

// The files a session never goes over: the record and the settings of the
// folder the window records into, of the record the session was counted into
// or read from, and of the working folder.
QStringList keptFiles(const LabSession &session, const QString &recordDirectory)
{
    // A folder may appear twice, when the window records into the working folder for instance.
    // That does no harm, as the paths are only compared.
    QStringList folders{QDir::currentPath()};
    if (!recordDirectory.isEmpty())
        folders << recordDirectory;
    if (const QString &record = session.recordPath(); !record.isEmpty())
        folders << QFileInfo(record).absolutePath();
    QStringList kept;
    for (const QString &folder : std::as_const(folders))
        for (const char *name : {"messungen.csv", "messungen-polls.csv", "brenk.ini"})
            kept << QDir(folder).filePath(QLatin1String(name));
    // The session's record is added by its own path too, since it may bear another name than those
    // above, and with it the file of its polls.
    if (const QString &record = session.recordPath(); !record.isEmpty())
        kept << record << pollsPathFor(record);
    return kept;
}

// Whether a file is a measurement record's or a monitoring file by its first row.
bool recordByItsHeader(const QString &path)
{
    QFile file(path);
    QString error;
    // A file that cannot be opened counts as no record and the reason is dropped; saveSession()
    // goes on to its other checks and reports a failed write itself.
    if (!openRegularFile(file, error))
        return false;
    // Reading at most 4096 bytes keeps a large file out of memory. An empty file still gives one
    // empty piece, so first() has something to return, and trimmed() takes off the carriage return
    // of a CRLF line.
    const QByteArray first = file.read(4096).split('\n').first().trimmed();
    // The run header is compared as a beginning only, so a header with further columns after it is
    // recognised too; the poll header must match whole.
    return first.startsWith(MeasurementRecord::OlderRunHeader) || first == MeasurementRecord::PollHeader
           || first.startsWith("seq,start_utc,end_utc,seconds,count,");
}

} // namespace

// The checks all come before the file is opened for writing, so a refused target stays untouched.
bool saveSession(const LabSession &session, const QString &path, QString &error, const QString &recordDirectory)
{
    // The record and the settings stay as they are: a session never goes over them.
    const QFileInfo target(QFileInfo(path).absoluteFilePath());
    const QStringList kept = keptFiles(session, recordDirectory);
    // Canonical paths resolve links and "..", so a link to messungen.csv is recognised as that
    // file. The path of a file that does not exist is empty: without exists(), a new target and an
    // absent record would both give an empty path and count as the same file.
    const bool keptFile = std::any_of(kept.begin(), kept.end(), [&](const QString &k) {
        const QFileInfo keep(k);
        return keep.exists() && target.canonicalFilePath() == keep.canonicalFilePath();
    });
    // The name check covers the known places, the header check a record under any name. isFile()
    // comes first, so a folder or a FIFO is never opened to look at its header.
    if (keptFile || (target.isFile() && recordByItsHeader(target.filePath()))) {
        error = Results::tr("%1 is a file of the record or the settings; the session goes into a file of its own")
                    .arg(path);
        return false;
    }
    if (target.exists() && !target.isFile()) {
        error = Results::tr("%1 is no regular file").arg(path);
        return false;
    }
    // If opening, writing or flushing fails, commit() is not reached and QSaveFile discards its
    // temporary file, so a session already at this path keeps its old content.
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(sessionJson(session)).toJson(QJsonDocument::Indented);
    // Written beside and renamed into place only when all of it is on the disk.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        error = Results::tr("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

std::optional<LabSession> openSession(const QString &path, QString &error)
{
    QFile file(path);
    if (!openRegularFile(file, error)) {
        // Said in the window's words: a session, not a record.
        const QFileInfo info(path);
        // Existence is asked first, because isFile() is false for a missing path too and the
        // message would then speak of a FIFO or a folder.
        if (!info.exists())
            error = Results::tr("%1 does not exist").arg(path);
        else if (!info.isFile())
            error = Results::tr("%1 is no regular file (a FIFO, a device or a folder): a session is a file").arg(path);
        else
            error = Results::tr("cannot open %1").arg(path);
        return std::nullopt;
    }
    // The size is checked before anything is read, and the read below has the same limit, so a
    // file that grows in between still cannot fill the memory.
    if (file.size() > MaxSessionFileBytes) {
        error = Results::tr("%1 is too large for a session").arg(path);
        return std::nullopt;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(MaxSessionFileBytes), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        error = Results::tr("%1 is no session: %2").arg(path, parse.errorString());
        return std::nullopt;
    }
    auto session = sessionFromJson(document.object(), error);
    // The path is put before the reason here, as sessionFromJson() knows nothing of files.
    if (!session)
        error = Results::tr("%1: %2").arg(path, error);
    return session;
}

std::optional<LabSession> sessionFromRecord(const QString &runsPath, const QList<qint64> &runs, const QString &model,
                                            QString &error)
{
    // The record holds runs but no settings of an experiment, so the loops below work these out
    // from the runs. Where runs differ, the last one to give a setting decides it.
    const auto recorded = readRecordedRuns(runsPath, runs, error);
    if (!recorded)
        return std::nullopt;
    LabExperiment e;
    e.kind = kindOfRuns(model, *recorded);
    e.doubleDecay = choosingBox(model) == DoubleDecayField;
    for (const ExperimentRun &r : *recorded) {
        if (r.background) {
            // Rounded to whole minutes but at least 1, so a background of 0.3 minutes does not
            // become 0. The continue keeps background runs from setting the sample's minutes,
            // label, quantity or interval.
            e.backgroundMinutes = std::max(1, int(std::lround(r.minutes)));
            continue;
        }
        e.minutes = std::clamp(int(std::lround(r.minutes)), 1, 300);
        if (!r.quantity.isEmpty()) {
            // Split at the first slash: "thickness/mm" gives "thickness" and "mm", and "rate/1/s"
            // keeps "1/s" as its unit. Without a slash the unit is empty.
            e.quantity = r.quantity.section(u'/', 0, 0);
            e.unit = r.quantity.section(u'/', 1);
        }
        if (!r.label.isEmpty())
            e.label = r.label;
        // The interval is the gap between the first two polls, so polls at 0 s and 10 s give 10.
        // With fewer than two polls the setting stays as it was.
        if (r.polls.size() > 1)
            e.intervalSeconds = std::clamp(int(std::lround(r.polls[1].seconds - r.polls[0].seconds)), 1, 300);
    }
    QStringList values;
    // Each value is listed once, in the order it first appears: 4, 2, 4 gives "4; 2". They are
    // compared as texts of six significant digits, so values that differ only beyond these count
    // as one.
    for (const ExperimentRun &r : *recorded)
        if (!r.background && r.value && !values.contains(QString::number(*r.value)))
            values << QString::number(*r.value);
    e.values = values.join(QStringLiteral("; "));
    LabSession session(e);
    session.setRuns(*recorded);
    // Made absolute so that the path still leads to the record when the session is saved and
    // opened from another working folder.
    session.setRecordPath(QFileInfo(runsPath).absoluteFilePath());
    return session;
}
