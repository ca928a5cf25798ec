#pragma once
#include "monitor/Alarm.h"
#include "monitor/IntervalLoop.h"
#include "monitor/MonitorOptions.h"
#include "monitor/MonitoringFile.h"
#include "monitor/Outbox.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// One monitoring station: the interval loop, the alarm, the monitoring file
// and the outbox. Each interval is judged, written to the monitoring file and
// put into the outbox (with an alarm message when the alarm changes), in that
// order, each on the disk before the next step; the publisher, if any, takes
// it from the outbox.
class Station {
public:
    Station(const MonitorOptions &options, MonitorPlatform platform, qint64 intervalMs,
            counter::CounterSetup counter = {});
    ~Station();

    // Opens the files: the monitoring file (the alarm continues from the
    // state saved beside it, or learns from the file once in full when there
    // is none) and, when the station publishes, the outbox and the
    // installation's instance id. The sequence continues after the highest
    // seq either file has: it never goes back for a station, even when the
    // monitoring file has been moved away.
    bool open(QString &error);
    void begin();
    void stop();

    QString topic(const char *leaf) const;
    // Home Assistant's discovery configs for this station.
    QList<std::pair<QString, QByteArray>> discovery() const;

    const MonitoringFile &file() const { return file_; }
    Outbox &outbox() { return outbox_; }
    // The lines for the time-series store, when the station writes to one.
    Outbox &influxOutbox() { return influxOutbox_; }
    bool writesInflux() const { return !options_.influxUrl.isEmpty(); }
    const Alarm &alarm() const { return alarm_; }
    // Whether the station publishes to a broker (and so keeps an outbox).
    bool publishes() const { return !options_.mqttHost.isEmpty(); }
    // This installation's id, made once and kept in monitor-<station>.id;
    // empty when the station does not publish.
    const QString &instance() const { return instance_; }

    // What the station says of its alarm at the start: the false-alarm
    // rate, the background, the expected delays at it, a fault or an alarm
    // that is on. One line each.
    QStringList summary() const;
    // The same in a few words for the service manager's status line.
    QString statusText() const;
    // The expected delays to the alarm of the stated rises, "+10 % 7.6 h, …";
    // empty before the tests judge.
    QString delaysText() const;

    // An interval has been kept (file and outbox).
    std::function<void(const IntervalRow &, const QByteArray &json)> OnInterval;
    // Counting has begun (again).
    std::function<void()> OnCounting;
    std::function<void(int code)> OnFinished;
    std::function<void(const QString &)> OnNote;
    // Called about once a second while open() reads a monitoring file in
    // full (an older monitor's, or one without its state), with the rows so far.
    std::function<void(qint64 rows)> OnReading;

    // The interval as its JSON message.
    QByteArray intervalJson(const IntervalRow &row) const;
    // The alarm's state now, as its retained message: published at the start
    // and on every connection, so that a station that never changed has one
    // and a broker that lost it gets it again.
    const QByteArray &alarmState() const { return alarmState_; }
    // The counter's health as its retained message, the same way.
    const QByteArray &faultState() const { return faultState_; }

private:
    void interval(IntervalRow row);
    void fail(const QString &error);
    bool queue(const IntervalRow &row, bool alarmChanged, bool faultChanged, QString &error);
    bool readFile(bool relearn, QList<std::pair<IntervalRow, int>> &missing, QList<IntervalRow> &influxMissing,
                  std::optional<IntervalRow> &last, QString &error);
    void judge(IntervalRow &row, bool &alarmChanged, bool &faultChanged, bool &heldNow);
    bool queueInflux(const IntervalRow &row, QString &error);
    bool openOutbox(QString &error);
    bool loadInstance(QString &error);
    // A problem with the files, to the error sink.
    void note(const QString &text);
    void doseFactorFromCounter();
    // What the station has to say, to OnNote.
    void say(const QString &text);
    QByteArray alarmMessage(const IntervalRow &row, bool on) const;
    QByteArray faultMessage(const IntervalRow &row, Fault fault) const;
    QString faultText(Fault fault, const IntervalRow &row) const;

    MonitorOptions options_;
    MonitorPlatform platform_;
    qint64 intervalMs_;
    counter::CounterSetup counter_;
    MonitoringFile file_;
    Outbox outbox_;
    Outbox influxOutbox_;
    Alarm alarm_;
    std::unique_ptr<IntervalLoop> loop_;
    bool failed_ = false;
    QString instance_;
    QByteArray alarmState_;
    bool usvFromCounter_ = false; // the dose factor is the counter's tube's
    QByteArray faultState_;
};

// The counter's fault a row's flags name ("fault" and its kind).
Fault faultOf(const IntervalRow &row);

// The alarm's settings from the options.
AlarmSettings alarmSettings(const MonitorOptions &options);
// The files of a station in a directory.
QString monitoringFilePath(const QString &directory, const QString &station);
QString outboxPath(const QString &directory, const QString &station);
QString instancePath(const QString &directory, const QString &station);
QString influxOutboxPath(const QString &directory, const QString &station);
// The lines the time-series store refused for good, as line protocol.
QString influxRefusedPath(const QString &directory, const QString &station);
// The station's id in Home Assistant's discovery: "geiger_" and its name,
// each character other than [a-zA-Z0-9_-] as "_".
QString homeAssistantId(const QString &station);
