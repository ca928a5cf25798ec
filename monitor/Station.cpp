/*
 * Runs one measuring station: each finished interval from the loop is judged against the learned
 * background, written to the monitoring file, and then queued in the outboxes for MQTT and
 * InfluxDB. open() has to succeed before begin() does anything; it restores the alarm, reads back
 * the rows an outbox lacks, and creates the loop last. The file is written before the outboxes, so
 * after an interruption it is the source from which both the alarm's learning and the outboxes are
 * completed. A failed write sets failed_, which drops later intervals and turns the loop's exit
 * code into a failure. The rest builds the JSON messages, the texts for people, and Home
 * Assistant's discovery configs, whose templates name the keys the interval JSON uses.
 */
#include "monitor/Station.h"

#include "base/Failure.h"
#include "cli/ExitCodes.h"
#include "monitor/InfluxWriter.h"
#include "record/Csv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace {

QJsonValue number(const std::optional<qint64> &value)
{
    // JSON numbers are doubles here, exact for whole numbers up to 2^53, far above the counts and
    // sequence numbers a station reaches.
    return value ? QJsonValue(double(*value)) : QJsonValue(QJsonValue::Null);
}

QJsonValue number(const std::optional<double> &value, int decimals)
{
    // An empty value becomes null here; insertKnown() tests before it calls, so that only the
    // alarm message, which keeps its keys, shows nulls.
    if (!value)
        return QJsonValue(QJsonValue::Null);
    // Rounded as the file writes it.
    return QJsonValue(QByteArray::number(*value, 'f', decimals).toDouble());
}

// A figure the interval has, or no key at all: a consumer that writes every
// key as a field (Node-RED's InfluxDB node) refuses a null.
template <typename... Decimals>
void insertKnown(QJsonObject &o, const char *key, const auto &value, Decimals... decimals)
{
    // Tests whether the optional holds a value, not whether it is zero: a count of 0 is still
    // inserted. With no decimals given, the integer overload of number() is chosen, with one the
    // rounding overload.
    if (value)
        o.insert(QLatin1String(key), number(value, decimals...));
}

