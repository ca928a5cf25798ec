#pragma once
#include "record/Record.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class Clock;
class ErrorSink;
class TForm1;

// The window's measurement handlers it looks at.
enum class RunEvent { Start, End, Abort };

// Follows the window's measurements as the operator sees them: keeps each run
// in the measurement record and puts the counting uncertainty of the counts it
// shows into tooltips. It looks at what the handlers left on the screen once
// they have returned, whichever way they left: a send that fails ends a handler
// early, and the run is then where the window shows it.
class RunObserver {
public:
    RunObserver(TForm1 &form, Clock &clock, ErrorSink &errors, const QString &directory);

    // Looks at the window when it goes out of scope, at the end of the handler.
    class Watch {
    public:
        explicit Watch(std::function<void()> after) : after_(std::move(after)) {}
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;
        ~Watch();

    private:
        std::function<void()> after_;
    };
    [[nodiscard]] Watch watch(RunEvent event);
    // A count line being shown: running (panel 1) or as the result, with the
    // measuring time the window works its rate out over.
    [[nodiscard]] Watch watchCount(const QByteArray &line, bool result, int minutes);

    void linkLost();
    void portChosen();
    void programEnds();

private:
    enum class State { Idle, Running, AwaitingResult };

    void started();
    void over(RunOutcome outcome);
    void runningCount(const QByteArray &line);
    void resultShown(const QByteArray &line, int minutes);
    void interrupt();
    void writeRun();
    void report(const RecordProblem &problem);
    void keepTipsWithTheirTexts();
    double secondsSinceStart() const;

    TForm1 &form_;
    Clock &clock_;
    ErrorSink &errors_;
    MeasurementRecord record_;
    QSet<int> reported_; // the kinds of problem shown: each once

    // The run as the record keeps it.
    State state_ = State::Idle;
    RunRow row_;
    qint64 startMs_ = 0;

    // The window's last run, for the tooltips: from its start to its end or abort.
    std::optional<qint64> shownStartMs_;
    std::optional<qint64> shownEndMs_;
    QString resultTipFor_; // the label texts the tooltips were made for
    QString rateTipFor_;
};
