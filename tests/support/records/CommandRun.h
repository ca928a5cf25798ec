#pragma once
// A built command (geiger-measure, its path in GEIGER_MEASURE, unless another
// is named) run by a test in a working folder of its own, with the variables
// the test adds, its output and error kept.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class CommandRun {
public:
    explicit CommandRun(QString program = qEnvironmentVariable("GEIGER_MEASURE")) : program_(std::move(program)) {}

    // Starts the command; false when it could not start.
    bool start(const QStringList &arguments);
    // Waits for the end (at most timeoutMs): the exit code, -1 for a crash or a hang.
    int finish(int timeoutMs = 60000);
    int run(const QStringList &arguments, int timeoutMs = 60000)
    {
        return start(arguments) ? finish(timeoutMs) : -1;
    }

    QString file(const QString &name) const { return dir.filePath(name); }
    QStringList outLines() const;
    // Standard output's lines as JSON objects, empty lines left out.
    QList<QJsonObject> json() const;
    // A CSV file of the working folder (the record, by default) as rows of
    // column → value, without the header.
    QList<QHash<QString, QString>> records(const QString &name = QStringLiteral("messungen.csv")) const;

    QTemporaryDir dir;
    QProcess process;
    QByteArray out;
    QByteArray err;
    QHash<QString, QString> environment; // variables added for the command
    QStringList unset;                   // variables taken away for it

private:
    QString program_;
};
