/*
 * Fits runs and hands out the results, for runs read from a record or made in a live session. The
 * recorded path reads the runs, then a background if one is named, and passes both to
 * writeExperiment, which fits them, sends each report to the caller's writer and then draws the
 * plot. For a live session livePlanProblem tells whether the planned runs can feed the fit, and
 * experimentRuns turns the session's reports into the form the fits take.
 */
#include "measure/ExperimentCommand.h"

#include "base/Failure.h"
#include "measure/Experiment.h"
#include "measure/FitPlot.h"
#include "measure/RecordedRuns.h"
#include "measure/Report.h"
#include "measure/Session.h"
#include "record/BackgroundRecord.h"

int writeExperiment(const MeasureOptions &options, const QList<ExperimentRun> &runs,
                    const std::optional<ExperimentBackground> &background, const ExperimentWriter &write,
                    ErrorSink &errors)
{
    QString error;
    const auto reports = fitExperiment(options.experiment, runs, background, error);
    if (!reports) {
        errors.report(error);
        return exitcode::Usage;
    }
    for (qsizetype i = 0; i < reports->size(); ++i) {
        const FitReport &report = reports->at(i);
        // A blank line sets tables apart: two recorded fits give one between them, a live session
        // also one before the first. JSON gets none, so its lines follow each other directly.
        write(options.json ? fitJson(report) : (i > 0 || options.experiment.live() ? QByteArray("\n") : QByteArray()) + fitTable(report));
    }
    // The text is out before the plot is tried, so a plot that cannot be written costs the exit
    // code but not the results.
    if (!options.plotPath.isEmpty()) {
        if (!writeFitPlot(options.plotPath, *reports, error)) {
            errors.report(QStringLiteral("cannot write the plot %1").arg(error));
            return exitcode::Failure;
        }
    }
    return exitcode::Ok;
}

QString livePlanProblem(const MeasureOptions &options)
{
    const QString &model = options.experiment.fitModel;
    if ((model == QLatin1String("absorption") || model == QLatin1String("inverse-square"))
        && options.experiment.varyValues.isEmpty())
        return QStringLiteral("--fit %1 fits the rate against a quantity varied between runs: give --vary "
                              "NAME=V1,V2,...")
            .arg(model);
    if (model == QLatin1String("dead-time")
        && (options.runs != 3 || (!options.backgroundMinutes && options.backgroundFrom.isEmpty())))
        return QStringLiteral("--fit dead-time needs three runs, source 1, both sources, source 2 (--label A "
                              "--label A+B --label B), and a background (--background-minutes or --background-from)");
    // Also the answer when no model is given, and for decay and poisson, which have no condition
    // here.
    return {};
}

QList<ExperimentRun> experimentRuns(const QList<RunReport> &runs)
{
    QList<ExperimentRun> out;
    for (const RunReport &r : runs) {
        ExperimentRun e;
        e.run = r.recordRun;
        e.label = r.label;
        e.background = r.background;
        e.minutes = r.minutes;
        // A count that is absent or below zero is not passed on; e.count then keeps what a new
        // ExperimentRun starts with.
        if (r.count && *r.count >= 0)
            e.count = *r.count;
        e.outcome = outcomeName(r.outcome);
        e.quantity = r.quantity;
        e.value = r.quantityValue;
        e.polls = r.polls;
        out.append(e);
    }
    return out;
}

int runRecordedExperiment(const MeasureOptions &options, const ExperimentWriter &write, ErrorSink &errors)
{
    QString error;
    const auto runs = readRecordedRuns(options.experiment.fromRecord, options.experiment.fromRuns, error);
    if (!runs) {
        errors.report(error);
        return exitcode::Usage;
    }
    std::optional<ExperimentBackground> background;
    // Without a named background this stays empty, and only background runs among those read can
    // serve.
    if (!options.backgroundFrom.isEmpty()) {
        const auto recorded = readRecordedBackground(options.backgroundFrom, options.backgroundRun, error);
        if (!recorded) {
            errors.report(error);
            return exitcode::Usage;
        }
        background = ExperimentBackground{recorded->count, recorded->minutes,
                                          QStringLiteral("%1 run %2").arg(options.backgroundFrom, QString::number(recorded->run))};
    }
    return writeExperiment(options, *runs, background, write, errors);
}
