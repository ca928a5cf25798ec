#pragma once
// geiger-measure's fits: of a session's runs at its end, or of recorded runs
// without the counter (--from). Fits them as --fit says, writes the table or
// JSON and the picture, and returns the exit code.
#include "measure/Options.h"
#include "measure/Report.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <functional>

struct ExperimentRun;
struct ExportSource;
struct ExperimentBackground;
struct FitReport;
class ErrorSink;

// Fits the runs and writes the results: each fit, the joint fit when --joint
// asks, the class's table of runs fitted one by one; the picture and the lab
// report when --plot and --report ask. Exit codes: 0 done and every fit means
// something; 2 runs that do not suit the model, or a fit that failed or means
// nothing (each still shown, with its reason); 1 a picture or report not
// written. runCaptions: the day and counter of recorded runs for the
// picture's titles; counter: the identification of a session's counter for
// the report (recorded runs carry their own).
int writeExperiment(const MeasureOptions &options, const QList<ExperimentRun> &runs,
                    const std::optional<ExperimentBackground> &background, const OutputWriter &write,
                    ErrorSink &errors, const QHash<qint64, QString> &runCaptions = {},
                    const QString &counter = {});

// Why a session as the options plan it cannot give the fit they ask for
// (absorption without --vary, a dead time without three runs and a
// background); empty when it can.
QString livePlanProblem(const MeasureOptions &options);

// --export FILE.xlsx --fit MODEL --from RECORD[:RUNS]: the fits of the
// recorded runs (and the joint fit) into the workbook of a session, beside
// the record's rows of those runs. Exit codes as exportWorkbook's; runs
// that cannot be fitted (the reason in error) give 2.
int exportFittedWorkbook(const MeasureOptions &options, const ExportSource &source, QString &error,
                         QStringList &warnings);

// --from RECORD[:RUNS]: reads the record, then as writeExperiment.
int runRecordedExperiment(const MeasureOptions &options, const OutputWriter &write, ErrorSink &errors);
