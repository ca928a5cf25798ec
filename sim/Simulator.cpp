#include "Simulator.h"

#include "Pty.h"
#include "WireLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr auto splitGap = std::chrono::milliseconds(5);
// A flood is made in pieces of this size, so its length does not decide how much memory it takes.
constexpr std::size_t floodChunk = 4096;
constexpr std::size_t maxGarbage = 24;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// poll()'s timeout for a deadline, rounded up so the loop never wakes early
// and spins.
int timeoutMs(std::optional<SimClock::time_point> deadline, SimClock::time_point now)
{
    if (!deadline)
        return -1;
    if (*deadline <= now)
        return 0;
    // With 0.2 ms left this gives 1, not 0. The cap keeps a far deadline within int; waking early
    // there only costs another pass.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return int(std::min<long long>(ms, INT_MAX));
}

} // namespace

Simulator::Simulator(const Options &options, PseudoTerminal &pty, WireLog &log, int stopFd,
                     SimClock::time_point start, std::uint64_t seed)
    : options_(options), pty_(pty), log_(log), stopFd_(stopFd),
      device_(makeDevice(options, seed, start)), random_(seed ^ 0x9e3779b97f4a7c15ull), lastDue_(start)
{
    // Another counter's line was made at its own speed; the log says when a
    // program sets another.
    if (options.protocol != Protocol::Native)
        lineSeen_ = pty_.madeAt();
    if (options.floodBytes > 0)
        floodAt_ = start + options.floodAfter;
    if (options.hangupAfter)
        hangupAt_ = start + *options.hangupAfter;
}

