/*
 * Keeps one counter conversation for the window and turns the counter's events into states, told
 * through OnStateChanged. connectTo() opens a port; a lost link starts the timer, which tries the
 * same port until it opens. A session may put its own callbacks on the counter, so sessionOver()
 * has to follow it to set the bench's again.
 */
#include "lab/LabBench.h"

#include "base/Failure.h"

#include <limits>

namespace {

// The window waits for the counter as long as it is open.
constexpr qint64 NoDeadline = std::numeric_limits<int>::max();

} // namespace

LabBench::LabBench(Clock &clock, SerialDeviceFactory makeDevice, ErrorSink &errors)
    : clock_(clock), errors_(errors), counter_(clock, makeDevice, errors), retry_(clock, RetryMs)
{
    retry_.OnTimer = [this] { retry(); };
    wire();
}

LabBench::~LabBench()
{
    retry_.OnTimer = nullptr;
}

void LabBench::wire()
{
    counter_.OnConnected = [this] { setState(State::Connected); };
    counter_.OnNoHandshake = nullptr;
    counter_.OnProbeUnanswered = [this] {
        if (state_ == State::Connecting)
            setState(State::NoAnswer);
    };
    counter_.OnCount = nullptr;
    counter_.OnRunOver = nullptr;
    counter_.OnLinkFailed = [this] { lost(); };
}

void LabBench::connectTo(const QString &port)
{
    // Stopped first, so that no tick reopens a port while another is chosen or after this one
    // failed to open.
    retry_.setEnabled(false);
    port_ = port;
    try {
        counter_.connect(port, NoDeadline);
    } catch (const EFailure &failure) {
        setState(State::Closed);
        errors_.report(failure.message(), failure.details());
        return;
    }
    setState(State::Connecting);
}

void LabBench::setCounter(const counter::CounterSetup &setup)
{
    if (counter_.running())
        return;
    counter_.setCounter(setup);
    if (!port_.isEmpty())
        connectTo(port_);
}

void LabBench::sessionOver()
{
    wire();
    // A link already Lost is left alone, as its timer runs; a Closed one has nothing to retry.
    if (counter_.ready())
        setState(State::Connected);
    else if (!counter_.running() && state_ != State::Closed && state_ != State::Lost)
        lost();
}

void LabBench::lost()
{
    setState(State::Lost);
    retry_.setEnabled(true);
}

void LabBench::retry()
{
    if (state_ != State::Lost)
        return;
    // The device may be back: open it again without a box while it is not.
    try {
        counter_.connect(port_, NoDeadline);
    } catch (const EFailure &) {
        return;
    }
    // Reached after a successful open; a failure returned above with the timer still on for the
    // next try.
    retry_.setEnabled(false);
    setState(State::Connecting);
}

void LabBench::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    if (OnStateChanged)
        OnStateChanged();
}
