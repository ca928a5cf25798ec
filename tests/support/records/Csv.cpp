/*
 * Reads CSV files for tests through the record's own CsvReader. readCsv() turns the bytes into
 * text fields and rejects the whole file for one damaged row; readCsvRows() keys each later row by
 * the first one.
 */
#include "Csv.h"

#include "record/Csv.h"

#include <QFile>
#include <QtDebug>

std::optional<QList<QStringList>> readCsv(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "cannot read" << path << file.errorString();
        return std::nullopt;
    }
    CsvReader reader(file);
    QList<QStringList> records;
    CsvRow row;
    while (reader.next(row)) {
        QStringList fields;
        for (const QByteArray &field : row)
            fields.append(QString::fromUtf8(field));
        records.append(fields);
    }
    if (reader.damagedRows() > 0) {
        qWarning().noquote() << path << "breaks the rules of RFC 4180 in" << reader.damagedRows() << "rows";
        return std::nullopt;
    }
    return records;
}

QList<QHash<QString, QString>> readCsvRows(const QString &path)
{
    QList<QHash<QString, QString>> rows;
    // Checked first so that a missing file gives no rows without readCsv()'s warning.
    if (!QFile::exists(path))
        return rows;
    const auto records = readCsv(path);
    if (!records || records->isEmpty())
        return rows;
    const QStringList header = records->first();
    for (qsizetype i = 1; i < records->size(); ++i) {
        QHash<QString, QString> row;
        // A short row gets empty values: header a,b with the row 1 gives a=1 and b empty. Fields
        // beyond the header are dropped.
        for (qsizetype c = 0; c < header.size(); ++c)
            row.insert(header[c], records->at(i).value(c));
        rows.append(row);
    }
    return rows;
}
