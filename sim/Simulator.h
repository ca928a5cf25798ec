#pragma once
#include "Device.h"
#include "Options.h"

#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>

class PseudoTerminal;
class WireLog;

// The counter on the master side of the pseudo-terminal: one poll() loop that
// hands what arrives to the counter's protocol, sends its answers and what it
// sends each second through a queue of timed writes (delays, split answers,
// the flood) and runs the fault timers. Sleeps in poll() while nothing is due.
class Simulator {
public:
    Simulator(const Options &options, PseudoTerminal &pty, WireLog &log, int stopFd,
              SimClock::time_point start, std::uint64_t seed);

    enum class End { Stopped, HungUp };
    // Runs until a byte arrives on stopFd or the hang-up time has come.
    // Throws std::runtime_error when the pseudo-terminal fails.
    End run();

private:
    struct Output {
        SimClock::time_point due;
        std::string bytes;
        std::size_t written = 0;
        std::uint64_t floodLeft = 0;  // random bytes still to come after `bytes`
        bool flood = false;
    };

    void receive();
    void answer(const Exchange &exchange, SimClock::time_point now);
    void ticks(SimClock::time_point now);
    void watchLine(SimClock::time_point now);
    void enqueue(const std::string &bytes, SimClock::time_point now);
    void pump(SimClock::time_point now);
    std::optional<SimClock::time_point> nextDeadline() const;
    std::string randomBytes(std::size_t n, bool favourControls);

    const Options &options_;
    PseudoTerminal &pty_;
    WireLog &log_;
    int stopFd_;
    std::unique_ptr<Device> device_;
    std::mt19937_64 random_;
    std::optional<unsigned> lineSeen_; // the line speed last seen on the slave

    std::deque<Output> out_;
    SimClock::time_point lastDue_;
    bool blocked_ = false;  // the line takes no more bytes until POLLOUT
    std::optional<SimClock::time_point> floodAt_;
    std::optional<SimClock::time_point> hangupAt_;
};