Simulator::End Simulator::run()
{
    for (;;) {
        auto now = SimClock::now();
        if (hangupAt_ && now >= *hangupAt_) {
            log_.line(now, "hangup");
            pty_.close();
            return End::HungUp;
        }
        if (floodAt_ && now >= *floodAt_) {
            floodAt_.reset();
            Output flood{std::max(now, lastDue_), {}, 0, options_.floodBytes, true};
            lastDue_ = flood.due;
            out_.push_back(std::move(flood));
        }
        ticks(now);
        pump(now);

        pollfd fds[2] = {
            {pty_.master(), short(POLLIN | (blocked_ ? POLLOUT : 0)), 0},
            {stopFd_, POLLIN, 0},
        };
        if (poll(fds, 2, timeoutMs(nextDeadline(), SimClock::now())) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (fds[1].revents) {
            unsigned char signal = 0;
            if (read(stopFd_, &signal, 1) != 1)
                signal = 0;
            log_.line(SimClock::now(), "stop signal " + std::to_string(signal));
            return End::Stopped;
        }
        watchLine(SimClock::now());
        if (fds[0].revents & POLLOUT)
            blocked_ = false;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
            receive();  // a hang-up shows as a failing read
    }
}

std::optional<SimClock::time_point> Simulator::nextDeadline() const
{
    std::optional<SimClock::time_point> next = hangupAt_;
    auto consider = [&](SimClock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    if (floodAt_)
        consider(*floodAt_);
    if (!out_.empty() && !blocked_)
        consider(out_.front().due);
    if (auto tick = device_->nextTick())
        consider(*tick);
    return next;
}

void Simulator::receive()
{
    char buffer[4096];
    ssize_t n = read(pty_.master(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        // We hold a slave fd ourselves, so this does not happen while the
        // console comes and goes; end instead of spinning on it.
        if (n == 0)
            errno = EIO;
        fail("read from the pseudo-terminal");
    }
    auto now = SimClock::now();
    ticks(now); // every second that ended before these bytes came
    for (const auto &exchange : device_->receive(std::string_view(buffer, std::size_t(n)), now)) {
        log_.line(now, "rx " + exchange.rx);
        answer(exchange, now);
    }
}

void Simulator::answer(const Exchange &exchange, SimClock::time_point now)
{
    if (options_.silent || exchange.answers.empty())
        return;
    if (options_.garbage) {
        std::uniform_int_distribution<std::size_t> length(1, maxGarbage);
        enqueue(randomBytes(length(random_), true), now);
        return;
    }
    for (const auto &report : exchange.reports)
        log_.line(now, report);
    for (const auto &bytes : exchange.answers)
        enqueue(bytes, now);
}

// What the counter sends on its own, each second that has ended.
void Simulator::ticks(SimClock::time_point now)
{
    const auto due = device_->nextTick();
    if (!due || *due > now)
        return;
    for (const auto &push : device_->tick(now)) {
        if (push.bytes.empty()) {
            log_.line(now, push.note); // lost on the way
        } else if (options_.silent) {
            continue;
        } else if (options_.garbage) {
            std::uniform_int_distribution<std::size_t> length(1, maxGarbage);
            enqueue(randomBytes(length(random_), true), now);
        } else {
            log_.line(now, push.note);
            enqueue(push.bytes, now);
        }
    }
}

// The line speed a program set on its end of the line, logged when it
// changes: a real counter at another speed would not understand it.
void Simulator::watchLine(SimClock::time_point now)
{
    if (!lineSeen_)
        return;
    const auto speed = pty_.lineSpeed();
    if (speed == lineSeen_)
        return;
    lineSeen_ = speed;
    const unsigned baud = lineBaud(options_);
    std::string text = "line " + (speed ? std::to_string(speed) : std::string("unknown")) + " baud";
    if (speed != baud)
        text += ", not the counter's " + std::to_string(baud);
    log_.line(now, text);
}

void Simulator::enqueue(const std::string &bytes, SimClock::time_point now)
{
    auto at = now + options_.delay;
    if (!options_.split) {
        at = std::max(at, lastDue_);
        out_.push_back({at, bytes});
        lastDue_ = at;
        return;
    }
    // Keeps the gap to the previous item too. With lastDue_ at 100 ms, now at 102 ms and no delay,
    // three bytes fall due at 105, 110 and 115 ms, and lastDue_ ends at 115.
    at = std::max(at, lastDue_ + splitGap);
    for (char byte : bytes) {
        out_.push_back({at, std::string(1, byte)});
        lastDue_ = at;
        at += splitGap;
    }
}

// Writes what is due, in order, as far as the line takes it.
void Simulator::pump(SimClock::time_point now)
{
    while (!out_.empty() && !blocked_) {
        Output &o = out_.front();
        if (o.due > now)
            return;
        // Holds only for a flood whose current piece is written, the empty one at its start
        // included. A flood of 10000 bytes goes out as 4096, 4096 and 1808.
        if (o.written == o.bytes.size() && o.floodLeft > 0) {
            if (o.bytes.empty())
                log_.line(SimClock::now(),
                          "tx flood begin " + std::to_string(options_.floodBytes) + " bytes");
            auto n = std::size_t(std::min<std::uint64_t>(o.floodLeft, floodChunk));
            o.bytes = randomBytes(n, false);
            o.written = 0;
            o.floodLeft -= n;
        }
        ssize_t n = write(pty_.master(), o.bytes.data() + o.written, o.bytes.size() - o.written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Nothing is lost: the item stays in front with its written offset, and run() clears
            // blocked_ on POLLOUT.
            if (errno == EAGAIN) {
                blocked_ = true;
                return;
            }
            fail("write to the pseudo-terminal");
        }
        o.written += std::size_t(n);
        // After a short write the loop tries the rest at once. An item is logged only when
        // complete, so a split answer gives one "tx" line per byte.
        if (o.written < o.bytes.size() || o.floodLeft > 0)
            continue;
        if (o.flood)
            log_.line(SimClock::now(), "tx flood end " + std::to_string(options_.floodBytes) + " bytes");
        else
            log_.line(SimClock::now(), "tx " + escapeBytes(o.bytes));
        out_.pop_front();
    }
}

// Random bytes; for garbage answers a quarter of them are the bytes a line
// reader trips over most: NUL, CR, LF and ESC.
std::string Simulator::randomBytes(std::size_t n, bool favourControls)
{
    static constexpr char controls[] = {'\0', '\r', '\n', '\x1b'};
    // Drawn as int, since the standard does not provide this distribution for char types.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 15);
    std::string bytes(n, '\0');
    for (auto &b : bytes) {
        // p runs from 0 to 15, so 0 to 3 pick each control byte with a chance of 1/16; the other
        // twelve values take a uniform byte.
        int p = pick(random_);
        b = favourControls && p < 4 ? controls[p] : char(byte(random_));
    }
    return bytes;
}
