#pragma once
#include "cli/ExitCodes.h"
#include "measure/ExperimentOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for.
struct MeasureOptions {
    QString port;        // 8-bit text, one character a byte, as the console keeps port names
    int minutes = 0;     // 1 to 300
    int runs = 1;        // sample runs
    std::optional<double> precisionPercent;
    std::optional<int> backgroundMinutes;
    QString backgroundFrom; // a record's messungen.csv
    std::optional<qint64> backgroundRun;
    bool yes = false;
    QStringList labels;
    QString plotPath;
    bool json = false;
    bool record = true;
    QString recordDirectory; // empty: the working directory
    int handshakeTimeoutSeconds = 30;
    QString exportPath; // --export: write the record to this workbook, measure nothing
    QString exportFrom; // the record to export: a directory or a runs file; empty: the record's directory
    ExperimentOptions experiment;
};

struct ParsedArguments {
    MeasureOptions options;
    bool help = false;
    bool version = false;
    QString error; // empty when the command line is valid
};

// The arguments, program name first, each character standing for one byte of
// the command line (Latin-1), so that port names and paths keep their bytes.
ParsedArguments parseArguments(const QStringList &arguments);

// The --help text: every option, the exit codes and an example session.
QString helpText();
