#pragma once
#include "cli/Stderr.h"
#include "record/Record.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class Clock;
class QLabel;
class TStatusBar;

// The window's side of the record and of the counting uncertainty: the
// measurement handlers tell it what happened (a run started, a count line
// shown, the run ended or was aborted, the link lost, another port chosen, the
// program ending) and it keeps each run in the measurement record and puts the
// uncertainty of the counts shown into tooltips. It learns nothing from what a
// widget shows; the tooltips are the only widgets it touches. The record is an
// addition to the window: what goes wrong with it raises no box in the
// operator's way, it is told on standard error and in the tooltips of the
// running count and of the result.
class RunObserver {
public:
    // The widgets whose tooltips explain the counts they show.
    struct Tips {
        QLabel *result;      // the total pulses
        QLabel *rate;        // the rate in pulses per minute
        TStatusBar *status;  // panel 1, the running count
    };
    RunObserver(const Tips &tips, Clock &clock, const QString &directory);

    // The counter's identification line, as it came after "Reset".
    void counterIdentified(const QByteArray &line);
    // The handshake begins again (another port, a device back): no identification yet.
    void handshakeRestarted();
    // The start's "$S" is about to go out on the port, for the preset minutes.
    void runStarted(const QString &port, int presetMinutes);
    // The end's "$S" has gone out.
    void runEnded();
    // The measurement timer is stopped by the abort; its "$S" follows.
    void runAborted();
    // A count line shown while the run goes on.
    void countShown(const QByteArray &line);
    // The count line after the end shown as the result, with the measuring
    // time the window works its rate out over and the rate it shows (none when
    // the line is no number).
    void resultShown(const QByteArray &line, int minutes, std::optional<qint64> shownIpm);

    void linkLost();
    void portChosen();
    void programEnds();

private:
    enum class State { Idle, Running, AwaitingResult };

    void over(RunOutcome outcome);
    void interrupt();
    void writeRun();
    void report(const RecordProblem &problem);
    void keepTipsWithTheirTexts();
    void showResultTip(const QString &tip);
    void showStatusTip(const QString &tip);
    QString withNotes(const QString &tip) const;
    double secondsSinceStart() const;

    Tips tips_;
    Clock &clock_;
    cli::StderrSink stderr_;
    MeasurementRecord record_;
    QSet<int> reported_; // the kinds of problem told: each once
    QStringList notes_;  // their messages, for the tooltips
    QString identification_;

    // The run as the record keeps it.
    State state_ = State::Idle;
    RunRow row_;
    qint64 startMs_ = 0;

    // The window's last run, for the tooltips: from its start to its end or abort.
    std::optional<qint64> shownStartMs_;
    std::optional<qint64> shownEndMs_;
    QString resultTipFor_; // the label texts the tooltips were made for
    QString rateTipFor_;
    QString resultTip_;    // what the tooltips explain, without the notes
    QString statusTip_;
};
