#include "counter/MeasuringCounter.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "base/StrToInt.h"
#include "counter/CounterProtocol.h"

#include <QTimer>

#include <cmath>
#include <limits>

MeasuringCounter::MeasuringCounter(Clock &clock, const SerialDeviceFactory &makeDevice, ErrorSink &errors)
    : clock_(clock), errors_(errors), port_(makeDevice, errors), framing_(errors),
      watchdog_(clock, counter::WatchdogIntervalMs), handshakeDeadline_(clock), poll_(clock, counter::PollIntervalMs),
      end_(clock), resultWait_(clock, ResultWaitMs)
{
    framing_.setComPort(&port_);
    framing_.OnPacket = [this](const QByteArray &received) { line(received); };
    watchdog_.OnTimer = [this] { handle([this] { watchdogTick(); }); };
    handshakeDeadline_.OnTimer = [this] {
        handle([this] {
            handshakeDeadline_.setEnabled(false);
            watchdog_.setEnabled(false);
            if (state_ == State::Connecting && OnNoHandshake)
                OnNoHandshake();
        });
    };
    poll_.OnTimer = [this] { handle([this] { pollTick(); }); };
    end_.OnTimer = [this] { handle([this] { stopRun(Stop::Time); }); };
    resultWait_.OnTimer = [this] {
        handle([this] {
            errors_.report(QStringLiteral("The counter did not answer the \"$S\" that ended the run within %1 s")
                               .arg(ResultWaitMs / 1000));
            linkFailed();
        });
    };
    // A run cannot go on over a link that went away: the port does not wait
    // for its device to come back.
    port_.ReopenWhenBack = false;
    port_.OnLinkLost = [this] { linkFailed(); };
}

MeasuringCounter::~MeasuringCounter()
{
    framing_.OnPacket = nullptr;
    port_.OnLinkLost = nullptr;
    for (TTimer *timer : {&watchdog_, &handshakeDeadline_, &poll_, &end_, &resultWait_})
        timer->OnTimer = nullptr;
}

void MeasuringCounter::connect(const QString &portName, qint64 handshakeTimeoutMs)
{
    // The watchdog runs from before the port opens, as the window's does from
    // its creation: its first probe comes 5 s after this one.
    watchdog_.setEnabled(true);
    // A counter connected again (after its link went away) says who it is anew.
    resetSeen_ = false;
    identification_.clear();
    port_.setPort(portName);
    try {
        port_.Open();
    } catch (...) {
        watchdog_.setEnabled(false);
        throw;
    }
    framing_.setStartString(QByteArray("\n"));
    framing_.setStopString(QByteArray("\r"));
    state_ = State::Connecting;
    handshakeDeadline_.setInterval(int(handshakeTimeoutMs));
    handshakeDeadline_.setEnabled(true);
    try {
        counter::sendProbe(port_, clock_, counter::Info, counter::StartupProbeWaitMs);
    } catch (const EFailure &failure) {
        errors_.report(failure.message(), failure.details());
        linkFailed();
    }
}

void MeasuringCounter::handle(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const EFailure &failure) {
        errors_.report(failure.message(), failure.details());
        linkFailed();
    }
}

bool MeasuringCounter::send(const QByteArray &command)
{
    try {
        port_.WriteStr(command);
        return true;
    } catch (const EFailure &failure) {
        errors_.report(failure.message(), failure.details());
        linkFailed();
        return false;
    }
}

void MeasuringCounter::watchdogTick()
{
    if (!port_.Connected())
        return;
    counter::sendProbe(port_, clock_, counter::Info, counter::WatchdogProbeWaitMs);
    if (OnProbeUnanswered)
        OnProbeUnanswered();
}

