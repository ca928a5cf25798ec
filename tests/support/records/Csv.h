#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The records of a CSV file as the record reads them, strictly: nullopt, with a
// warning, when it cannot read the file or a row breaks the rules of RFC 4180.
std::optional<QList<QStringList>> readCsv(const QString &path);

// The rows below the header, each as column → value; none when there is no
// such file or it cannot be read strictly.
QList<QHash<QString, QString>> readCsvRows(const QString &path);