QString utc(const QDateTime &time)
{
    // A local 14:00 at UTC+2 is written as 12:00:00.000Z, so messages from hosts in different time
    // zones compare directly.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

// The station's name is part of each file name, so that several stations can share a directory:
// station "lab" gets monitor-lab.csv, and its outboxes and id lie beside it under the same stem.
QString monitoringFilePath(const QString &directory, const QString &station)
{
    return QDir(directory.isEmpty() ? QStringLiteral(".") : directory)
        .filePath(QStringLiteral("monitor-%1.csv").arg(station));
}

QString outboxPath(const QString &directory, const QString &station)
{
    return QDir(directory.isEmpty() ? QStringLiteral(".") : directory)
        .filePath(QStringLiteral("monitor-%1.outbox").arg(station));
}

QString influxOutboxPath(const QString &directory, const QString &station)
{
    return QDir(directory.isEmpty() ? QStringLiteral(".") : directory)
        .filePath(QStringLiteral("monitor-%1.influx").arg(station));
}

QString influxRefusedPath(const QString &directory, const QString &station)
{
    return QDir(directory.isEmpty() ? QStringLiteral(".") : directory)
        .filePath(QStringLiteral("monitor-%1.influx-refused").arg(station));
}

QString instancePath(const QString &directory, const QString &station)
{
    return QDir(directory.isEmpty() ? QStringLiteral(".") : directory)
        .filePath(QStringLiteral("monitor-%1.id").arg(station));
}

// The interval's length goes along with the yearly figure because the two belong together: at 60 s
// a year has 525600 intervals, so one false alarm a year is about 1.9e-6 per interval.
AlarmSettings alarmSettings(const MonitorOptions &options)
{
    AlarmSettings settings;
    settings.intervalSeconds = options.intervalSeconds;
    settings.falseAlarmsPerYear = options.falseAlarmsPerYear;
    settings.fastRate = options.alarmFalseRate;
    settings.slowRate = options.alarmSlowFalseRate;
    settings.clearAfter = options.alarmClearIntervals;
    return settings;
}

// Opens and reads nothing: the files and the loop come with open(), where a failure can be
// reported. The alarm starts out with its settings only, until readFile() restores or replays what
// was learned.
Station::Station(const MonitorOptions &options, MonitorPlatform platform, qint64 intervalMs,
                 counter::CounterSetup counter)
    : options_(options), platform_(std::move(platform)), intervalMs_(intervalMs), counter_(counter),
      alarm_(alarmSettings(options))
{
}

Station::~Station() = default;

// On false, error says why and loop_ has not been created, so begin() and stop() then do nothing.
// The outboxes and the file must be open before readFile(), which compares their last sequence
// numbers.
bool Station::open(QString &error)
{
    // Without a broker neither the id nor the outbox is touched. The id comes first because
    // intervalJson() puts it into the rows queued further down.
    if (publishes() && (!loadInstance(error) || !outbox_.open(outboxPath(options_.directory, options_.station), error,
                                                             [this](const QString &text) { note(text); })))
        return false;
    if (writesInflux()
        && !influxOutbox_.open(influxOutboxPath(options_.directory, options_.station), error,
                               [this](const QString &text) { note(text); }))
        return false;
    if (!file_.open(monitoringFilePath(options_.directory, options_.station), error,
                    [this](const QString &text) { note(text); }))
        return false;
    // The second number is a bit mask: 3 means that both the alarm and the fault changed with this
    // row, so queue() adds a message for each beside the interval's.
    QList<std::pair<IntervalRow, int>> missing; // with 1: the alarm changed, 2: the fault changed
    QList<IntervalRow> influxMissing;
    std::optional<IntervalRow> last;
    if (!readFile(options_.relearn, missing, influxMissing, last, error))
        return false;
    // After the read, in which a relearning start replays no row, the alarm forgets what it had
    // learned. The note depends on the file's last row, since the alarm itself was not restored.
    if (options_.relearn) {
        alarm_.relearn();
        if (last && last->alarm)
            note(QStringLiteral("the alarm was on; --relearn clears it and learns the background anew"));
    }
    // With an empty file a default row stands in, and the messages carry null for its sequence
    // number and time. Both states are built after the replay, so that they give the alarm as it
    // is now and not as the last run left it.
    const IntervalRow lastRow = last.value_or(IntervalRow{});
    alarmState_ = alarmMessage(lastRow, alarm_.active());
    faultState_ = faultMessage(lastRow, alarm_.fault());
    for (const auto &[row, changes] : missing)
        if (!queue(row, changes & 1, changes & 2, error))
            return false;
    for (const IntervalRow &row : influxMissing)
        if (!queueInflux(row, error))
            return false;
    // What was learned, beside the file at once: the next start reads no more than its end.
    if (!file_.saveState(alarm_.state(), error))
        return false;
    // The highest number found in any of the three, so that no sequence number is given out twice:
    // with the file at 120 and the outbox at 121, the loop gets 121. An outbox that is not in use
    // counts as 0.
    const qint64 lastSeq = std::max({file_.lastSeq(), publishes() ? outbox_.lastSeq() : 0,
                                     writesInflux() ? influxOutbox_.lastSeq() : 0});
    loop_ = std::make_unique<IntervalLoop>(options_.port, intervalMs_, qint64(options_.handshakeTimeoutSeconds) * 1000,
                                           lastSeq, platform_, counter_);
    // Counting goes on from the last row's end and cumulative count only when that row has a count
    // to continue from and the last run was not ended with the "stopped" flag.
    if (last && last->cumulative && !last->flags.contains(QLatin1String("stopped")))
        loop_->resumeAfter(last->end, *last->cumulative);
    // The callbacks capture this, and the loop belongs to this object: the station must stay at
    // its address while the loop lives.
    loop_->OnInterval = [this](const IntervalRow &row) { interval(row); };
    // The factor is settled before the owner hears of the counting, so that a discovery() called
    // from OnCounting already includes the dose rate where the counter gives its sensitivity.
    loop_->OnCounting = [this] {
        doseFactorFromCounter();
        if (OnCounting)
            OnCounting();
    };
    // The loop knows nothing of a failed write and may end with a code of its own; failed_
    // overrides it, so that the process does not report success after losing a row.
    loop_->OnFinished = [this](int code) {
        if (OnFinished)
            OnFinished(failed_ ? exitcode::Failure : code);
    };
    loop_->OnNote = [this](const QString &note) {
        if (OnNote)
            OnNote(note);
    };
    return true;
}

// One pass over the file does three things: the alarm learns from the rows after its saved state,
// the rows each outbox lacks are collected for open() to queue, and the final row is left in last,
// which stays empty for a file without rows.
bool Station::readFile(bool relearn, QList<std::pair<IntervalRow, int>> &missing, QList<IntervalRow> &influxMissing,
                       std::optional<IntervalRow> &last, QString &error)
{
    // The rows the alarm has not seen: after the saved state; none when it
    // learns anew; all of them once, for a file without a state that fits.
    qint64 replayAfter = 0;
    // A relearning start sets the mark at the file's end, so no row reaches the alarm. Otherwise
    // the saved state is used only if restore() accepts it; if not, the mark stays at 0 and the
    // whole file is replayed.
    if (relearn)
        replayAfter = file_.lastSeq();
    else if (file_.saved() && alarm_.restore(file_.saved()->state))
        replayAfter = file_.saved()->seq;
    else if (file_.lastSeq() > 0)
        say(QStringLiteral("%1 has no state of the alarm beside it that fits (an older monitor's file): it is "
                            "read once in full to learn from it")
                 .arg(file_.path()));
    // Rows the file has and an outbox has not: the last run ended between
    // the two writes, or a damaged line of the outbox lost them. They go into
    // the outbox now, with the alarm's and the fault's changes. A new outbox
    // beside an older file starts with the next interval.
    const qint64 none = std::numeric_limits<qint64>::max();
    // An outbox that is off or has never been used gets the largest possible number, so that no
    // row compares as newer than it and the older file is not sent out in bulk.
    const qint64 queued = publishes() && outbox_.used() ? outbox_.lastSeq() : none;
    const qint64 influxQueued = writesInflux() && influxOutbox_.used() ? influxOutbox_.lastSeq() : none;
    // The read starts at the earliest row anyone needs. With the alarm's state at 100, the MQTT
    // outbox at 98 and the Influx outbox at 100 it starts at 99: rows 99 and 100 are queued for
    // MQTT, and the alarm learns only from 101 on.
    qint64 from = replayAfter + 1;
    // The test for none also keeps seq + 1 from overflowing.
    for (const qint64 seq : {queued, influxQueued})
        if (seq != none)
            from = std::min(from, seq + 1);
    // A damaged line can lie well before an outbox's last number, so the start moves back to the
    // first row that may have been lost there.
    for (const Outbox *outbox : {publishes() ? &outbox_ : nullptr, writesInflux() ? &influxOutbox_ : nullptr})
        if (outbox && outbox->firstSeqMayHaveLost())
            from = std::min(from, *outbox->firstSeqMayHaveLost());
    QElapsedTimer sinceSaid;
    sinceSaid.start();
    qint64 read = 0;
    return file_.readFrom(
        from,
        [&](const IntervalRow &row) {
            // Rows up to the saved state are already in what was learned; assessing them again
            // would count their pulses twice. Rows without a count are passed over, as judge()
            // does with live ones.
            if (row.seq > replayAfter && row.count)
                alarm_.assess(*row.count, row.seconds);
            // A change is found by comparing with the row read before. The first row is compared
            // with a default one, so an alarm already on in it counts as a change.
            const IntervalRow before = last.value_or(IntervalRow{});
            const int changes = (row.alarm != before.alarm ? 1 : 0) | (faultOf(row) != faultOf(before) ? 2 : 0);
            // Either the row is newer than the outbox's last, or its number falls where a damaged
            // line may have lost it. The latter can also pick a row that was in fact kept, so a
            // receiver may see the same seq twice.
            if (row.seq >= from && (row.seq > queued || (publishes() && outbox_.mayHaveLost(row.seq))))
                missing.append({row, changes});
            if (row.seq >= from && (row.seq > influxQueued || (writesInflux() && influxOutbox_.mayHaveLost(row.seq))))
                influxMissing.append(row);
            last = row;
            // The clock is looked at only every 4096 rows, and OnReading is called at most once a
            // second, which keeps the progress report from slowing a long read.
            if ((++read & 0xfff) == 0 && sinceSaid.elapsed() >= 1000) {
                sinceSaid.restart();
                if (OnReading)
                    OnReading(read);
            }
        },
        error, [this](const QString &text) { note(text); });
}

bool Station::loadInstance(QString &error)
{
    // Made once for the installation, from the system's random source, and
    // kept beside the monitoring file: it names the MQTT client and marks the
    // station's messages, so that two hosts given one station name neither
    // throw each other off the broker nor go unnoticed.
    const QString path = instancePath(options_.directory, options_.station);
    QFile file(path);
    // An id that cannot be read is no error: the reason is dropped and a new id is made below. The
    // same happens to a file whose content is not exactly 16 lower-case hex digits, such as one
    // cut short.
    if (QString none; openRegularFile(file, none)) {
        const QByteArray id = file.read(64).trimmed();
        static const QRegularExpression form(QStringLiteral("^[0-9a-f]{16}$"));
        if (form.match(QString::fromLatin1(id)).hasMatch()) {
            instance_ = QString::fromLatin1(id);
            return true;
        }
    }
    const quint64 random = QRandomGenerator::system()->generate64();
    // Padded with zeros to 16 digits, since the form checked above demands that length: 255
    // becomes 00000000000000ff. Without the padding a small number would be refused at the next
    // start and replaced.
    const QString id = QStringLiteral("%1").arg(random, 16, 16, QLatin1Char('0'));
    // Checked before the write, because QSaveFile resolves a link and would replace the file it
    // points to.
    if (QFileInfo(path).isSymLink()) {
        error = QStringLiteral("the station's instance id %1 is a symbolic link: it is not followed").arg(path);
        return false;
    }
    // The id goes to a temporary file that commit() renames into place, so an interrupted write
    // leaves no half id behind. instance_ is set only after that, so a station never uses an id
    // that was not kept.
    QSaveFile save(path);
    if (!save.open(QIODevice::WriteOnly) || save.write(id.toLatin1() + '\n') < 0 || !save.commit()) {
        error = QStringLiteral("cannot write the station's instance id %1: %2").arg(path, save.errorString());
        return false;
    }
    instance_ = id;
    return true;
}

void Station::doseFactorFromCounter()
{
    // A factor given wins; a counter that says its tube's sensitivity (cpm
    // per µSv/h) gives one where none was given.
    if (options_.usvPerCpm && !usvFromCounter_)
        return;
    const std::optional<double> sensitivity = loop_->tubeSensitivity();
    if (!sensitivity)
        return;
    // Runs each time the loop reports that it is counting, so the message is given only when the
    // factor is new or another sensitivity has replaced it. The exact comparison works because the
    // same division gives the same double. A sensitivity of 154 cpm per µSv/h gives 0.00649351.
    const bool known = usvFromCounter_ && options_.usvPerCpm == 1.0 / *sensitivity;
    options_.usvPerCpm = 1.0 / *sensitivity;
    usvFromCounter_ = true;
    if (!known && OnNote)
        OnNote(QStringLiteral("the dose rate is worked out with %1 µSv/h per cpm: the counter's tube sensitivity, "
                              "%2 cpm per µSv/h")
                   .arg(*options_.usvPerCpm, 0, 'g', 6)
                   .arg(*sensitivity, 0, 'f', 3));
}

// For troubles with the files and for notices that belong with the errors; say() is for news of
// the measurement and goes to the owner's OnNote, if one is set.
void Station::note(const QString &text)
{
    platform_.errors.report(text);
}

void Station::say(const QString &text)
{
    if (OnNote)
        OnNote(text);
}

void Station::begin()
{
    if (loop_)
        loop_->begin();
}

void Station::stop()
{
    if (loop_)
        loop_->stop();
}

// For station "lab" and leaf "alarm" this is geiger/lab/alarm. discovery() builds its state topics
// through it too, so both sides change together.
QString Station::topic(const char *leaf) const
{
    return QStringLiteral("geiger/%1/%2").arg(options_.station, QLatin1String(leaf));
}

// The keys are an interface: discovery() names several of them in its templates, and renaming one
// here without the other leaves that sensor unknown.
QByteArray Station::intervalJson(const IntervalRow &row) const
{
    // Flat: strings, numbers and booleans only, no nulls and no arrays, so
    // that a consumer taking each key as a field (Node-RED's InfluxDB node,
    // Telegraf's json parser) takes it as it is. A figure the interval does
    // not have (no count after a lost link, no threshold while learning) is
    // left out.
    QJsonObject o;
    o.insert(QLatin1String("station"), options_.station);
    o.insert(QLatin1String("seq"), double(row.seq));
    o.insert(QLatin1String("start"), utc(row.start));
    o.insert(QLatin1String("end"), utc(row.end));
    o.insert(QLatin1String("seconds"), QByteArray::number(row.seconds, 'f', 3).toDouble());
    insertKnown(o, "count", row.count);
    insertKnown(o, "cumulative", row.cumulative);
    insertKnown(o, "rate_ipm", row.rateIpm(), 4);
    insertKnown(o, "rate_sigma_ipm", row.rateSigmaIpm(), 4);
    o.insert(QLatin1String("alarm"), row.alarm);
    insertKnown(o, "threshold", row.threshold);
    insertKnown(o, "background_ipm", row.backgroundIpm, 4);
    // The flags as one string, separated by ";": "gap", "restarted;counter reset".
    o.insert(QLatin1String("flags"), row.flags.join(QLatin1Char(';')));
    // The same for consumers without templates: the end in epoch
    // milliseconds (Node-RED's node told its precision is ms, Telegraf's
    // json_time_format unix_ms), the rate as "cpm", the flags once more
    // under the name they had when "flags" was a list.
    o.insert(QLatin1String("time"), double(row.end.toMSecsSinceEpoch()));
    o.insert(QLatin1String("start_ms"), double(row.start.toMSecsSinceEpoch()));
    insertKnown(o, "cpm", row.rateIpm(), 4);
    o.insert(QLatin1String("flags_text"), row.flags.join(QLatin1Char(';')));
    // The counter's fault, "" while it is healthy.
    o.insert(QLatin1String("fault"), QLatin1String(faultName(faultOf(row))));
    // Present under the same condition under which discovery() announces the dose rate sensor, and
    // left out as well when the interval has no rate.
    if (options_.usvPerCpm)
        insertKnown(o, "usv_h", row.usvH, 5);
    insertKnown(o, "slow_sum", row.slowSum, 3);
    if (!instance_.isEmpty())
        o.insert(QLatin1String("instance"), instance_);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Completes the row with the verdict and tells the caller what changed. It has to run exactly once
// per live interval, since assess() also teaches the alarm; an interval without a count teaches it
// nothing and changes neither alarm nor fault.
void Station::judge(IntervalRow &row, bool &alarmChanged, bool &faultChanged, bool &heldNow)
{
    alarmChanged = faultChanged = heldNow = false;
    if (row.count) {
        const Alarm::Verdict verdict = alarm_.assess(*row.count, row.seconds);
        row.threshold = verdict.threshold;
        row.backgroundIpm = verdict.backgroundIpm;
        row.slowSum = verdict.slowSum;
        alarmChanged = verdict.changed;
        faultChanged = verdict.faultChanged;
        heldNow = verdict.heldNow;
        // Said once, with the interval at which the background becomes held. The delays go in as
        // the last argument because their text contains percent signs of its own, which a later
        // arg() would search for places.
        if (verdict.heldNow)
            say(QStringLiteral("the background is held from now on: %1 ipm, learned from %2 pulses over %3 h; expected "
                                "delay to the alarm: %4")
                     .arg(*alarm_.backgroundIpm(), 0, 'f', 2)
                     .arg(alarm_.backgroundPulses())
                     .arg(alarm_.backgroundMinutes() / 60, 0, 'f', 1)
                     .arg(delaysText()));
    }
    // The fault stays on the rows without a count too: it is the counter's state.
    if (const Fault fault = alarm_.fault(); fault != Fault::None)
        row.flags << QStringLiteral("fault") << QLatin1String(faultName(fault));
    // Set for rows without a count too: a lost link does not switch the alarm off. readFile()
    // relies on this column to find the changes again.
    row.alarm = alarm_.active();
    if (faultChanged)
        say(alarm_.fault() != Fault::None ? QStringLiteral("counter fault: %1").arg(faultText(alarm_.fault(), row))
                                           : QStringLiteral("the counter's fault is over: it counts as its "
                                                            "background says again"));
}

// Takes the row by value because the verdict and the dose rate are filled in before it is stored.
// What is written, queued and handed to OnInterval is this one completed row.
void Station::interval(IntervalRow row)
{
    // After a failed write nothing more is recorded, so the file and the outboxes do not go on
    // past a row that was lost.
    if (failed_)
        return;
    bool changed = false;
    bool faultChanged = false;
    bool heldNow = false;
    judge(row, changed, faultChanged, heldNow);
    // Worked out before the row is appended, so that the file and the messages carry the same
    // figure: 30 ipm at 0.0065 µSv/h per cpm gives 0.195. Without a rate or a factor it stays
    // empty.
    if (const auto rate = row.rateIpm(); rate && options_.usvPerCpm)
        row.usvH = *rate * *options_.usvPerCpm;
    // The retained state says the held background and its delays from now on.
    if (changed || heldNow)
        alarmState_ = alarmMessage(row, row.alarm);
    if (faultChanged)
        faultState_ = faultMessage(row, alarm_.fault());
    QString error;
    // The order matters for a restart. If the run ends after append(), the row lies past the saved
    // state and is replayed to the alarm; if it ends after saveState(), the row is missing only
    // from the outboxes, and readFile() collects it.
    if (!file_.append(row, error) || !file_.saveState(alarm_.state(), error))
        return fail(error);
    if (!queue(row, changed, faultChanged, error) || !queueInflux(row, error))
        return fail(error);
    // Reached only when the row is in the file and in each outbox in use, so the owner never hears
    // of an interval that was not kept.
    if (OnInterval)
        OnInterval(row, intervalJson(row));
}

// Appends one to three messages, all under the row's sequence number. Used for live intervals and
// at the start for the missing ones; the change flags come from judge() in the first case and from
// comparing rows in the second.
bool Station::queue(const IntervalRow &row, bool alarmChanged, bool faultChanged, QString &error)
{
    if (!publishes())
        return true; // no broker, no outbox
    if (!outbox_.append(topic("interval"), intervalJson(row), false, error, row.seq))
        return false;
    if (alarmChanged && !outbox_.append(topic("alarm"), alarmMessage(row, row.alarm), true, error, row.seq))
        return false;
    return !faultChanged || bool(outbox_.append(topic("fault"), faultMessage(row, faultOf(row)), true, error, row.seq));
}

// Success when InfluxDB is not used, so callers need not ask. Only the interval itself is queued
// here: the changes of alarm and fault have no line of their own.
bool Station::queueInflux(const IntervalRow &row, QString &error)
{
    return !writesInflux()
           || bool(influxOutbox_.append(QStringLiteral("influx"), influxLine(options_.station, row), false, error,
                                        row.seq));
}

// The interval's figures come from the row, the rates, the learned pulses and the delays from the
// alarm as it stands at the call. Unlike the interval's JSON it keeps a key without a value as
// null.
QByteArray Station::alarmMessage(const IntervalRow &row, bool on) const
{
    // The state with the interval that set it (none before the first), and
    // what the tests are: the false alarms a year, each test's rate per
    // interval, the background and the delays expected at it.
    QJsonObject o;
    o.insert(QLatin1String("station"), options_.station);
    o.insert(QLatin1String("state"), on ? QLatin1String("on") : QLatin1String("off"));
    o.insert(QLatin1String("seq"), row.seq > 0 ? QJsonValue(double(row.seq)) : QJsonValue(QJsonValue::Null));
    o.insert(QLatin1String("time"), row.end.isValid() ? QJsonValue(utc(row.end)) : QJsonValue(QJsonValue::Null));
    o.insert(QLatin1String("count"), number(row.count));
    o.insert(QLatin1String("threshold"), number(row.threshold));
    o.insert(QLatin1String("background_ipm"), number(row.backgroundIpm, 4));
    o.insert(QLatin1String("false_alarms_per_year"), alarm_.settings().falseAlarmsPerYear);
    o.insert(QLatin1String("false_rate"), alarm_.falseRate());
    o.insert(QLatin1String("slow_false_rate"), alarm_.slowFalseRate());
    o.insert(QLatin1String("slow_rise"), Alarm::DesignRise);
    o.insert(QLatin1String("background_pulses"), double(alarm_.backgroundPulses()));
    o.insert(QLatin1String("background_held"), alarm_.held());
    // The expected delay to the alarm, in seconds, of a step to 1.1, 1.25, 1.5 and 2 times the background.
    QJsonObject delays;
    // The keys are rise_10, rise_25, rise_50 and rise_100; the rounding is needed because (1.1 -
    // 1) * 100 is not exactly 10 in binary. An expected 12 intervals of 60 s become 720. A rise
    // without an estimate has no key, and with none at all delay_s is left out.
    for (const double rise : Alarm::StatedRises)
        if (const auto intervals = alarm_.expectedDelay(rise))
            delays.insert(QStringLiteral("rise_%1").arg(qRound((rise - 1) * 100)),
                          std::round(*intervals * options_.intervalSeconds));
    if (!delays.isEmpty())
        o.insert(QLatin1String("delay_s"), delays);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The fault is given apart from the row, because at the start it is the restored alarm's while the
// row may be an empty default. When the fault is over the same keys are sent, with state "off" and
// an empty text.
QByteArray Station::faultMessage(const IntervalRow &row, Fault fault) const
{
    QJsonObject o;
    o.insert(QLatin1String("station"), options_.station);
    o.insert(QLatin1String("state"), fault != Fault::None ? QLatin1String("on") : QLatin1String("off"));
    o.insert(QLatin1String("fault"), QLatin1String(faultName(fault)));
    o.insert(QLatin1String("text"), fault != Fault::None ? faultText(fault, row) : QString());
    o.insert(QLatin1String("seq"), row.seq > 0 ? QJsonValue(double(row.seq)) : QJsonValue(QJsonValue::Null));
    o.insert(QLatin1String("time"), row.end.isValid() ? QJsonValue(utc(row.end)) : QJsonValue(QJsonValue::Null));
    o.insert(QLatin1String("false_faults_per_year"), alarm_.settings().falseAlarmsPerYear);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The silent minutes and the pulses expected in them come from the counter's health, the count and
// the rate from the row. A missing figure is shown as 0, so the text can be built for a row
// without a count.
QString Station::faultText(Fault fault, const IntervalRow &row) const
{
    const CounterHealth &health = alarm_.health();
    switch (fault) {
    case Fault::NoPulses:
        return QStringLiteral("no pulses for %1 min where the background gives %2: a dead tube, a loose cable, or a "
                              "counter whose count is stuck; the intervals are neither judged nor learned until it "
                              "counts again")
            .arg(health.silentMinutes(), 0, 'f', 1)
            .arg(health.silentExpected(), 0, 'f', 0);
    case Fault::Stuck:
        return QStringLiteral("the counter gives the same count, %1, again and again, with far less scatter than "
                              "Poisson counts have: a counter stuck on a count; the intervals are neither judged nor "
                              "learned until it scatters again")
            .arg(row.count.value_or(0));
    case Fault::RateLow:
        return QStringLiteral("the rate, %1 ipm, is far below the background's %2 ipm: a failing tube or its high "
                              "voltage; the intervals are neither judged nor learned until it is back")
            .arg(row.rateIpm().value_or(0), 0, 'f', 1)
            .arg(alarm_.backgroundIpm().value_or(0), 0, 'f', 1);
    case Fault::None:
        break;
    }
    return {};
}

namespace {

// A number of seconds as a short time.
QString shortTime(double seconds)
{
    // The unit changes where the number would get unwieldy: 119 s stays "119 s", 150 s is "2.5
    // min", 1800 s "30 min", 7200 s "2.0 h" and two days "2.0 d". Minutes lose their decimal from
    // ten on.
    if (seconds < 120)
        return QStringLiteral("%1 s").arg(qRound(seconds));
    if (seconds < 7200)
        return QStringLiteral("%1 min").arg(seconds / 60, 0, 'f', seconds < 600 ? 1 : 0);
    if (seconds < 2 * 86400)
        return QStringLiteral("%1 h").arg(seconds / 3600, 0, 'f', 1);
    return QStringLiteral("%1 d").arg(seconds / 86400, 0, 'f', 1);
}

} // namespace

// Gives a list such as "+25 % 35 min, 2x 5.0 min", and an empty string while the alarm has no
// estimate, which summary() uses as its test. Both parts go into one arg() call, so the percent
// sign in the first is not searched again.
QString Station::delaysText() const
{
    QStringList parts;
    for (const double rise : Alarm::StatedRises)
        if (const auto intervals = alarm_.expectedDelay(rise))
            parts << QStringLiteral("%1 %2")
                         .arg(rise == 2 ? QStringLiteral("2x") : QStringLiteral("+%1 %").arg(qRound((rise - 1) * 100)),
                              shortTime(*intervals * options_.intervalSeconds));
    return parts.join(QLatin1String(", "));
}

QStringList Station::summary() const
{
    QStringList lines;
    // The place %1 stands twice in the text and one arg() fills both: the yearly limit holds for
    // false alarms and for counter faults alike.
    lines << QStringLiteral("alarm: at most %1 false alarm(s) a station-year at %2 s intervals (per interval: "
                            "one-interval test %3, CUSUM for a rise of 25 % %4, limit %5); counter faults at most "
                            "%1 a year")
                 .arg(alarm_.settings().falseAlarmsPerYear)
                 .arg(options_.intervalSeconds)
                 .arg(alarm_.falseRate(), 0, 'g', 2)
                 .arg(alarm_.slowFalseRate(), 0, 'g', 2)
                 .arg(alarm_.slowLimit(), 0, 'f', 2);
    const double heldHours = Alarm::HeldAfterMinutes / 60;
    // A held background has a value, so it is read without a test here. While it is still being
    // learned, the line shows the progress towards both conditions, pulses and hours, instead.
    if (alarm_.held())
        lines << QStringLiteral("background %1 ipm, held (learned from %2 pulses over %3 h; --relearn learns it anew)")
                     .arg(*alarm_.backgroundIpm(), 0, 'f', 2)
                     .arg(alarm_.backgroundPulses())
                     .arg(alarm_.backgroundMinutes() / 60, 0, 'f', 1);
    else
        lines << QStringLiteral("background being learned: %1 of %2 pulses, %3 of %4 h; it is held from then on, "
                                "and the tests judge against what is learned so far from %5 intervals and %6 pulses on")
                     .arg(alarm_.backgroundPulses())
                     .arg(Alarm::HeldAfterPulses)
                     .arg(alarm_.backgroundMinutes() / 60, 0, 'f', 1)
                     .arg(heldHours, 0, 'f', 0)
                     .arg(Alarm::LearnIntervals)
                     .arg(Alarm::LearnPulses);
    // A delay can be stated only against a known background, so a text that is not empty also
    // means that the value read below is there.
    if (const QString delays = delaysText(); !delays.isEmpty())
        lines << QStringLiteral("expected delay to the alarm at %1 ipm: %2")
                     .arg(*alarm_.backgroundIpm(), 0, 'f', 2)
                     .arg(delays);
    if (alarm_.active())
        lines << QStringLiteral("the alarm is on");
    if (alarm_.fault() != Fault::None)
        lines << QStringLiteral("counter fault: %1").arg(QLatin1String(faultName(alarm_.fault())));
    return lines;
}

// One line with the most urgent part first, for example "ALARM; background 21.3 ipm held; +25 %
// found in ~35 min". A fault and the alarm can both appear.
QString Station::statusText() const
{
    QStringList parts;
    if (alarm_.fault() != Fault::None)
        parts << QStringLiteral("COUNTER FAULT: %1").arg(QLatin1String(faultName(alarm_.fault())));
    if (alarm_.active())
        parts << QStringLiteral("ALARM");
    if (const auto background = alarm_.backgroundIpm())
        parts << QStringLiteral("background %1 ipm %2")
                     .arg(*background, 0, 'f', 1)
                     .arg(alarm_.held() ? QStringLiteral("held") : QStringLiteral("learning"));
    else
        parts << QStringLiteral("learning the background");
    if (const auto delay = alarm_.expectedDelay(Alarm::DesignRise))
        parts << QStringLiteral("+25 % found in ~%1").arg(shortTime(*delay * options_.intervalSeconds));
    return parts.join(QLatin1String("; "));
}

// failed_ is set before the loop is stopped, because OnFinished reads it to choose the exit code
// and interval() to turn away further rows. Called only from interval(), which the loop itself
// calls, so loop_ exists.
void Station::fail(const QString &error)
{
    failed_ = true;
    platform_.errors.report(error);
    loop_->stop();
}

Fault faultOf(const IntervalRow &row)
{
    // The fault stands in the flags as two entries in a row, the word "fault" and then its name,
    // as judge() appends them. value() gives an empty string when nothing follows, where at()
    // would run past the end of the list.
    const qsizetype at = row.flags.indexOf(QLatin1String("fault"));
    return at >= 0 ? faultNamed(row.flags.value(at + 1)) : Fault::None;
}

QString homeAssistantId(const QString &station)
{
    // Home Assistant takes only [a-zA-Z0-9_-] in a discovery topic's node and
    // object ids and ignores a config under any other: a station's "." (and
    // anything else) becomes "_" there; the geiger/STATION topics keep the name.
    QString id = QStringLiteral("geiger_%1").arg(station);
    // Replaced character by character, so the length stays the same: station "lab.2" gives
    // geiger_lab_2.
    for (QChar &c : id)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
              || c == u'-'))
            c = u'_';
    return id;
}

namespace {

// The station as Home Assistant's device, with the counter's identification as its model.
QJsonObject discoveryDevice(const QString &id, const QString &station, const QByteArray &identification)
{
    QJsonObject device;
    device.insert(QLatin1String("identifiers"), QJsonArray{id});
    device.insert(QLatin1String("name"), QStringLiteral("Geiger counter %1").arg(station));
    device.insert(QLatin1String("manufacturer"), QStringLiteral("Orvelt"));
    if (!identification.isEmpty())
        device.insert(QLatin1String("model"), QString::fromLatin1(identification));
    return device;
}

} // namespace

// Returns pairs of config topic and payload and sends nothing itself. The result depends on the
// moment: the model needs a loop that has identified its counter, and the dose rate needs a
// factor, which may come from the counter only once it is counting.
QList<std::pair<QString, QByteArray>> Station::discovery() const
{
    const QString id = homeAssistantId(options_.station);
    const QJsonObject device = discoveryDevice(id, options_.station, loop_ ? loop_->identification() : QByteArray());
    QJsonObject origin{{QLatin1String("name"), QLatin1String("geiger-measure")}};
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty())
        origin.insert(QLatin1String("sw_version"), version);
    QJsonArray availability{QJsonObject{{QLatin1String("topic"), topic("status")},
                                        {QLatin1String("payload_available"), QLatin1String("online")},
                                        {QLatin1String("payload_not_available"), QLatin1String("offline")}}};
    // A value older than three intervals is shown as unavailable.
    const int expire = int(3 * options_.intervalSeconds);
    // The parts each entity shares. The same id and device in all of them make Home Assistant
    // group the entities under one device, and the availability topic greys them out together when
    // the station is offline.
    const auto common = [&](QJsonObject &o, const char *domain, const char *what, const char *name) {
        o.insert(QLatin1String("name"), QString::fromUtf8(name));
        o.insert(QLatin1String("unique_id"), QStringLiteral("%1_%2").arg(id, QLatin1String(what)));
        o.insert(QLatin1String("default_entity_id"),
                 QStringLiteral("%1.%2_%3").arg(QLatin1String(domain), id, QLatin1String(what)));
        o.insert(QLatin1String("availability"), availability);
        o.insert(QLatin1String("device"), device);
        o.insert(QLatin1String("origin"), origin);
    };
    // The argument value is a key of the interval's JSON, while what names the entity: "rate"
    // reads rate_ipm. A null unit leaves the unit out, as for plain counts.
    const auto sensor = [&](const char *what, const char *name, const char *value, const char *unit,
                            const char *stateClass = "measurement") {
        QJsonObject o;
        common(o, "sensor", what, name);
        o.insert(QLatin1String("state_topic"), topic("state"));
        // get(): a figure the interval does not have renders as "None", which
        // Home Assistant shows as unknown, as it did a null.
        o.insert(QLatin1String("value_template"),
                 QStringLiteral("{{ value_json.get('%1') }}").arg(QLatin1String(value)));
        if (unit)
            o.insert(QLatin1String("unit_of_measurement"), QString::fromUtf8(unit));
        o.insert(QLatin1String("state_class"), QLatin1String(stateClass));
        o.insert(QLatin1String("icon"), QLatin1String("mdi:radioactive"));
        // In seconds, three intervals: at 60 s a sensor goes unavailable after 180 s without a new
        // value, so one or two late intervals do not make it flicker.
        o.insert(QLatin1String("expire_after"), expire);
        return o;
    };
    // For station "lab" the rate's config goes to homeassistant/sensor/geiger_lab/rate/config. The
    // last part before "config" must differ between the entities of a component, or one would
    // replace the other.
    const auto config = [&](const char *component, const char *what, const QJsonObject &o) {
        return std::pair{QStringLiteral("homeassistant/%1/%2/%3/config")
                             .arg(QLatin1String(component), id, QLatin1String(what)),
                         QJsonDocument(o).toJson(QJsonDocument::Compact)};
    };
    QJsonObject rate = sensor("rate", "Count rate", "rate_ipm", "CPM");
    // The alarm's background and threshold beside the rate, as its attributes.
    rate.insert(QLatin1String("json_attributes_topic"), topic("state"));
    // get() is used for the two figures that may be missing; alarm is read directly because
    // intervalJson() puts it into each message.
    rate.insert(QLatin1String("json_attributes_template"),
                QLatin1String("{{ {'background_ipm': value_json.get('background_ipm'), 'threshold': "
                              "value_json.get('threshold'), 'alarm': value_json.alarm} | tojson }}"));
    QList<std::pair<QString, QByteArray>> configs{
        config("sensor", "rate", rate),
        config("sensor", "rate_sigma", sensor("rate_sigma", "Count rate σ", "rate_sigma_ipm", "CPM")),
        config("sensor", "count", sensor("count", "Counts in the interval", "count", nullptr)),
        // The counter's count since it was started: it goes back at a restart,
        // which a total_increasing sensor takes as a new cycle.
        config("sensor", "cumulative",
               sensor("cumulative", "Counts since the start", "cumulative", nullptr, "total_increasing")),
    };
    // Without a factor no interval has the usv_h key, and the sensor would stay unknown for good.
    if (options_.usvPerCpm)
        configs.append(config("sensor", "dose_rate", sensor("dose_rate", "Dose rate", "usv_h", "µSv/h")));
    // The alarm, and the counter's health as a problem of its own (a dead,
    // stuck or failing counter), each from its topic's {"state": "on"|"off"}.
    const auto problem = [&](const char *what, const char *name) {
        // One word serves as the entity's name part and as the topic's leaf, so "alarm" and
        // "fault" have to be the leaves queue() writes to. The message's other keys become the
        // entity's attributes, and there is no expiry, because these topics get a message only at
        // a change.
        QJsonObject o;
        common(o, "binary_sensor", what, name);
        o.insert(QLatin1String("state_topic"), topic(what));
        o.insert(QLatin1String("value_template"), QLatin1String("{{ value_json.state }}"));
        o.insert(QLatin1String("payload_on"), QLatin1String("on"));
        o.insert(QLatin1String("payload_off"), QLatin1String("off"));
        o.insert(QLatin1String("device_class"), QLatin1String("problem"));
        o.insert(QLatin1String("json_attributes_topic"), topic(what));
        return o;
    };
    configs.append(config("binary_sensor", "alarm", problem("alarm", "Alarm")));
    QJsonObject fault = problem("fault", "Counter fault");
    // Marked as diagnostic so that Home Assistant lists it apart from the measurements: it tells
    // of the counter's condition, not of the radiation.
    fault.insert(QLatin1String("entity_category"), QLatin1String("diagnostic"));
    configs.append(config("binary_sensor", "fault", fault));
    return configs;
}
