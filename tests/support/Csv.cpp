/*
 * Reads a whole CSV file through CsvReader and returns its rows as strings decoded from UTF-8, all
 * or nothing.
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
    // Checked only after the loop, when the whole file has been read; one damaged row discards the
    // intact ones too.
    if (reader.damagedRows() > 0) {
        qWarning().noquote() << path << "breaks the rules of RFC 4180 in" << reader.damagedRows() << "rows";
        return std::nullopt;
    }
    return records;
}
