/*
 * Turns the session's run reports into the runs the fits take, one for each report in the same
 * order; a missing or negative count leaves the default count in place.
 */
#include "experiment/RunReport.h"

QList<ExperimentRun> experimentRuns(const QList<RunReport> &runs)
{
    QList<ExperimentRun> out;
    for (const RunReport &r : runs) {
        ExperimentRun e;
        e.run = r.recordRun;
        e.label = r.label;
        e.background = r.background;
        e.minutes = r.minutes;
        if (r.count && *r.count >= 0)
            e.count = *r.count;
        e.outcome = QString::fromLatin1(outcomeName(r.outcome));
        e.quantity = r.quantity;
        e.value = r.quantityValue;
        e.polls = r.polls;
        e.start = r.start;
        out.append(e);
    }
    return out;
}