void MeasuringCounter::line(const QByteArray &received)
{
    switch (state_) {
    case State::Connecting:
        switch (counter::handshakeStep(received, resetSeen_)) {
        case counter::HandshakeStep::Answered:
            watchdog_.setEnabled(false); // the counter has answered
            break;
        case counter::HandshakeStep::None:
            break;
        case counter::HandshakeStep::Identified:
            identification_ = received;
            state_ = State::Ready;
            handshakeDeadline_.setEnabled(false);
            if (OnConnected)
                OnConnected();
            break;
        }
        return;
    case State::Running:
        if (!counter::isCountLine(received))
            return;
        lastCount_ = received;
        if (OnCount)
            OnCount(elapsedMs(), received);
        // Only an answer to a poll can stop the run: the start's answer comes
        // before any pulse was counted.
        if (precision_ && polled_) {
            const std::optional<qint32> count = toInt32(QString::fromLatin1(received));
            if (count && *count > 0 && 100.0 / std::sqrt(double(*count)) <= *precision_)
                stopRun(Stop::Precision);
        }
        return;
    case State::AwaitingResult:
        if (counter::isCountLine(received))
            finishRun(received);
        return;
    case State::Closed:
    case State::Ready:
    case State::Failed:
        return;
    }
}

void MeasuringCounter::start(qint64 durationMs, std::optional<double> precisionPercent)
{
    if (state_ != State::Ready)
        return;
    durationMs_ = durationMs;
    precision_ = precisionPercent;
    polled_ = false;
    lastCount_.clear();
    over_ = RunOver{};
    // The time is taken before the timers start, so no poll can find the end
    // not yet due when its timer has already fired.
    startMs_ = clock_.nowMs();
    state_ = State::Running;
    end_.setInterval(int(durationMs));
    end_.setEnabled(true);
    poll_.setEnabled(true);
    send(counter::StartStop);
}

void MeasuringCounter::startCounting()
{
    if (state_ != State::Ready)
        return;
    durationMs_ = std::numeric_limits<qint64>::max();
    precision_.reset();
    polled_ = false;
    lastCount_.clear();
    over_ = RunOver{};
    startMs_ = clock_.nowMs();
    state_ = State::Running;
    send(counter::StartStop);
}

void MeasuringCounter::restartCounting()
{
    if (state_ == State::Running && durationMs_ == std::numeric_limits<qint64>::max())
        send(counter::StartStop);
}

void MeasuringCounter::read()
{
    if (state_ == State::Running)
        send(counter::Info);
}

void MeasuringCounter::pollTick()
{
    if (state_ != State::Running)
        return;
    // A poll falling due with the end is left out: the end's "$S" comes next.
    if (clock_.nowMs() - startMs_ >= durationMs_)
        return;
    polled_ = true;
    send(counter::Info);
}

void MeasuringCounter::abort()
{
    if (state_ == State::Running)
        stopRun(Stop::Abort);
}

void MeasuringCounter::stopRun(Stop why)
{
    if (state_ != State::Running)
        return;
    over_.stop = why;
    over_.elapsedMs = elapsedMs();
    end_.setEnabled(false);
    poll_.setEnabled(false);
    state_ = State::AwaitingResult;
    if (send(counter::StartStop))
        resultWait_.setEnabled(true);
}

void MeasuringCounter::finishRun(std::optional<QByteArray> result)
{
    resultWait_.setEnabled(false);
    over_.result = std::move(result);
    state_ = State::Ready;
    if (OnRunOver)
        OnRunOver(over_);
}

qint64 MeasuringCounter::elapsedMs() const
{
    if (state_ == State::AwaitingResult)
        return over_.elapsedMs;
    return state_ == State::Running ? clock_.nowMs() - startMs_ : 0;
}

void MeasuringCounter::linkFailed()
{
    if (state_ == State::Failed)
        return;
    const State was = state_;
    for (TTimer *timer : {&watchdog_, &handshakeDeadline_, &poll_, &end_, &resultWait_})
        timer->setEnabled(false);
    if (was == State::Running) {
        over_.stop = Stop::LinkLost;
        over_.elapsedMs = elapsedMs();
    }
    state_ = State::Failed;
    if ((was == State::Running || was == State::AwaitingResult) && OnRunOver) {
        over_.result.reset();
        OnRunOver(over_);
    }
    if (OnLinkFailed)
        OnLinkFailed();
}

QString MeasuringCounter::stopName(Stop stop)
{
    switch (stop) {
    case Stop::Time:
        return QStringLiteral("time");
    case Stop::Precision:
        return QStringLiteral("precision");
    case Stop::Abort:
        return QStringLiteral("abort");
    case Stop::LinkLost:
        break;
    }
    return QStringLiteral("link lost");
}
