/*
 * Finds a usable background in a measurement record by streaming its rows through CsvReader and
 * keeping the last one that fits, either the run asked for or one whose role is background. If
 * none fits, what was seen on the way decides which reason the caller gets.
 */
#include "record/BackgroundRecord.h"

#include "record/Csv.h"
#include "record/Record.h"

#include <QFile>

std::optional<RecordedBackground> readRecordedBackground(const QString &path, std::optional<qint64> run,
                                                         QString &error)
{
    QFile file(path);
    if (!openRegularFile(file, error))
        return std::nullopt;
    CsvReader reader(file);
    const auto columns = readRunColumns(reader, path, error);
    if (!columns)
        return std::nullopt;
    const qsizetype runColumn = columns->run, countColumn = columns->count, elapsedColumn = columns->elapsed,
                    labelColumn = columns->label, roleColumn = columns->role;

    std::optional<RecordedBackground> found;
    bool runSeen = false;
    CsvRow row;
    while (reader.next(row)) {
        bool ok = false;
        // value() gives an empty field for a column that is missing or beyond a short row; it
        // fails to parse, so the row is skipped.
        const qint64 number = row.value(runColumn).toLongLong(&ok);
        if (!ok || (run && number != *run))
            continue;
        if (!run && row.value(roleColumn) != "background")
            continue;
        runSeen = true;
        bool countOk = false, elapsedOk = false;
        const qint64 count = row.value(countColumn).toLongLong(&countOk);
        const double seconds = row.value(elapsedColumn).toDouble(&elapsedOk);
        // A count of zero is accepted. Written as !(seconds > 0), the test also refuses NaN.
        if (!countOk || count < 0 || !elapsedOk || !(seconds > 0))
            continue;
        // A later match replaces an earlier one, while a later row without a usable count leaves
        // it standing. Seconds become minutes: 600 gives 10.
        found = RecordedBackground{number, count, seconds / 60, QString::fromUtf8(textFromCsv(row.value(labelColumn)))};
    }
    if (found)
        return found;
    if (run && runSeen)
        error = QStringLiteral("%1: run %2 has no count to take as the background").arg(path).arg(*run);
    else if (run)
        error = QStringLiteral("%1 has no run %2").arg(path).arg(*run);
    else if (roleColumn < 0)
        error = QStringLiteral("%1 does not say which runs were backgrounds (it was written before the record kept "
                               "the role): name the run, as in --background-from %1:RUN")
                    .arg(path);
    else
        error = QStringLiteral("%1 has no background run with a count: name the run, as in --background-from %1:RUN")
                    .arg(path);
    return std::nullopt;
}
