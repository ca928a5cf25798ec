#pragma once
#include <QString>

#include <optional>

// A background counted earlier, as the measurement record keeps it.
struct RecordedBackground {
    qint64 run = 0;
    qint64 count = 0;
    double minutes = 0;
    QString label;
};

// Reads run `run` (or, without one, the last run recorded as a background,
// with a count) from a record's messungen.csv: its count and the time it was
// counted over. The record is read as a stream, in bounded memory whatever the
// file holds; only a regular file is read. On failure, none and the reason in
// error.
std::optional<RecordedBackground> readRecordedBackground(const QString &path, std::optional<qint64> run,
                                                         QString &error);
