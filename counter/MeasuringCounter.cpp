#include "counter/MeasuringCounter.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "base/StrToInt.h"
#include "counter/CounterProtocol.h"

#include <QTimer>

#include <cmath>
#include <limits>

MeasuringCounter::MeasuringCounter(Clock &clock, const SerialDeviceFactory &makeDevice, ErrorSink &errors,
                                   const counter::CounterSetup &setup)
    : clock_(clock), errors_(errors), port_(makeDevice, errors), framing_(errors), setup_(setup),
      watchdog_(clock, counter::WatchdogIntervalMs), handshakeDeadline_(clock), poll_(clock, counter::PollIntervalMs),
      end_(clock), resultWait_(clock, ResultWaitMs)
{
    framing_.setComPort(&port_);
    framing_.OnPacket = [this](const QByteArray &received) { driver_->received(received); };
    makeDriver();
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
            errors_.report(QStringLiteral("The counter did not answer the %1 within %2 s")
                               .arg(driver_->stopText())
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
    driver_->leave();
    driver_->events = {};
    framing_.OnPacket = nullptr;
    port_.OnLinkLost = nullptr;
    for (TTimer *timer : {&watchdog_, &handshakeDeadline_, &poll_, &end_, &resultWait_})
        timer->OnTimer = nullptr;
}

void MeasuringCounter::makeDriver()
{
    const counter::DriverLink link{port_, framing_, clock_, errors_,
                                   [this](const QByteArray &command) { return send(command); }};
    driver_ = counter::makeDriver(setup_, link);
    driver_->events.answered = [this] {
        if (state_ == State::Connecting)
            watchdog_.setEnabled(false); // the counter has answered
    };
    driver_->events.identified = [this](const QByteArray &identification) { identified(identification); };
    driver_->events.count = [this](const QByteArray &line) { countLine(line); };
    driver_->events.note = [this](const QString &text) {
        if (OnNote)
            OnNote(text);
    };
}

void MeasuringCounter::setCounter(const counter::CounterSetup &setup)
{
    if (running())
        return;
    driver_->leave();
    setup_ = setup;
    makeDriver();
    if (state_ == State::Ready || state_ == State::Connecting) {
        // What the counter said was said in another protocol: connect() again.
        for (TTimer *timer : {&watchdog_, &handshakeDeadline_})
            timer->setEnabled(false);
        state_ = State::Closed;
        identification_.clear();
    }
}

void MeasuringCounter::connect(const QString &portName, qint64 handshakeTimeoutMs)
{
    // The watchdog runs from before the port opens, as the window's does from
    // its creation: its first probe comes 5 s after this one.
    watchdog_.setEnabled(true);
    // A counter connected again (after its link went away) says who it is anew.
    identification_.clear();
    try {
        port_.setBaudRate(setup_.baud.value_or(counter::defaultBaud(setup_.protocol)));
        port_.setPort(portName);
        port_.Open();
    } catch (...) {
        watchdog_.setEnabled(false);
        throw;
    }
    driver_->opened();
    state_ = State::Connecting;
    handshakeDeadline_.setInterval(int(handshakeTimeoutMs));
    handshakeDeadline_.setEnabled(true);
    try {
        driver_->probe(true);
    } catch (const EFailure &failure) {
        errors_.report(failure.message(), failure.details());
        linkFailed();
    }
}

// Keeps an EFailure thrown in a timer handler from escaping into the event loop; other exceptions
// pass through.
void MeasuringCounter::handle(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const EFailure &failure) {
        errors_.report(failure.message(), failure.details());
        linkFailed();
    }
}

// On false, linkFailed() has already run: the state is Failed and the callbacks have been made.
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
    driver_->probe(false);
    if (OnProbeUnanswered)
        OnProbeUnanswered();
}

void MeasuringCounter::identified(const QByteArray &identification)
{
    if (state_ != State::Connecting)
        return;
    identification_ = identification;
    state_ = State::Ready;
    handshakeDeadline_.setEnabled(false);
    watchdog_.setEnabled(false);
    if (OnConnected)
        OnConnected();
}

void MeasuringCounter::countLine(const QByteArray &received)
{
    switch (state_) {
    case State::Running: {
        if (awaitingStart_ && startAnswered(received))
            return;
        const std::optional<qint32> count = toInt32(QString::fromLatin1(received));
        if (count && *count > highestCount_)
            highestCount_ = *count;
        if (polled_)
            ++pollAnswers_;
        lastCount_ = received;
        if (OnCount)
            OnCount(countedMs().value_or(elapsedMs()), received);
        // Only an answer to a poll can stop the run: the start's answer comes
        // before any pulse was counted.
        if (precision_ && polled_ && state_ == State::Running) {
            if (count && *count > 0 && 100.0 / std::sqrt(double(*count)) <= *precision_)
                stopRun(Stop::Precision);
        }
        return;
    }
    case State::AwaitingResult:
        if (const std::optional<QString> problem = zeroRunProblem(received)) {
            resultWait_.setEnabled(false);
            refuse(*problem);
            return;
        }
        finishRun(received);
        return;
    case State::Closed:
    case State::Connecting:
    case State::Ready:
    case State::Failed:
        return;
    }
}

