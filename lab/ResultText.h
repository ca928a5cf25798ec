#pragma once
// What the lab's result box says of a session, a line each, in the window's
// language: the fit's figures with their σ and 68 % intervals, its warnings,
// χ²_λ/ndf and p with the way p was found, and the method; for a counting
// series the χ² test of the runs, for a background and sample the decision
// for each run.
#include "experiment/FitTexts.h" // localFitText, localDecimals: a fit's texts and numbers in the window's language
#include "lab/LabSession.h"

#include <QString>
#include <QStringList>

QStringList resultLines(const LabSession &session);

// A figure's name as the result box shows it ("half-life" in the system's language).
QString figureName(const FitFigure &figure);
// "2,552 ± 0,034" in the locale's digits and decimal sign, σ to two significant digits.
QString localFigure(double value, double sigma);
// A fit's figure as the command's table shows it ("2,552 ± 0,034 min"), in
// the window's decimal sign and words.
QString localFigureText(const FitFigure &figure);
// A run's name as the fits word it ("run 3"), in the window's words.
QString localRunName(const QString &name);
