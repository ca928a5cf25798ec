/*
 * Turns counted or recorded runs into fit results for the writer, messages for the error sink, a
 * picture where one is asked for, and an exit code. runRecordedExperiment reads the runs and the
 * background from records, gathers captions for a picture and hands them to writeExperiment, which
 * fits first, then writes the results, then draws. livePlanProblem stands apart: it judges a
 * session by its options alone, with no run needed.
 */
#include "measure/Fitting.h"

#include "base/Failure.h"
#include "experiment/Experiment.h"
#include "experiment/ExperimentTable.h"
#include "graph/FitPlot.h"
#include "record/RecordedRuns.h"
#include "experiment/Session.h"
#include "record/BackgroundRecord.h"
#include "record/Csv.h"

#include <QFile>

#include <algorithm>

namespace {

// The day each recorded run began and the counter that counted it, read from
// the record's own columns for the picture's titles: "2026-12-16, Orvelt
// GZ-1". Empty where the record cannot be read again or lacks the columns.
QHash<qint64, QString> recordedCaptions(const QString &path)
{
    QHash<qint64, QString> captions;
    QFile file(path);
    QString error;
    if (!openRegularFile(file, error))
        return captions;
    CsvReader reader(file);
    CsvRow row;
    if (!reader.next(row))
        return captions;
    // Found by name in the header row, so the order of the columns does not matter; without one of
    // the three there are no captions.
    const qsizetype run = row.indexOf("run"), start = row.indexOf("start"), counter = row.indexOf("counter");
    if (run < 0 || start < 0 || counter < 0)
        return captions;
    while (reader.next(row)) {
        // A row that ends before the last of the three columns is passed over, so the indexing
        // below stays in range.
        if (row.size() <= std::max({run, start, counter}))
            continue;
        bool ok = false;
        const qint64 number = row[run].toLongLong(&ok);
        if (!ok)
            continue;
        QStringList parts;
        if (!row[start].isEmpty())
            parts << QString::fromUtf8(row[start].left(10));
        if (const QByteArray name = textFromCsv(row[counter]); !name.isEmpty())
            parts << QString::fromUtf8(name);
        // A run number found twice keeps the caption of its later row.
        captions.insert(number, parts.join(QStringLiteral(", ")));
    }
    return captions;
}

} // namespace

int writeExperiment(const MeasureOptions &options, const QList<ExperimentRun> &runs,
                    const std::optional<ExperimentBackground> &background, const OutputWriter &write,
                    ErrorSink &errors, const QHash<qint64, QString> &runCaptions)
{
    QString error;
    // No value here means that nothing was fitted; a single fit that failed is still a report and
    // carries its own error.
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
        // Blank lines part the tables: one before every table but the first, and before the first
        // too in a live session. JSON gets none.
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
        style.runCaptions = runCaptions;
        if (!writeFitPlot(options.plotPath, *reports, style, error)) {
            errors.report(QStringLiteral("cannot write the plot %1").arg(error));
            // A picture not written outranks doubtful fits, so 1 is returned even where 2 would
            // follow; the results are out by then.
            return exitcode::Failure;
        }
    }
    return doubtful > 0 ? exitcode::Usage : exitcode::Ok;
}

QString livePlanProblem(const MeasureOptions &options)
{
    const ExperimentModel *model = experimentModel(options.experiment.fitModel);
    if (!model)
        return {};
    if (model->shape == RunShape::Quantity && options.experiment.varyValues.isEmpty())
        return QStringLiteral("--fit %1 fits the rate against a quantity varied between runs: give --vary "
                              "NAME=V1,V2,...")
            .arg(model->name);
    // Two runs, or three without a background, are refused; three runs with --background-minutes
    // 10 pass.
    if (model->shape == RunShape::TwoSources
        && (options.runs != 3 || (!options.backgroundMinutes && options.backgroundFrom.isEmpty())))
        return QStringLiteral("--fit %1 needs three runs, source 1, both sources, source 2 (--label A --label A+B "
                              "--label B), and a background (--background-minutes or --background-from)")
            .arg(model->name);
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
        // Fitting on without a background that was asked for would change the result, so a failed
        // read ends the command.
        const auto recorded = readRecordedBackground(options.backgroundFrom, options.backgroundRun, error);
        if (!recorded) {
            errors.report(error);
            return exitcode::Usage;
        }
        background = ExperimentBackground{recorded->count, recorded->minutes,
                                          QStringLiteral("%1 run %2").arg(options.backgroundFrom, QString::number(recorded->run))};
    }
    // Captions mean reading the record a second time, so this is done for a picture alone.
    return writeExperiment(options, *runs, background, write, errors,
                           options.plotPath.isEmpty() ? QHash<qint64, QString>()
                                                      : recordedCaptions(options.experiment.fromRecord));
}
