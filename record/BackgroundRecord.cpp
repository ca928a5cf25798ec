#include "record/BackgroundRecord.h"

#include <QFile>
#include <QList>

namespace {

using Row = QList<QByteArray>;

// RFC 4180: fields separated by commas, rows by CR LF (or LF), a quoted field
// may hold commas, line breaks and doubled quotes.
QList<Row> csvRows(const QByteArray &text)
{
    QList<Row> rows;
    Row row;
    QByteArray field;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"')
                field += c;
            else if (i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else
                quoted = false;
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            any = true;
            break;
        case ',':
            row.append(std::exchange(field, {}));
            any = true;
            break;
        case '\r':
            break;
        case '\n':
            if (any || !field.isEmpty())
                row.append(std::exchange(field, {}));
            rows.append(std::exchange(row, {}));
            any = false;
            break;
        default:
            field += c;
            any = true;
        }
    }
    if (any || !field.isEmpty()) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

} // namespace

std::optional<RecordedBackground> readRecordedBackground(const QString &path, std::optional<qint64> run,
                                                         QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QList<Row> rows = csvRows(file.readAll());
    const Row header = rows.value(0);
    const qsizetype runColumn = header.indexOf("run");
    const qsizetype countColumn = header.indexOf("count");
    const qsizetype elapsedColumn = header.indexOf("elapsed_s");
    const qsizetype labelColumn = header.indexOf("label");
    if (runColumn != 0 || countColumn < 0 || elapsedColumn < 0) {
        error = QStringLiteral("%1 is no measurement record (its first row is not the record's header)").arg(path);
        return std::nullopt;
    }

    std::optional<RecordedBackground> found;
    bool runSeen = false;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const Row &row = rows[i];
        bool ok = false;
        const qint64 number = row.value(runColumn).toLongLong(&ok);
        if (!ok || (run && number != *run))
            continue;
        runSeen = true;
        bool countOk = false, elapsedOk = false;
        const qint64 count = row.value(countColumn).toLongLong(&countOk);
        const double seconds = row.value(elapsedColumn).toDouble(&elapsedOk);
        if (!countOk || count < 0 || !elapsedOk || !(seconds > 0))
            continue;
        found = RecordedBackground{number, count, seconds / 60, QString::fromUtf8(row.value(labelColumn))};
    }
    if (found)
        return found;
    if (run && runSeen)
        error = QStringLiteral("%1: run %2 has no count to take as the background").arg(path).arg(*run);
    else if (run)
        error = QStringLiteral("%1 has no run %2").arg(path).arg(*run);
    else
        error = QStringLiteral("%1 has no run with a count to take as the background").arg(path);
    return std::nullopt;
}
