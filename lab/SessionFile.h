#pragma once
// The lab's session file: JSON with the experiment, the runs with their
// numbers in the record and their polls (so that it opens without the
// record), what was left out of the fit and its range. Saved beside and
// renamed into place, never over the record or the settings; opened with
// every value checked. Recorded runs open as a session too.
#include "lab/LabSession.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

QJsonObject sessionJson(const LabSession &session);
// Never over the record's two files or brenk.ini of the folder the window
// records into (recordDirectory), of the session's record or of the working
// folder, nor over any file that is a measurement record or a monitoring
// file by its first row.
bool saveSession(const LabSession &session, const QString &path, QString &error, const QString &recordDirectory = {});
std::optional<LabSession> sessionFromJson(const QJsonObject &json, QString &error);
std::optional<LabSession> openSession(const QString &path, QString &error);
// Recorded runs (the console's, geiger-measure's or the lab's) as a session:
// the experiment from the model (none: from the runs' kind).
std::optional<LabSession> sessionFromRecord(const QString &runsPath, const QList<qint64> &runs, const QString &model,
                                            QString &error);

// The largest session file opened: far above any bench's hour of polls.
constexpr qint64 MaxSessionFileBytes = 64 * 1024 * 1024;
