/*
 * Copies the session's choices into the experiment's options, picks the runs to report, and passes
 * both with the session's existing fits to labReport, then sets the remaining fields on the
 * result.
 */
#include "lab/SessionReport.h"

LabReport sessionReport(const LabSession &session, const QString &source)
{
    const LabExperiment &e = session.experiment();
    ExperimentOptions options = e.options();
    options.fromRecord = source;
    options.excluded = session.excluded();
    options.range = session.range();
    QList<ExperimentRun> runs;
    for (int place = 0; place < session.runs().size(); ++place) {
        const ExperimentRun &run = session.runs().at(place);
        // Only a non-background run of an experiment in intervals can be dropped here.
        if (!e.inIntervals() || run.background || session.runShown(place))
            runs << run;
    }
    LabReport report = labReport(options, runs, session.background(), session.fits(),
                                 options.joint ? session.joint() : std::nullopt);
    // An empty group leaves whatever labReport put there.
    if (!session.group().isEmpty())
        report.group = session.group();
    report.note = session.note();
    report.counter = QString::fromLatin1(session.counterIdentification());
    report.tubeDeadTime = session.tubeDeadTime();
    return report;
}
