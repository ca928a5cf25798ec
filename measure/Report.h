#pragma once
#include "experiment/Session.h"

#include <QByteArray>

#include <functional>
#include <memory>

// Where text for standard output goes.
using OutputWriter = std::function<void(const QByteArray &text)>;

// The readable table: a line for each run as it ends, under it the comparison
// with the background, and a line for each sample's series at the end.
// labelWidth: the widest sample name to expect.
std::unique_ptr<SessionOutput> makeTableOutput(OutputWriter write, qsizetype labelWidth);

// JSON lines: one object for each run, then one for each series.
std::unique_ptr<SessionOutput> makeJsonOutput(OutputWriter write);
