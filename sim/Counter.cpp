#include "Counter.h"

#include <limits>

std::vector<CommandScanner::Item> CommandScanner::feed(std::string_view chunk)
{
    std::vector<Item> items;
    std::string junk;
    auto flushJunk = [&] {
        if (!junk.empty())
            items.push_back({false, std::move(junk)});
        junk.clear();
    };

    for (char byte : chunk) {
        if (dollarPending_) {
            dollarPending_ = false;
            if (byte == 'I' || byte == 'i' || byte == 'R' || byte == 'S') {
                flushJunk();
                items.push_back({true, std::string{'$', byte}});
                continue;
            }
            junk += '$';  // not a command after all; look at this byte afresh
        }
        if (byte == '$')
            dollarPending_ = true;
        else
            junk += byte;
    }
    flushJunk();
    return items;
}

Counter::Counter(std::string id, double ratePerMinute, std::optional<std::uint64_t> fixedCount,
                 std::uint64_t seed)
    : id_(std::move(id)), ratePerMs_(ratePerMinute / 60'000.0), fixedCount_(fixedCount),
      random_(seed)
{
}

std::vector<std::string> Counter::handle(char command, SimClock::time_point now)
{
    advance(now);
    switch (command) {
    case 'R':
        return {"Reset", id_};
    case 'S':
        counting_ = !counting_;
        if (counting_) {
            count_ = 0;
            countedUntil_ = now;
        }
        return {countText()};
    case 'I':
    case 'i':
        return {countText()};
    default:
        return {};
    }
}

// Pulses are a Poisson process, so the number in any interval is Poisson
// distributed with mean rate × length, independently of earlier intervals.
// Drawing it when a count is asked for gives the same counts as a timer per
// pulse, without waking up for each pulse.
void Counter::advance(SimClock::time_point now)
{
    if (!counting_ || now <= countedUntil_) {
        return;
    }
    double ms = std::chrono::duration<double, std::milli>(now - countedUntil_).count();
    countedUntil_ = now;
    double mean = ratePerMs_ * ms;
    if (mean <= 0)
        return;
    std::poisson_distribution<std::uint64_t> pulses(mean);
    std::uint64_t n = pulses(random_);
    count_ = n > std::numeric_limits<std::uint64_t>::max() - count_
        ? std::numeric_limits<std::uint64_t>::max()
        : count_ + n;
}

std::string Counter::countText() const
{
    return std::to_string(fixedCount_ ? *fixedCount_ : count_);
}

std::string frameReply(std::string_view text, bool crlf)
{
    std::string reply;
    reply.reserve(text.size() + 2);
    if (!crlf)
        reply += '\n';
    reply += text;
    reply += crlf ? "\r\n" : "\r";
    return reply;
}
