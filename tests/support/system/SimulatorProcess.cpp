/*
 * Runs the simulator as a child process and talks to it through files in its folder: the log it
 * writes and the setting it reads. start() returns once the first line says "ready".
 */
#include "SimulatorProcess.h"

#include <QFile>
#include <QRegularExpression>

SimulatorProcess::~SimulatorProcess()
{
    // The wait lets the simulator end before the members, its folder among them, are destroyed.
    process.terminate();
    process.waitForFinished(5000);
}

void SimulatorProcess::start(const QStringList &switches, const QString &at)
{
    if (!at.isEmpty())
        link = at;
    process.start(program(), QStringList{QStringLiteral("--link"), link, QStringLiteral("--log"), logPath} + switches);
    if (!process.waitForReadyRead(5000) || !process.readLine().startsWith("ready"))
        qFatal("the simulator did not start");
}

QStringList SimulatorProcess::received() const
{
    QFile log(logPath);
    QStringList commands;
    if (!log.open(QIODevice::ReadOnly))
        return commands;
    // Takes lines ending in "rx", a dollar sign and one character, so " rx $S" gives "$S".
    static const QRegularExpression command(QStringLiteral(" rx (\\$.)$"));
    for (const QByteArray &line : log.readAll().split('\n'))
        if (const auto match = command.match(QString::fromLatin1(line)); match.hasMatch())
            commands << match.captured(1);
    return commands;
}

void SimulatorProcess::set(const QByteArray &value) const
{
    QFile file(setting);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(value + '\n');
}
