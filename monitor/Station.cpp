#include "monitor/Station.h"

#include "base/Failure.h"
#include "cli/ExitCodes.h"
#include "monitor/InfluxWriter.h"
#include "record/Csv.h"

#include <QCoreApplication>
#include <QDir>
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
    return value ? QJsonValue(double(*value)) : QJsonValue(QJsonValue::Null);
}

QJsonValue number(const std::optional<double> &value, int decimals)
{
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
    if (value)
        o.insert(QLatin1String(key), number(value, decimals...));
}

QString utc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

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

Station::Station(const MonitorOptions &options, MonitorPlatform platform, qint64 intervalMs,
                 counter::CounterSetup counter)
    : options_(options), platform_(std::move(platform)), intervalMs_(intervalMs), counter_(counter),
      alarm_(options.alarmFalseRate, options.alarmSlowFalseRate, options.alarmClearIntervals)
{
}

Station::~Station() = default;

bool Station::open(QString &error)
{
    if (publishes() && (!loadInstance(error) || !outbox_.open(outboxPath(options_.directory, options_.station), error,
                                                             [this](const QString &text) { note(text); })))
        return false;
    // Rows the file has and the outbox has not: the last run ended between
    // the two writes, or a damaged line of the outbox lost them. They go into
    // the outbox now, with the alarm's change.
    const qint64 queued =
        publishes() && outbox_.used() ? outbox_.lastSeq() : std::numeric_limits<qint64>::max();
    if (writesInflux()
        && !influxOutbox_.open(influxOutboxPath(options_.directory, options_.station), error,
                               [this](const QString &text) { note(text); }))
        return false;
    // The same for the store's lines; a new outbox there starts with the next interval.
    const qint64 influxQueued =
        writesInflux() && influxOutbox_.used() ? influxOutbox_.lastSeq() : std::numeric_limits<qint64>::max();
    QList<IntervalRow> influxMissing;
    QList<std::pair<IntervalRow, bool>> missing;
    bool alarm = false;
    std::optional<IntervalRow> last;
    if (!file_.open(
            monitoringFilePath(options_.directory, options_.station),
            [&](const IntervalRow &row) {
                if (row.count)
                    alarm_.assess(*row.count, row.seconds);
                if (row.seq > queued || (publishes() && outbox_.mayHaveLost(row.seq)))
                    missing.append({row, row.alarm != alarm});
                if (row.seq > influxQueued || (writesInflux() && influxOutbox_.mayHaveLost(row.seq)))
                    influxMissing.append(row);
                alarm = row.alarm;
                last = row;
            },
            error, [this](const QString &text) { note(text); }))
        return false;
    if (options_.relearn) {
        alarm_.relearn();
        if (alarm)
            note(QStringLiteral("the alarm was on; --relearn clears it and learns the background anew"));
    }
    alarmState_ = alarmMessage(last.value_or(IntervalRow{}), alarm_.active());
    for (const auto &[row, changed] : missing)
        if (!queue(row, changed, error))
            return false;
    for (const IntervalRow &row : influxMissing)
        if (!queueInflux(row, error))
            return false;
    const qint64 lastSeq = std::max({file_.lastSeq(), publishes() ? outbox_.lastSeq() : 0,
                                     writesInflux() ? influxOutbox_.lastSeq() : 0});
    loop_ = std::make_unique<IntervalLoop>(options_.port, intervalMs_, qint64(options_.handshakeTimeoutSeconds) * 1000,
                                           lastSeq, platform_, counter_);
    if (last && last->cumulative && !last->flags.contains(QLatin1String("stopped")))
        loop_->resumeAfter(last->end, *last->cumulative);
    loop_->OnInterval = [this](const IntervalRow &row) { interval(row); };
    loop_->OnCounting = [this] {
        doseFactorFromCounter();
        if (OnCounting)
            OnCounting();
    };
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

bool Station::loadInstance(QString &error)
{
    // Made once for the installation, from the system's random source, and
    // kept beside the monitoring file: it names the MQTT client and marks the
    // station's messages, so that two hosts given one station name neither
    // throw each other off the broker nor go unnoticed.
    const QString path = instancePath(options_.directory, options_.station);
    QFile file(path);
    if (QString none; openRegularFile(file, none)) {
        const QByteArray id = file.read(64).trimmed();
        static const QRegularExpression form(QStringLiteral("^[0-9a-f]{16}$"));
        if (form.match(QString::fromLatin1(id)).hasMatch()) {
            instance_ = QString::fromLatin1(id);
            return true;
        }
    }
    const quint64 random = QRandomGenerator::system()->generate64();
    const QString id = QStringLiteral("%1").arg(random, 16, 16, QLatin1Char('0'));
    if (QFileInfo(path).isSymLink()) {
        error = QStringLiteral("the station's instance id %1 is a symbolic link: it is not followed").arg(path);
        return false;
    }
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
    const bool known = usvFromCounter_ && options_.usvPerCpm == 1.0 / *sensitivity;
    options_.usvPerCpm = 1.0 / *sensitivity;
    usvFromCounter_ = true;
    if (!known && OnNote)
        OnNote(QStringLiteral("the dose rate is worked out with %1 µSv/h per cpm: the counter's tube sensitivity, "
                              "%2 cpm per µSv/h")
                   .arg(*options_.usvPerCpm, 0, 'g', 6)
                   .arg(*sensitivity, 0, 'f', 3));
}

void Station::note(const QString &text)
{
    platform_.errors.report(text);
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

QString Station::topic(const char *leaf) const
{
    return QStringLiteral("geiger/%1/%2").arg(options_.station, QLatin1String(leaf));
}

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
    if (options_.usvPerCpm)
        insertKnown(o, "usv_h", row.usvH, 5);
    insertKnown(o, "slow_sum", row.slowSum, 3);
    if (!instance_.isEmpty())
        o.insert(QLatin1String("instance"), instance_);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void Station::interval(IntervalRow row)
{
    if (failed_)
        return;
    bool changed = false;
    if (row.count) {
        const Alarm::Verdict verdict = alarm_.assess(*row.count, row.seconds);
        row.threshold = verdict.threshold;
        row.backgroundIpm = verdict.backgroundIpm;
        row.slowSum = verdict.slowSum;
        changed = verdict.changed;
    }
    row.alarm = alarm_.active();
    if (const auto rate = row.rateIpm(); rate && options_.usvPerCpm)
        row.usvH = *rate * *options_.usvPerCpm;
    if (changed)
        alarmState_ = alarmMessage(row, row.alarm);
    QString error;
    if (!file_.append(row, error))
        return fail(error);
    if (!queue(row, changed, error) || !queueInflux(row, error))
        return fail(error);
    if (OnInterval)
        OnInterval(row, intervalJson(row));
}

bool Station::queue(const IntervalRow &row, bool alarmChanged, QString &error)
{
    if (!publishes())
        return true; // no broker, no outbox
    if (!outbox_.append(topic("interval"), intervalJson(row), false, error, row.seq))
        return false;
    if (!alarmChanged)
        return true;
    return bool(outbox_.append(topic("alarm"), alarmMessage(row, row.alarm), true, error, row.seq));
}

bool Station::queueInflux(const IntervalRow &row, QString &error)
{
    return !writesInflux()
           || bool(influxOutbox_.append(QStringLiteral("influx"), influxLine(options_.station, row), false, error,
                                        row.seq));
}

QByteArray Station::alarmMessage(const IntervalRow &row, bool on) const
{
    // The state with the interval that set it (none before the first), and
    // what the tests are: their false-alarm rates per interval.
    QJsonObject o;
    o.insert(QLatin1String("station"), options_.station);
    o.insert(QLatin1String("state"), on ? QLatin1String("on") : QLatin1String("off"));
    o.insert(QLatin1String("seq"), row.seq > 0 ? QJsonValue(double(row.seq)) : QJsonValue(QJsonValue::Null));
    o.insert(QLatin1String("time"), row.end.isValid() ? QJsonValue(utc(row.end)) : QJsonValue(QJsonValue::Null));
    o.insert(QLatin1String("count"), number(row.count));
    o.insert(QLatin1String("threshold"), number(row.threshold));
    o.insert(QLatin1String("background_ipm"), number(row.backgroundIpm, 4));
    o.insert(QLatin1String("false_rate"), alarm_.falseRate());
    o.insert(QLatin1String("slow_false_rate"), alarm_.slowFalseRate());
    o.insert(QLatin1String("slow_rise"), Alarm::DesignRise);
    o.insert(QLatin1String("background_pulses"), double(alarm_.backgroundPulses()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void Station::fail(const QString &error)
{
    failed_ = true;
    platform_.errors.report(error);
    loop_->stop();
}

QString homeAssistantId(const QString &station)
{
    // Home Assistant takes only [a-zA-Z0-9_-] in a discovery topic's node and
    // object ids and ignores a config under any other: a station's "." (and
    // anything else) becomes "_" there; the geiger/STATION topics keep the name.
    QString id = QStringLiteral("geiger_%1").arg(station);
    for (QChar &c : id)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
              || c == u'-'))
            c = u'_';
    return id;
}

QList<std::pair<QString, QByteArray>> Station::discovery() const
{
    const QString id = homeAssistantId(options_.station);
    QJsonObject device;
    device.insert(QLatin1String("identifiers"), QJsonArray{id});
    device.insert(QLatin1String("name"), QStringLiteral("Geiger counter %1").arg(options_.station));
    device.insert(QLatin1String("manufacturer"), QStringLiteral("Orvelt"));
    if (loop_ && !loop_->identification().isEmpty())
        device.insert(QLatin1String("model"), QString::fromLatin1(loop_->identification()));
    QJsonObject origin{{QLatin1String("name"), QLatin1String("geiger-measure")}};
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty())
        origin.insert(QLatin1String("sw_version"), version);
    QJsonArray availability{QJsonObject{{QLatin1String("topic"), topic("status")},
                                        {QLatin1String("payload_available"), QLatin1String("online")},
                                        {QLatin1String("payload_not_available"), QLatin1String("offline")}}};
    // A value older than three intervals is shown as unavailable.
    const int expire = int(3 * options_.intervalSeconds);
    const auto common = [&](QJsonObject &o, const char *domain, const char *what, const char *name) {
        o.insert(QLatin1String("name"), QString::fromUtf8(name));
        o.insert(QLatin1String("unique_id"), QStringLiteral("%1_%2").arg(id, QLatin1String(what)));
        o.insert(QLatin1String("default_entity_id"),
                 QStringLiteral("%1.%2_%3").arg(QLatin1String(domain), id, QLatin1String(what)));
        o.insert(QLatin1String("availability"), availability);
        o.insert(QLatin1String("device"), device);
        o.insert(QLatin1String("origin"), origin);
    };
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
        o.insert(QLatin1String("expire_after"), expire);
        return o;
    };
    const auto config = [&](const char *component, const char *what, const QJsonObject &o) {
        return std::pair{QStringLiteral("homeassistant/%1/%2/%3/config")
                             .arg(QLatin1String(component), id, QLatin1String(what)),
                         QJsonDocument(o).toJson(QJsonDocument::Compact)};
    };
    QJsonObject rate = sensor("rate", "Count rate", "rate_ipm", "CPM");
    // The alarm's background and threshold beside the rate, as its attributes.
    rate.insert(QLatin1String("json_attributes_topic"), topic("state"));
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
    if (options_.usvPerCpm)
        configs.append(config("sensor", "dose_rate", sensor("dose_rate", "Dose rate", "usv_h", "µSv/h")));
    QJsonObject alarm;
    common(alarm, "binary_sensor", "alarm", "Alarm");
    alarm.insert(QLatin1String("state_topic"), topic("alarm"));
    alarm.insert(QLatin1String("value_template"), QLatin1String("{{ value_json.state }}"));
    alarm.insert(QLatin1String("payload_on"), QLatin1String("on"));
    alarm.insert(QLatin1String("payload_off"), QLatin1String("off"));
    alarm.insert(QLatin1String("device_class"), QLatin1String("problem"));
    alarm.insert(QLatin1String("json_attributes_topic"), topic("alarm"));
    configs.append(config("binary_sensor", "alarm", alarm));
    return configs;
}
