#pragma once
#include <QStringList>

// geiger-measure --monitor: parses the monitor's command line, runs the
// station until a signal ends it and returns the exit code. arguments as
// parseArguments takes them (Latin-1, program name first).
int runMonitor(const QStringList &arguments, int argc, char *argv[]);
