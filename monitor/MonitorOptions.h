#pragma once
#include <QString>
#include <QStringList>

#include <optional>

// What geiger-measure --monitor is asked to do.
struct MonitorOptions {
    QString port;             // 8-bit text, one character a byte, as the console keeps port names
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

    double alarmFalseRate = 1e-4; // per interval
    int alarmClearIntervals = 3;  // below the threshold in a row before the alarm clears
};

struct ParsedMonitorArguments {
    MonitorOptions options;
    bool help = false;
    QString error; // empty when the command line is valid
};

// Whether the command line asks for the monitor mode (--monitor anywhere).
bool isMonitorCommandLine(const QStringList &arguments);

// The arguments, program name first, each character standing for one byte of
// the command line (Latin-1), as parseArguments takes them.
ParsedMonitorArguments parseMonitorArguments(const QStringList &arguments);

// Why a station name cannot name MQTT topics, files and Home Assistant's
// identifiers; none for a good name.
std::optional<QString> stationNameProblem(const QString &station);

// The --help text of the monitor mode.
QString monitorHelpText();
