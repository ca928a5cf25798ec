/*
 * Plays a pulse counter at the far end of a serial line, turning received bytes into framed
 * answers. Each chunk is cut into commands and junk; a command first brings the count up to the
 * given time, then yields answer texts that are framed for the wire. Scanner and count keep their
 * state between chunks, so chunks must be fed in order of arrival.
 */
#include "Counter.h"

#include "WireLog.h"


std::vector<CommandScanner::Item> CommandScanner::feed(std::string_view chunk)
{
    std::vector<Item> items;
    std::string junk;
    auto flushJunk = [&] {
        if (!junk.empty())
            items.push_back({false, std::move(junk)});
        // A moved-from string has unspecified content, so it is emptied before reuse.
        junk.clear();
    };

    for (char byte : chunk) {
        // The flag outlives the call: "$" ending one chunk and "R" opening the next still make
        // "$R".
        if (dollarPending_) {
            dollarPending_ = false;
            if (byte == 'I' || byte == 'i' || byte == 'R' || byte == 'S') {
                flushJunk();
                items.push_back({true, std::string{'$', byte}});
                continue;
            }
            // For "$$R" the first "$" becomes junk, the second is pending again, and "$R" is
            // found.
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
                 std::uint64_t seed, SourceOptions source, SimClock::time_point origin)
    : id_(std::move(id)), fixedCount_(fixedCount), pulses_(ratePerMinute, std::move(source), seed, origin)
{
}

std::vector<std::string> Counter::handle(char command, SimClock::time_point now)
{
    // Must precede the switch, so that a stopping 'S' still counts the pulses up to now.
    advance(now);
    switch (command) {
    case 'R':
        return {"Reset", id_};
    case 'S':
        counting_ = !counting_;
        if (counting_) {
            count_ = 0;
            // Skips the stopped time, which would otherwise be drawn as pulses.
            countedUntil_ = now;
            pulses_.takeSetting(); // the operator has made the setting for this run
        }
        return {countText()};
    case 'I':
    case 'i':
        return {countText()};
    default:
        return {};
    }
}

void Counter::advance(SimClock::time_point now)
{
    if (!counting_ || now <= countedUntil_)
        return;
    count_ = saturatedSum(count_, pulses_.draw(countedUntil_, now));
    countedUntil_ = now;
}

std::string Counter::countText() const
{
    // A fixed count replaces only the text shown; count_ runs on beneath it.
    return std::to_string(fixedCount_ ? *fixedCount_ : count_);
}

std::string frameReply(std::string_view text, bool crlf)
{
    std::string reply;
    reply.reserve(text.size() + 2);
    // "12" leaves as "\n12\r", or as "12\r\n" with crlf.
    if (!crlf)
        reply += '\n';
    reply += text;
    reply += crlf ? "\r\n" : "\r";
    return reply;
}

NativeDevice::NativeDevice(const Options &options, std::uint64_t seed, SimClock::time_point start)
    : counter_(options.id, options.ratePerMinute, options.fixedCount, seed, options.source, start),
      crlf_(options.crlf)
{
}

std::vector<Exchange> NativeDevice::receive(std::string_view bytes, SimClock::time_point now)
{
    std::vector<Exchange> exchanges;
    for (const auto &item : scanner_.feed(bytes)) {
        if (!item.isCommand) {
            exchanges.push_back({"hex " + hexBytes(item.bytes), {}, {}});
            continue;
        }
        Exchange e{item.bytes, {}, {}};
        // 'R' gives two texts, hence two separate frames.
        for (const auto &text : counter_.handle(item.bytes[1], now))
            e.answers.push_back(frameReply(text, crlf_));
        exchanges.push_back(std::move(e));
    }
    return exchanges;
}
