#pragma once
#include "monitor/MonitorOptions.h"

// geiger-measure --monitor: runs the station the options describe until a
// signal ends it and returns the exit code.
int runMonitor(const MonitorOptions &options, int argc, char *argv[]);
