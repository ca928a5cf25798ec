/*
 * Draws nothing: each call leaves a reason in error and returns false.
 */
#include "measure/FitPlot.h"

#include "measure/Experiment.h"

bool writeFitPlot(const QString &path, const QList<FitReport> &reports, QString &error)
{
    Q_UNUSED(path);
    Q_UNUSED(reports);
    error = QStringLiteral("not drawn yet");
    return false;
}
