#pragma once
// What the lab's graph shows of a session: its points with those left out of
// the fit, the measured background, the fit, the range, the other runs shown
// over them each in its colour; the histogram of a Poisson test; the runs
// against their background for a series or a decision.
#include "graph/ExperimentGraph.h"
#include "lab/LabSession.h"


// The points are the session's, as its table shows them (points()).
GraphView graphViewOf(const LabSession &session, const QList<LabPoint> &points);
// The x axis' title: the time since the run's start, the varied quantity,
// the pulses in an interval (the Poisson test), the run.
QString xTitleOf(const LabSession &session);
// The table's column of x: as the axis, but for runs of no varied quantity
// the sample's number in the session beside the run's in the record.
QString tableTitleOf(const LabSession &session);
// A run as the legend and the list of runs name it: "run 3 “Gruppe 3”".
QString runName(const ExperimentRun &run);
// The numbers of the window's pictures: the system's decimal sign, no group separator.
QLocale pictureNumbers();
