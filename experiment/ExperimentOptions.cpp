/*
 * Turns the text given for a record into a file name and run numbers. The record parser splits off
 * a trailing run list and hands it to the list parser, which also takes a bare list on its own.
 */
#include "experiment/ExperimentOptions.h"

#include <QFile>
#include <QRegularExpression>

std::optional<std::pair<QString, QList<qint64>>> parseRecordRuns(const QString &text, QString &error)
{
    // RECORD or RECORD:RUNS; a file name may hold colons of its own.
    QString file = text;
    QList<qint64> runs;
    // A suffix starts with a digit and holds no further colon or slash: "m.csv:3-5" gives "3-5",
    // while "C:/m.csv" stays whole.
    static const QRegularExpression runsSuffix(QStringLiteral(":([0-9][^:/]*)$"));
    if (const QRegularExpressionMatch match = runsSuffix.match(file); match.hasMatch()) {
        const auto list = parseRunList(match.captured(1));
        if (!list) {
            error = QStringLiteral("\"%1\" is no list of runs (7, 3-9 or 3,5,9)").arg(match.captured(1));
            return std::nullopt;
        }
        runs = *list;
        file.chop(match.capturedLength(0));
    }
    if (file.isEmpty()) {
        error = QStringLiteral("no record given");
        return std::nullopt;
    }
    // With one character a byte, Latin-1 gives the bytes back unchanged for decodeName.
    return std::pair(QFile::decodeName(file.toLatin1()), runs);
}

std::optional<QList<qint64>> parseRunList(const QString &text)
{
    // Eighteen digits at most, so that toLongLong cannot overflow.
    static const QRegularExpression item(QStringLiteral("^([0-9]{1,18})(?:-([0-9]{1,18}))?$"));
    QList<qint64> runs;
    for (const QString &part : text.split(u',')) {
        const QRegularExpressionMatch match = item.match(part);
        if (!match.hasMatch())
            return std::nullopt;
        const qint64 first = match.captured(1).toLongLong();
        const qint64 last = match.captured(2).isEmpty() ? first : match.captured(2).toLongLong();
        if (first < 1 || last < first || last - first > 100000)
            return std::nullopt;
        for (qint64 run = first; run <= last; ++run)
            runs.append(run);
    }
    return runs;
}
