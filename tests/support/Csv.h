#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The records of a CSV file as Python's csv module reads them (strict quoting,
// UTF-8); nullopt, with a warning, when it cannot read the file.
std::optional<QList<QStringList>> readCsv(const QString &path);
