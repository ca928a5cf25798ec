#pragma once
// The counter simulator (geiger-sim, its path in GEIGER_SIM) as a process of
// a test: on a link in a folder of its own, its wire logged there, its
// setting file there for --setting. Ended with the fixture.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SimulatorProcess {
public:
    SimulatorProcess() = default;
    // Starts at once with the switches; the link is `at` when given.
    explicit SimulatorProcess(const QStringList &switches, const QString &at = {}) { start(switches, at); }
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts the simulator and waits for its "ready"; a test cannot go on
    // without it, so a simulator that does not start ends the test program.
    void start(const QStringList &switches, const QString &at = {});
    // The commands the counter received, in order ("$I", "$R", "$S", ...).
    QStringList received() const;
    // Writes the value the simulator reads from its setting file.
    void set(const QByteArray &value) const;

    static QString program() { return qEnvironmentVariable("GEIGER_SIM"); }

    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("ttyGEIGER"));
    QString logPath = dir.filePath(QStringLiteral("wire.log"));
    QString setting = dir.filePath(QStringLiteral("setting"));
    QProcess process;
};
