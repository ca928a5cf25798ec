#include "measure/Fitting.h"

#include "base/Failure.h"
#include "experiment/Experiment.h"
#include "plot/FitPlot.h"
#include "record/RecordedRuns.h"
#include "measure/Session.h"
#include "record/BackgroundRecord.h"

int writeExperiment(const MeasureOptions &options, const QList<ExperimentRun> &runs,
                    const std::optional<ExperimentBackground> &background, const OutputWriter &write,
                    ErrorSink &errors)
{
    QString error;
    const auto reports = fitExperiment(options.experiment, runs, background, error);
    if (!reports) {
        errors.report(error);
        return exitcode::Usage;
    }
    // Every fit is shown, those that failed or mean nothing with the reason;
    // the code says at the end whether any of them did.
    qsizetype doubtful = 0;
    for (qsizetype i = 0; i < reports->size(); ++i) {
        const FitReport &report = reports->at(i);
        write(options.json ? fitJson(report) : (i > 0 || options.experiment.live() ? QByteArray("\n") : QByteArray()) + fitTable(report));
        if (!report.error.isEmpty())
            errors.report(report.error);
        else if (!report.meaningful)
            errors.report(QStringLiteral("fit %1, %2: no meaningful result").arg(report.model, report.subject));
        if (!fitMeansSomething(report))
            ++doubtful;
    }
    if (reports->size() > 1 && doubtful > 0)
        errors.report(QStringLiteral("%1 of %2 fits failed or mean nothing").arg(doubtful).arg(reports->size()));
    if (!options.plotPath.isEmpty()) {
        FitPlotStyle style;
        style.logY = options.experiment.logY;
        if (!writeFitPlot(options.plotPath, *reports, style, error)) {
            errors.report(QStringLiteral("cannot write the plot %1").arg(error));
            return exitcode::Failure;
        }
    }
    return doubtful > 0 ? exitcode::Usage : exitcode::Ok;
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
    return {};
}

int runRecordedExperiment(const MeasureOptions &options, const OutputWriter &write, ErrorSink &errors)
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
                                          QStringLiteral("%1 run %2").arg(options.backgroundFrom, QString::number(recorded->run))};
    }
    return writeExperiment(options, *runs, background, write, errors);
}
