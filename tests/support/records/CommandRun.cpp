/*
 * Runs a command under test in its own temporary folder and keeps what it prints. start() builds
 * the environment and clears the kept output, finish() waits and collects, and the readers then
 * parse the kept bytes or a file in the folder.
 */
#include "CommandRun.h"

#include "Csv.h"

#include <QJsonDocument>

bool CommandRun::start(const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removal comes before the additions, so a name in both lists ends up set.
    for (const QString &name : unset)
        env.remove(name);
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    out.clear();
    err.clear();
    process.start(program_, arguments);
    return process.waitForStarted(5000);
}

int CommandRun::finish(int timeoutMs)
{
    // waitForFinished() also returns false for a process that has already ended, hence the state
    // check first.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        qWarning("%s did not end", qPrintable(program_));
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit && process.state() == QProcess::NotRunning
        ? process.exitCode()
        : -1;
}

QStringList CommandRun::outLines() const
{
    return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}

QList<QJsonObject> CommandRun::json() const
{
    QList<QJsonObject> objects;
    // A line that is no JSON object still adds an empty object, so positions match the non-empty
    // lines.
    for (const QByteArray &line : out.split('\n'))
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    return objects;
}

QList<QHash<QString, QString>> CommandRun::records(const QString &name) const
{
    return readCsvRows(file(name));
}
