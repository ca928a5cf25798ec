/*
 * Drives one counter as a state machine fed by three timers and by the counter's callbacks.
 * begin() connects, connected() opens the first interval, tick() asks for a reading, and
 * countLine() turns the answer into a row through emitInterval(). An unanswered read or a failed
 * link goes to lost(), which closes the interval without a count and leaves a new try to the retry
 * timer. stop() aborts the counter and waits for its run-over callback, so the last row goes out
 * before finish() gives the exit code. state_ decides what a late callback may still do.
 */
#include "monitor/IntervalLoop.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "counter/MeasuringCounter.h"
#include "cli/ExitCodes.h"

#include <utility>

namespace {

// The count a count line begins with; none when its digits do not make one.
std::optional<qint64> leadingCount(const QByteArray &line)
{
    qsizetype digits = 0;
    // Eighteen digits stay below 10^18, so the conversion cannot overflow a qint64. "123 x" gives
    // 123, while "-5" and an empty line give none.
    while (digits < line.size() && digits < 18 && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    return line.left(digits).toLongLong();
}

} // namespace

// lastSeq is the last number already used: rows add one before they take it, so 41 here makes the
// first row 42.
IntervalLoop::IntervalLoop(QString port, qint64 intervalMs, qint64 handshakeTimeoutMs, qint64 lastSeq,
                           MonitorPlatform platform, counter::CounterSetup counter)
    : port_(std::move(port)), setup_(counter), intervalMs_(intervalMs), handshakeTimeoutMs_(handshakeTimeoutMs), seq_(lastSeq),
      platform_(std::move(platform)), tick_(platform_.clock, int(intervalMs)),
      answerWait_(platform_.clock, MeasuringCounter::ResultWaitMs), retry_(platform_.clock, RetryMs)
{
    tick_.OnTimer = [this] { guarded(platform_.errors, [this] { tick(); }); };
    answerWait_.OnTimer = [this] {
        guarded(platform_.errors, [this] {
            // Switched off first, so one read leads to one decision unless the wait is armed again
            // below.
            answerWait_.setEnabled(false);
            // A wait that ran out long after it was due found the program
            // blocked (a slow name lookup, say): the answer may be waiting
            // to be read. It gets one more second.
            if (!lateWaitGiven_ && platform_.clock.nowMs() - readMs_ > MeasuringCounter::ResultWaitMs + 1000) {
                // tick() clears this for each read, so a reading gets the extra second once. A
                // timer that fires 200 ms past the wait gives up at once; one that fires 1500 ms
                // past it gets the second.
                lateWaitGiven_ = true;
                answerWait_.setInterval(1000);
                answerWait_.setEnabled(true);
                return;
            }
            platform_.errors.report(QStringLiteral("the counter on %1 did not answer %2 within %3 s")
                                        .arg(port_, counter_->readText())
                                        .arg(MeasuringCounter::ResultWaitMs / 1000));
            lost();
        });
    };
    retry_.OnTimer = [this] {
        guarded(platform_.errors, [this] {
            // Each try is armed singly: a failed one comes back through retryLater().
            retry_.setEnabled(false);
            if (state_ == State::Waiting)
                connectCounter();
        });
    };
}

IntervalLoop::~IntervalLoop()
{
    // The callbacks capture this, so the counter and the timers must forget them before the
    // members go.
    detach();
    for (TTimer *timer : {&tick_, &answerWait_, &retry_})
        timer->OnTimer = nullptr;
}

void IntervalLoop::detach()
{
    // Silences the counter without destroying it; there is none until the first try to connect.
    if (!counter_)
        return;
    counter_->OnConnected = nullptr;
    counter_->OnNoHandshake = nullptr;
    counter_->OnCount = nullptr;
    counter_->OnRunOver = nullptr;
    counter_->OnLinkFailed = nullptr;
}

std::optional<double> IntervalLoop::tubeSensitivity() const
{
    return counter_ ? counter_->tubeSensitivity() : std::nullopt;
}

void IntervalLoop::resumeAfter(const QDateTime &end, qint64 cumulative)
{
    // Takes effect only for the first counter found counting, and a reconnection drops it, so it
    // has to be set before begin().
    resume_ = std::pair{end, cumulative};
}

void IntervalLoop::emitGap(qint64 cumulative)
{
    // Only after the earlier run's last reading, and only once: a count
    // below that reading is another count (the counter was started anew).
    const auto resume = std::exchange(resume_, std::nullopt);
    if (!resume || cumulative < resume->second || !resume->first.isValid())
        return;
    IntervalRow row;
    row.seq = ++seq_;
    row.start = resume->first;
    row.end = platform_.utcNow();
    // The gap began in another run, so its length comes from the wall clock and not from nowMs().
    row.seconds = double(resume->first.msecsTo(row.end)) / 1000.0;
    // A kept reading of 5000 and an answer of 5600 give 600 pulses; an equal answer gives a row
    // with 0.
    row.count = cumulative - resume->second;
    row.cumulative = cumulative;
    row.counter = QString::fromLatin1(identification_);
    row.protocol = counter::protocolName(setup_.protocol);
    row.flags << QStringLiteral("gap");
    if (OnInterval)
        OnInterval(row);
}

void IntervalLoop::begin()
{
    if (state_ == State::Idle)
        connectCounter();
}

void IntervalLoop::connectCounter()
{
    // The old counter is silenced before it is destroyed, so its end cannot call back into the
    // loop while counter_ is being replaced.
    detach();
    counter_.reset();
    counter_ = std::make_unique<MeasuringCounter>(platform_.clock, platform_.makeDevice, platform_.errors, setup_);
    counter_->OnConnected = [this] { connected(); };
    counter_->OnNoHandshake = [this] {
        // Until a counter has answered once, silence ends the loop with an exit code; after that
        // it only means another try.
        if (!everCounted_) {
            platform_.errors.report(QStringLiteral("no answer from the counter on %1 within %2 s")
                                        .arg(port_)
                                        .arg(handshakeTimeoutMs_ / 1000));
            finish(exitcode::NoHandshake);
        } else {
            retryLater();
        }
    };
    counter_->OnCount = [this](qint64, const QByteArray &line) { countLine(line); };
    counter_->OnRunOver = [this](const MeasuringCounter::RunOver &over) {
        if (state_ == State::Stopping)
            runOver(over.result);
    };
    // While stopping, a failed link still yields the last row, without a count. Before the first
    // handshake it ends the loop; later it starts the retries.
    counter_->OnLinkFailed = [this] {
        if (state_ == State::Stopping)
            runOver(std::nullopt);
        else if (state_ == State::Connecting && !everCounted_)
            finish(exitcode::LinkLost);
        else if (state_ == State::Counting || state_ == State::Connecting)
            lost();
    };
    // Set before connect(), because connected() and the link failure handler act on this state and
    // could be called from inside it.
    state_ = State::Connecting;
    try {
        counter_->connect(port_, handshakeTimeoutMs_);
        // An opened port clears the mark, so the next time it goes missing is noted again, once
        // and not at every try.
        portMissingSaid_ = false;
    } catch (const EFailure &failure) {
        if (!everCounted_) {
            platform_.errors.report(QStringLiteral("port %1: %2").arg(port_, failure.message()), failure.details());
            finish(exitcode::PortNotOpened);
            return;
        }
        if (!portMissingSaid_ && OnNote)
            OnNote(QStringLiteral("waiting for the port %1: %2").arg(port_, failure.message()));
        portMissingSaid_ = true;
        retryLater();
    }
}

void IntervalLoop::retryLater()
{
    // The counter that failed stays until the next try replaces it: this may
    // run inside one of its own callbacks.
    state_ = State::Waiting;
    retry_.setEnabled(true);
}

void IntervalLoop::connected()
{
    if (state_ != State::Connecting)
        return;
    identification_ = counter_->identification();
    if (everCounted_)
        resume_.reset(); // a lost link's interval covers the time since the last reading
    // Set for the first connection too, so the first interval row after any handshake is flagged,
    // the run's very first included.
    restarted_ = true;
    everCounted_ = true;
    awaitingBase_ = true;
    restartSent_ = false;
    awaitingRead_ = false;
    // A new connection has its own base; a difference to a reading from before it would mean
    // nothing.
    lastCumulative_.reset();
    // Must come before startCounting(), since countLine() drops what arrives in any other state.
    state_ = State::Counting;
    intervalStartMs_ = platform_.clock.nowMs();
    intervalStart_ = platform_.utcNow();
    tick_.setInterval(int(intervalMs_));
    tick_.setEnabled(true);
    counter_->startCounting();
    // Looked at again because a failure during startCounting() may already have left Counting.
    if (state_ == State::Counting && OnCounting)
        OnCounting();
}

void IntervalLoop::countLine(const QByteArray &line)
{
    const std::optional<qint64> count = leadingCount(line);
    if (!count || state_ != State::Counting)
        return;
    if (awaitingBase_) {
        // A start answers 0: the count begins anew. Any other answer means
        // the counter was counting already (the monitor before a crash left
        // it so) and this "$S" stopped it; one more starts it again.
        if (*count != 0 && !restartSent_) {
            restartSent_ = true;
            if (OnNote)
                OnNote(QStringLiteral("the counter on %1 was counting already (%2 pulses); started it again")
                           .arg(port_)
                           .arg(*count));
            // The gap takes the pulses and the time up to now; the interval's start is then moved
            // here so that the two do not overlap. awaitingBase_ stays set, and restartSent_ makes
            // the next answer the base whatever it is.
            emitGap(*count);
            intervalStartMs_ = platform_.clock.nowMs();
            intervalStart_ = platform_.utcNow();
            counter_->restartCounting();
            return;
        }
        // The start's answer: what the counter counts from.
        awaitingBase_ = false;
        lastCumulative_ = *count;
        lastCountedMs_ = counter_->countedMs().value_or(0);
        lastMissed_ = counter_->missedSeconds();
        return;
    }
    // Without an open read a count line belongs to no interval and is dropped.
    if (!awaitingRead_)
        return;
    awaitingRead_ = false;
    answerWait_.setEnabled(false);
    // The interval ends when the read was asked for, so a slow answer does not lengthen it.
    emitInterval(*count, readAt_, readMs_, QString());
}

void IntervalLoop::tick()
{
    if (state_ != State::Counting)
        return;
    if (awaitingRead_)
        return; // the answer wait decides about the last reading
    readMs_ = platform_.clock.nowMs();
    readAt_ = platform_.utcNow();
    // Set before read(), so the answer is recognised however soon it comes.
    awaitingRead_ = true;
    lateWaitGiven_ = false;
    answerWait_.setInterval(MeasuringCounter::ResultWaitMs);
    answerWait_.setEnabled(true);
    counter_->read();
}

// Builds every row but the gap's and then makes this end the next start, so the intervals join
// without a hole. No cumulative count means a row that has only its times and flags.
void IntervalLoop::emitInterval(std::optional<qint64> cumulative, const QDateTime &end, qint64 endMs,
                                const QString &flag)
{
    IntervalRow row;
    row.seq = ++seq_;
    row.start = intervalStart_;
    row.end = end;
    row.seconds = double(endMs - intervalStartMs_) / 1000.0;
    row.counter = QString::fromLatin1(identification_);
    row.protocol = counter::protocolName(setup_.protocol);
    if (restarted_)
        row.flags << QStringLiteral("restarted");
    restarted_ = false;
    if (const std::optional<qint64> counted = counter_->countedMs(); cumulative && counted) {
        // The seconds the counter summed, not the time that passed here.
        row.seconds = double(*counted - lastCountedMs_) / 1000.0;
        // Both totals run since the start, so the row takes differences: 60000 ms then 118000 ms
        // gives 58 s, and 3 missed then 5 gives 2.
        row.missedSeconds = counter_->missedSeconds() - lastMissed_;
        if (*row.missedSeconds > 0)
            row.flags << QStringLiteral("missed seconds");
        lastCountedMs_ = *counted;
        lastMissed_ = counter_->missedSeconds();
    }
    if (cumulative) {
        row.cumulative = cumulative;
        // From 1200 to 1260 the row counts 60. From 1200 to 40 it counts 40 and is flagged, as
        // pulses between the last reading and the reset are unknown.
        if (lastCumulative_ && *cumulative >= *lastCumulative_) {
            row.count = *cumulative - *lastCumulative_;
        } else {
            // The count went back: the counter started again by itself.
            row.count = *cumulative;
            if (lastCumulative_)
                row.flags << QStringLiteral("counter reset");
        }
        lastCumulative_ = cumulative;
    }
    if (!flag.isEmpty())
        row.flags << flag;
    // Moved on before the handler runs, so a stop() called from it starts from the new interval.
    intervalStartMs_ = endMs;
    intervalStart_ = end;
    if (OnInterval)
        OnInterval(row);
}

void IntervalLoop::lost()
{
    // While connecting no interval is open, so there is no row to close.
    if (state_ == State::Counting) {
        tick_.setEnabled(false);
        answerWait_.setEnabled(false);
        awaitingRead_ = false;
        emitInterval(std::nullopt, platform_.utcNow(), platform_.clock.nowMs(), QStringLiteral("link lost"));
    }
    // The row's handler may have called stop() meanwhile; no retry may follow then.
    if (state_ == State::Finished || state_ == State::Stopping)
        return;
    if (OnNote)
        OnNote(QStringLiteral("the link to the counter on %1 is lost; trying it every %2 s")
                   .arg(port_)
                   .arg(RetryMs / 1000));
    retryLater();
}

void IntervalLoop::stop()
{
    switch (state_) {
    case State::Counting:
        // Set before abort(), because the run-over callback is ignored in any other state.
        state_ = State::Stopping;
        tick_.setEnabled(false);
        answerWait_.setEnabled(false);
        // The last interval ends at this moment; runOver() uses these times however long the
        // counter takes to answer.
        readMs_ = platform_.clock.nowMs();
        readAt_ = platform_.utcNow();
        counter_->abort();
        return;
    case State::Stopping:
    case State::Finished:
        return;
    case State::Idle:
    case State::Connecting:
    case State::Waiting:
        // No interval is open in these states, so the loop ends at once and without a row.
        finish(exitcode::Interrupted);
        return;
    }
}

void IntervalLoop::runOver(const std::optional<QByteArray> &result)
{
    // Stays empty when the link failed during the stop or the result begins with no digit; the row
    // is emitted all the same.
    std::optional<qint64> cumulative;
    if (result)
        cumulative = leadingCount(*result);
    if (awaitingBase_)
        cumulative.reset(); // stopped before the start was even answered
    emitInterval(cumulative, readAt_, readMs_, QStringLiteral("stopped"));
    finish(exitcode::Interrupted);
}

void IntervalLoop::finish(int code)
{
    // The first exit code stands, and OnFinished is called once even if its handler calls stop().
    if (state_ == State::Finished)
        return;
    state_ = State::Finished;
    for (TTimer *timer : {&tick_, &answerWait_, &retry_})
        timer->setEnabled(false);
    if (OnFinished)
        OnFinished(code);
}