bool MeasuringCounter::startAnswered(const QByteArray &line)
{
    awaitingStart_ = false;
    const std::optional<qint32> count = toInt32(QString::fromLatin1(line));
    if (startedAgain_) {
        startCount_ = count;
        // Started again it answers 0: it was counting, and counts from here
        // now. A counter that still does not answer 0 is no counter left
        // counting; its counts are taken as it gives them, as ever.
        if (count == 0 && OnNote)
            OnNote(QStringLiteral("the counter on %1 was counting already: the start's \"$S\" stopped it at %2 "
                                  "pulses (a program stopped while it counted leaves it so); one more \"$S\" started "
                                  "it again, and the run counts from there")
                       .arg(port_.Port())
                       .arg(foundCount_));
        return false;
    }
    startCount_ = count;
    // The console's counter answers its start with the count it starts from,
    // 0. Any other count means it was counting already (a program stopped
    // while it counted leaves it so) and this "$S" stopped it.
    if (!count || *count == 0 || setup_.protocol != counter::Protocol::Native)
        return false;
    startedAgain_ = true;
    foundCount_ = *count;
    // The run begins anew with one more "$S": its time, its polls, its end.
    awaitingStart_ = true;
    startCount_.reset();
    startMs_ = clock_.nowMs();
    for (TTimer *timer : {&end_, &poll_}) {
        timer->setEnabled(false);
        timer->setEnabled(true);
    }
    driver_->restartCount();
    return true;
}

std::optional<QString> MeasuringCounter::zeroRunProblem(const QByteArray &result) const
{
    // A count that stayed at 0 from the start through every poll to the end:
    // the counter was not counting (the start's "$S" stopped one left
    // counting at 0, and the end's started it again) or its tube gave no
    // pulse. Either way, 0 is no result.
    if (setup_.protocol != counter::Protocol::Native || !timedRun_ || pollAnswers_ == 0 || highestCount_ != 0
        || startCount_ != 0 || toInt32(QString::fromLatin1(result)) != 0)
        return std::nullopt;
    return QStringLiteral("the counter on %1 counted 0 pulses from the start through %2 polls to the end: it was not "
                          "counting (a program stopped while the counter counted leaves it so, and this run's start "
                          "stopped it) or its tube gave no pulse; the run has no count. Run it again.")
        .arg(port_.Port())
        .arg(pollAnswers_);
}

void MeasuringCounter::refuse(const QString &why)
{
    end_.setEnabled(false);
    poll_.setEnabled(false);
    over_.elapsedMs = elapsedMs();
    over_.stop = Stop::Refused;
    over_.refusal = why;
    over_.result.reset();
    state_ = State::Ready;
    if (OnRunOver)
        OnRunOver(over_);
}

void MeasuringCounter::start(qint64 durationMs, std::optional<double> precisionPercent)
{
    if (state_ != State::Ready)
        return;
    durationMs_ = durationMs;
    precision_ = precisionPercent;
    beginRun(true);
    end_.setInterval(int(durationMs));
    end_.setEnabled(true);
    poll_.setEnabled(true);
    driver_->startCount();
}

void MeasuringCounter::beginRun(bool timed)
{
    polled_ = false;
    lastCount_.clear();
    over_ = RunOver{};
    timedRun_ = timed;
    awaitingStart_ = timed;
    startedAgain_ = false;
    startCount_.reset();
    highestCount_ = 0;
    pollAnswers_ = 0;
    // The time is taken before the timers start, so no poll can find the end
    // not yet due when its timer has already fired.
    startMs_ = clock_.nowMs();
    state_ = State::Running;
}

void MeasuringCounter::startCounting()
{
    if (state_ != State::Ready)
        return;
    durationMs_ = std::numeric_limits<qint64>::max();
    precision_.reset();
    beginRun(false);
    driver_->startCount();
}

void MeasuringCounter::restartCounting()
{
    if (state_ == State::Running && durationMs_ == std::numeric_limits<qint64>::max())
        driver_->restartCount();
}

void MeasuringCounter::read()
{
    if (state_ == State::Running)
        driver_->readCount();
}

void MeasuringCounter::pollTick()
{
    if (state_ != State::Running)
        return;
    // A poll falling due with the end is left out: the end's "$S" comes next.
    if (clock_.nowMs() - startMs_ >= durationMs_)
        return;
    polled_ = true;
    driver_->readCount();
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
    // Before the stop goes out: a driver may give the result at once.
    resultWait_.setEnabled(true);
    driver_->stopCount();
}

void MeasuringCounter::finishRun(std::optional<QByteArray> result)
{
    resultWait_.setEnabled(false);
    over_.result = std::move(result);
    if (const std::optional<qint64> counted = countedMs())
        over_.elapsedMs = *counted;
    over_.missedSeconds = missedSeconds();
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
        over_.elapsedMs = countedMs().value_or(elapsedMs());
        over_.missedSeconds = missedSeconds();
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
    case Stop::Refused:
        return QStringLiteral("refused");
    case Stop::LinkLost:
        break;
    }
    return QStringLiteral("link lost");
}
