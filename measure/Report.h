#pragma once
#include "measure/Session.h"

#include <QByteArray>

#include <functional>
#include <memory>

using OutputWriter = std::function<void(const QByteArray &text)>;

// The readable table: a line for each run as it ends, under it the comparison
// with the background, and a line for each sample's series at the end.
// labelWidth: the widest sample name to expect.
std::unique_ptr<SessionOutput> makeTableOutput(OutputWriter write, qsizetype labelWidth);

// JSON lines: one object for each run, then one for each series.
std::unique_ptr<SessionOutput> makeJsonOutput(OutputWriter write);

// The decimals that show σ to two significant digits (negative: tens, hundreds);
// 0 for σ = 0.
int decimalsFor(double sigma);
// The value rounded to that many decimals (or to tens, hundreds for negative ones).
QString roundedTo(double value, int decimals);
// For a terminal: control characters (C0, DEL, C1) as \xNN, so that bytes from
// the counter or the command line cannot move, clear or retitle it.
QString terminalText(const QString &text);

// "ended", "aborted", "interrupted".
QString outcomeName(RunOutcome outcome);
