#pragma once
// What an experiment is asked for: the poll period, the quantity varied
// between runs, and the fit of the runs, live or from a record.
// geiger-measure reads it from its command line (measure/Options), the lab
// from its form (lab/Experiments).
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

struct ExperimentOptions {
    int intervalSeconds = 5;       // --intervals: the poll period
    QString varyName;              // --vary NAME[/UNIT]=V1,V2,...: "thickness"
    QString varyUnit;              // "mm"; empty without a unit
    QList<double> varyValues;
    QStringList varyTexts;         // the values as given, for the questions
    int runsEach = 1;              // --runs-each K
    QString fitModel;              // a model of the table of experiments (experiment/ExperimentTable); empty: no fit
    QString fromRecord;            // --from RECORD[:RUNS]: messungen.csv
    QList<qint64> fromRuns;        // empty: every run of the record
    bool freeExponent = false;
    bool joint = false;            // --joint: the runs fitted one by one fitted together too (one half-life)
    std::optional<double> deadTimeSeconds;
    // --fix NAME=VALUE: parameters held at a value, in the units the table
    // shows them in; the text as given for the table.
    struct Fixed {
        QString name;
        double value = 0;
        QString text;
    };
    QList<Fixed> fixed;
    std::optional<double> densityGramsPerCm3; // --density: the absorber's, for the mass attenuation
    QString absorber;                         // --absorber NAME: what the plates are made of
    std::optional<bool> logY;                 // --log-y, --linear-y; none: semi-log for the decays
    // Points left out of the fit (a window's table): a run by its place among
    // the runs given (0, 1, ...) with interval -1, or one interval of it (0,
    // 1, ... as intervalsOf gives them).
    QSet<QPair<int, int>> excluded;
    // The fit limited to the points whose x lies within [first, second]: an
    // interval's middle in minutes for the decays, the varied value for the fits
    // over a quantity.
    std::optional<std::pair<double, double>> range;
    // A fit of a run still counting, redone at every poll: its p (from a
    // bootstrap where counts are small) is left for the fit at the run's end,
    // and beyond 400 intervals its profile intervals come at every tenth.
    bool counting = false;
    // While a run counts: the last fit's parameters, where the next fit
    // starts instead of from the closed form (a poll moves the optimum
    // little). Taken only by a counting fit of as many parameters; the fit at
    // the run's end starts from the closed form, as every other does.
    std::vector<double> startFrom;
    // A counting fit with its profile intervals every time: for a caller that
    // fits a long run only now and then (the lab, beyond 400 intervals).
    bool profileWhileCounting = false;

    // The quantity as the record keeps it: "thickness/mm", or "thickness".
    QString quantity() const { return varyUnit.isEmpty() ? varyName : varyName + u'/' + varyUnit; }
    bool live() const { return fromRecord.isEmpty(); }
};

// "7", "3-9", "3,5,9", "3-5,9": the run numbers in order; none when the text
// does not parse.
std::optional<QList<qint64>> parseRunList(const QString &text);

// "RECORD" or "RECORD:RUNS" (one character a byte): the record's file and the
// runs (none: all); none with the reason in error.
std::optional<std::pair<QString, QList<qint64>>> parseRecordRuns(const QString &text, QString &error);
