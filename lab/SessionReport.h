#pragma once
// The lab report of a session as the window shows it: the runs shown (a
// decay's runs left out whole are left out of it), each one's fit and the
// joint fit the window made, the background, the group and the note typed
// in the window, the counter and what it said of its tube's dead time.
#include "lab/LabSession.h"
#include "report/LabReport.h"

#include <QString>

// source: the record's (or the session file's) name, for the report's head.
LabReport sessionReport(const LabSession &session, const QString &source);
