#pragma once
// geiger-measure's fits of recorded runs, without the counter: reads the runs
// named by --from, fits them as --fit says, writes the table or JSON and the
// picture, and returns the exit code.
#include "measure/Options.h"

#include <QByteArray>
#include <QList>

#include <functional>

struct ExperimentRun;
struct ExperimentBackground;
struct FitReport;
class ErrorSink;

using ExperimentWriter = std::function<void(const QByteArray &text)>;

// Fits the runs and writes the results (and the picture, when --plot asks).
// Exit codes: 0 done, 2 runs that do not suit the model, 1 a picture not written.
int writeExperiment(const MeasureOptions &options, const QList<ExperimentRun> &runs,
                    const std::optional<ExperimentBackground> &background, const ExperimentWriter &write,
                    ErrorSink &errors);

// --from RECORD[:RUNS]: reads the record, then as writeExperiment.
int runRecordedExperiment(const MeasureOptions &options, const ExperimentWriter &write, ErrorSink &errors);
