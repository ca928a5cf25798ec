#pragma once
// The joint fit of runs that measure one thing: one half-life for every
// decay run, each run with its own amplitude and background (one background
// for all where a background run is given, as each run's own fit takes it).
// Poisson maximum likelihood over all their intervals at once (fit/Models
// jointDecayProblem); its report, and the same fit seen run by run for the
// pictures.
#include "experiment/Experiment.h"

#include <QList>
#include <QString>

#include <optional>

// The joint decay of the sample runs among the runs given (the background
// runs serve as the background, else the one given), with the points and
// range the options leave out; the model "joint-decay". None with the reason
// in error when fewer than two runs can be fitted together.
std::optional<FitReport> fitJointDecay(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
                                       const std::optional<ExperimentBackground> &background, QString &error);

// A joint decay's fit as a decay report for each of its runs: that run's
// intervals, its A and B with the shared λ, their covariance taken from the
// joint fit's, for a picture of each run with its curve and pulls.
QList<FitReport> jointSlices(const FitReport &joint);
