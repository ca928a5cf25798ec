#pragma once
// What geiger-measure --monitor is asked to do, and the checks of what the
// monitor alone knows: a station's name, a broker's address, the file of
// credentials. The command line itself is geiger-measure's (measure/Options).
#include "counter/CounterDriver.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

struct MonitorOptions {
    QString port;             // 8-bit text, one character a byte, as the console keeps port names
    counter::CounterSetup counter; // the counter's family and the line's speed
    int intervalSeconds = 60; // 10 to 3600
    QString station;          // names the files and the topics
    QString directory;        // where the monitoring file goes; empty: the working directory
    int handshakeTimeoutSeconds = 30;

    // The broker; no host: no MQTT.
    QString mqttHost;
    int mqttPort = 1883;
    bool mqttTls = false;
    QString mqttCaFile; // the certificate authority for mqtts; empty: the system's
    QString mqttUser; // from the credentials file, never from the command line
    QString mqttPassword;

    double falseAlarmsPerYear = 1;            // both tests, a station-year; also the counter's false faults
    std::optional<double> alarmFalseRate;     // the one-interval test's per interval, in place of its share
    std::optional<double> alarmSlowFalseRate; // the slow test's per interval, the same way
    int alarmClearIntervals = 3;              // quiet in a row, besides the evidence, before the alarm clears
    bool relearn = false;                     // forget the background the station learned
    std::optional<double> usvPerCpm;  // the tube's dose-rate factor, µSv/h per count a minute
    QString influxUrl;                // a store of InfluxDB's line protocol over HTTP; empty: none
    QByteArray influxAuthorization;   // its login as the Authorization header ("Basic …", "Token …"); empty: none

    QStringList warnings; // said on standard error before the monitor starts; it goes on
};

// Why a station name cannot name MQTT topics, files and Home Assistant's
// identifiers; none for a good name.
std::optional<QString> stationNameProblem(const QString &station);

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT] into the options' broker; the
// reason when the text is no such address.
std::optional<QString> readBrokerAddress(const QString &url, MonitorOptions &options);

// The user's name on the first line of the file, the password on the second.
// fromService: the service manager's credential, where an empty file stands
// for a broker without login. The reason when the file cannot serve (also
// when it is no regular file); a warning in options.warnings when anyone
// may read it.
std::optional<QString> readCredentials(const QString &file, bool fromService, MonitorOptions &options);

// The time-series store's login, one line of the file: "user:password"
// (HTTP Basic; the first ":" ends the user) or "token TOKEN" (InfluxDB 2's
// "Authorization: Token"), into options.influxAuthorization. fromService: the
// service manager's credential, where an empty file stands for a store
// without login. The reason when the file cannot serve, never with what it
// holds; a warning in options.warnings when anyone may read it.
std::optional<QString> readInfluxCredentials(const QString &file, bool fromService, MonitorOptions &options);

// An address as a message may show it: a password in it (user:PASSWORD@, or
// ?p=, ?password=, ?token=) replaced by "***".
QString addressShown(const QString &address);

// The certificate authority's file for mqtts://: a regular file that can be
// read, opened without blocking. The reason when it is not.
std::optional<QString> checkCaFile(const QString &path);
