#include "measure/ExperimentCommand.h"

#include "base/Failure.h"
#include "measure/Experiment.h"
#include "measure/FitPlot.h"
#include "measure/RecordedRuns.h"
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
        write(options.json ? fitJson(report) : (i > 0 ? QByteArray("\n") : QByteArray()) + fitTable(report));
    }
    if (!options.plotPath.isEmpty()) {
        if (!writeFitPlot(options.plotPath, *reports, error)) {
            errors.report(QStringLiteral("cannot write the plot %1").arg(error));
            return exitcode::Failure;
        }
    }
    return exitcode::Ok;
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
    if (!options.backgroundFrom.isEmpty()) {
        const auto recorded = readRecordedBackground(options.backgroundFrom, options.backgroundRun, error);
        if (!recorded) {
            errors.report(error);
            return exitcode::Usage;
        }
        background = ExperimentBackground{recorded->count, recorded->minutes,
                                          QStringLiteral("%1 run %2").arg(options.backgroundFrom).arg(recorded->run)};
    }
    return writeExperiment(options, *runs, background, write, errors);
}
