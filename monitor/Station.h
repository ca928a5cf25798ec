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

    // Opens the files: the monitoring file (the alarm learns its background
    // from it) and, when the station publishes, the outbox and the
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

    // An interval has been kept (file and outbox).
    std::function<void(const IntervalRow &, const QByteArray &json)> OnInterval;
    // Counting has begun (again).
    std::function<void()> OnCounting;
    std::function<void(int code)> OnFinished;
    std::function<void(const QString &)> OnNote;

    // The interval as its JSON message.
    QByteArray intervalJson(const IntervalRow &row) const;
    // The alarm's state now, as its retained message: published at the start
    // and on every connection, so that a station that never changed has one
    // and a broker that lost it gets it again.
    const QByteArray &alarmState() const { return alarmState_; }

private:
    void interval(IntervalRow row);
    void fail(const QString &error);
    bool queue(const IntervalRow &row, bool alarmChanged, QString &error);
    bool queueInflux(const IntervalRow &row, QString &error);
    bool openOutbox(QString &error);
    bool loadInstance(QString &error);
    void note(const QString &text);
    void doseFactorFromCounter();
    QByteArray alarmMessage(const IntervalRow &row, bool on) const;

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
};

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
