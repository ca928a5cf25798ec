#pragma once
// geiger-measure's one command line: a measurement, the workbook export, the
// fits of recorded runs and the monitor mode (--monitor) share one parser,
// one help text and the options they have in common (--port, --record,
// --handshake-timeout, --usv-per-cpm). Each option is declared once: its
// words, the modes that take it, whether it may repeat and its help for each
// mode; the parser's checks and the help are made from the declarations.
#include "cli/ExitCodes.h"
#include "experiment/ExperimentOptions.h"
#include "experiment/Session.h"
#include "monitor/MonitorOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for: a session's plan, and what geiger-measure
// does with its results.
struct MeasureOptions : SessionPlan {
    bool yes = false;
    QString plotPath;
    bool json = false;
    QString exportPath; // --export: write the record to this workbook, measure nothing
    QString exportFrom; // the record to export: a directory or a runs file; empty: the record's directory
};

struct ParsedArguments {
    MeasureOptions options;
    std::optional<MonitorOptions> monitor; // --monitor: the monitor mode, with its options
    bool help = false;
    bool version = false;
    QString error; // empty when the command line is valid
};

// The arguments, program name first, each character standing for one byte of
// the command line (Latin-1), so that port names and paths keep their bytes.
ParsedArguments parseArguments(const QStringList &arguments);

// The --help text: every option of every mode, the exit codes and examples.
QString helpText();
