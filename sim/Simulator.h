#pragma once
#include "Counter.h"
#include "Options.h"

#include <deque>
#include <optional>
#include <random>
#include <string>

class PseudoTerminal;
class WireLog;

// The counter on the master side of the pseudo-terminal: one poll() loop that
// reads commands, answers them through a queue of timed writes (delays, split
// answers, the flood) and runs the fault timers. Sleeps in poll() while
// nothing is due.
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
    void answer(char command, SimClock::time_point now);
    void enqueue(const std::string &bytes, SimClock::time_point now);
    void pump(SimClock::time_point now);
    std::optional<SimClock::time_point> nextDeadline() const;
    std::string randomBytes(std::size_t n, bool favourControls);

    const Options &options_;
    PseudoTerminal &pty_;
    WireLog &log_;
    int stopFd_;
    Counter counter_;
    CommandScanner scanner_;
    std::mt19937_64 random_;

    std::deque<Output> out_;
    SimClock::time_point lastDue_;
    bool blocked_ = false;  // the line takes no more bytes until POLLOUT
    std::optional<SimClock::time_point> floodAt_;
    std::optional<SimClock::time_point> hangupAt_;
};
