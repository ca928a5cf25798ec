/*
 * Plays a GMC counter: the scanner cuts the received bytes into commands and junk, and receive()
 * turns each piece into an Exchange in the order it came. A command is tried as a read first, then
 * against the table of writes, and is otherwise logged as unknown. On its own, tick() closes the
 * seconds and sends each one's pulses while the heartbeat is on. Both paths draw on the same
 * tally, so answers and heartbeat report the same seconds.
 */
#include "Gmc.h"

#include "WireLog.h"

#include <algorithm>
#include <ctime>

namespace {

// Bounds a "<" whose ">>" never comes: the 301st byte turns all that is pending into junk.
constexpr std::size_t maxCommand = 300;

std::string bigEndian(std::uint64_t value, int bytes)
{
    // Filled from the last byte back: 0x1234 in 2 bytes gives 12 34. Higher bits are dropped
    // silently, so callers cap the value first.
    std::string out(std::size_t(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[std::size_t(i)] = char(value & 0xff);
    return out;
}

// The commands that write a setting, the clock or the configuration, or act
// (keys, power, reboot), and what each answers; any other "SET…" writes too.
struct Write {
    std::string_view prefix;
    // Empty when the command is taken without an answer.
    std::string_view answer;
};
constexpr std::string_view aa = "\xaa";
// The first matching prefix wins, so the bare "SET" has to stay last: placed earlier it would
// catch "SETSSID" and leave it unanswered.
constexpr Write writes[] = {
    {"ECFG", aa},        {"WCFG", aa},         {"CFGUPDATE", aa},  {"KEY", ""},         {"POWEROFF", ""},
    {"POWERON", ""},     {"REBOOT", ""},       {"FACTORYRESET", aa}, {"SETDATEYY", aa},  {"SETDATEMM", aa},
    {"SETDATEDD", aa},   {"SETTIMEHH", aa},    {"SETTIMEMM", aa},  {"SETTIMESS", aa},   {"SETDATETIME", aa},
    {"SETSSID", aa},     {"SETWIFIPW", aa},    {"SETWEBSITE", aa}, {"SETURL", aa},      {"SETUSERID", aa},
    {"SETCOUNTERID", aa}, {"SETPERIOD", aa},   {"WiFiON", aa},     {"WiFiOFF", aa},     {"AT", "OK"},
    {"EchoON", aa},      {"EchoOFF", aa},      {"ALARM1", aa},     {"ALARM0", aa},      {"SPEAKER1", aa},
    {"SPEAKER0", aa},    {"SET", ""},
};

} // namespace

// Asked again after each byte with the name so far, so a name must match exactly at the moment its
// last letter arrives.
std::optional<std::size_t> GmcScanner::parameterBytes(std::string_view name) const
{
    if (name == "SPIR")
        return 5; // A2 A1 A0 L1 L0
    if (name == "WCFG")
        return rfc1801_ ? 3 : 2; // [A1] A0 D0
    if (name == "SETDATETIME")
        return 6; // YY MM DD HH MM SS
    for (std::string_view one : {"KEY", "SETDATEYY", "SETDATEMM", "SETDATEDD", "SETTIMEHH", "SETTIMEMM", "SETTIMESS"})
        if (name == one)
            return 1;
    return std::nullopt;
}

// An unfinished command is kept in pending_ and size_ between calls, so "<GET" and then "CPS>>"
// make one command. Junk is not kept: it goes out at the end of each chunk.
std::vector<GmcScanner::Item> GmcScanner::feed(std::string_view chunk)
{
    std::vector<Item> items;
    std::string junk;
    const auto flushJunk = [&] {
        if (!junk.empty())
            items.push_back({false, std::move(junk)});
        junk.clear();
    };
    const auto finish = [&](bool isCommand) {
        if (isCommand) {
            // Junk collected before the command goes out first, which keeps the items in stream
            // order.
            flushJunk();
            items.push_back({true, std::move(pending_)});
        } else {
            junk += pending_;
        }
        // A moved-from string has no specified content, so it is cleared before an empty pending_
        // can again mean "outside a command".
        pending_.clear();
        size_.reset();
    };
    for (char byte : chunk) {
        if (pending_.empty()) {
            if (byte == '<')
                pending_ = "<";
            else
                junk += byte;
            continue;
        }
        pending_ += byte;
        // With the size known, bytes are only counted, so ">" or "<" among the parameters ends
        // nothing. If the last two are not ">>", the whole run is junk.
        if (size_) {
            if (pending_.size() == *size_)
                finish(pending_.ends_with(">>"));
            continue;
        }
        if (byte == '<') {
            // A new command before this one's name ended: what came is junk.
            junk.append(pending_, 0, pending_.size() - 1);
            pending_ = "<";
        } else if (pending_.size() >= 3 && pending_.ends_with(">>")) {
            finish(true);
        } else if (auto parameters = parameterBytes(std::string_view(pending_).substr(1))) {
            // Name so far, parameters and the closing ">>": "<SPIR" is 5 bytes, so 5 + 5 + 2 = 12.
            size_ = pending_.size() + *parameters + 2;
        } else if (pending_.size() > maxCommand) {
            finish(false);
        }
    }
    flushJunk();
    return items;
}

// Needs a gmcModel that is not null, and options that outlive the device, since both are kept by
// reference. The members are initialised in the order of their declaration, so pulses_ exists
// before tally_ is built on it.
GmcDevice::GmcDevice(const Options &options, std::uint64_t seed, SimClock::time_point start)
    : options_(options), model_(*options.gmcModel), pulses_(options.ratePerMinute, options.source, seed, start),
      tally_(pulses_, options.fixedCount, start), scanner_(model_.rfc1801)
{
}

std::vector<Exchange> GmcDevice::receive(std::string_view bytes, SimClock::time_point now)
{
    std::vector<Exchange> exchanges;
    for (auto &item : scanner_.feed(bytes)) {
        if (item.isCommand)
            exchanges.push_back(command(item.bytes, now));
        else
            exchanges.push_back({"hex " + hexBytes(item.bytes), {}, {}});
    }
    return exchanges;
}

// Each second's pulses while the heartbeat is on (RFC1201 and RFC1801, 3.).
std::vector<Push> GmcDevice::tick(SimClock::time_point now)
{
    std::vector<Push> pushes;
    for (const auto &second : tally_.advance(now)) {
        // The tally has already counted the second, so CPM and CPS stay right while the heartbeat
        // is off.
        if (!heartbeat_)
            continue;
        const std::string number = "second " + std::to_string(second.number) + " pulses ";
        if (droppedSecond(options_, second.number)) {
            pushes.push_back({"", "drop " + number + std::to_string(second.pulses)});
            continue;
        }
        std::uint64_t sent = 0;
        // A braced list is evaluated left to right, so cpsBytes() has set `sent` before the note
        // reads it.
        Push push{cpsBytes(second.pulses, sent), "report " + number + std::to_string(sent)};
        // With RFC1201's 14 bits a second of 20000 pulses goes out as 16383, and the note adds "of
        // 20000 counted".
        if (sent != second.pulses)
            push.note += " of " + std::to_string(second.pulses) + " counted";
        pushes.push_back(std::move(push));
    }
    return pushes;
}

Exchange GmcDevice::command(const std::string &bytes, SimClock::time_point now)
{
    tally_.advance(now); // the simulator has ticked every second up to now
    Exchange exchange;
    // Cuts off "<" and ">>", 3 bytes in all: "<GETCPS>>" leaves "GETCPS".
    const std::string_view inner = std::string_view(bytes).substr(1, bytes.size() - 3);
    // The 4 letters and 5 parameter bytes; read() compares whole names, so the two are handed over
    // apart.
    const bool spir = inner.starts_with("SPIR") && inner.size() == 9;
    const auto answer = read(spir ? "SPIR" : inner, spir ? inner.substr(4) : "", exchange);
    exchange.rx = escapeBytes(bytes);
    if (answer) {
        // An empty answer still means the read was recognised, as with HEARTBEAT1; nothing is
        // sent, but the command must not go on to the writes.
        if (!answer->empty())
            exchange.answers.push_back(*answer);
        return exchange;
    }
    for (const auto &write : writes)
        if (inner.starts_with(write.prefix)) {
            exchange.rx = "write " + exchange.rx;
            if (!write.answer.empty())
                exchange.answers.emplace_back(write.answer);
            return exchange;
        }
    exchange.rx = "unknown " + exchange.rx; // a GMC does not answer these
    return exchange;
}

// The answer to a command that only reads (empty: it answers nothing);
// nullopt for one that is no read.
std::optional<std::string> GmcDevice::read(std::string_view name, std::string_view parameters, Exchange &exchange)
{
    const bool rfc1801 = model_.rfc1801;
    if (name == "GETVER")
        return options_.idGiven ? options_.id : std::string(model_.name) + model_.firmware;
    if (name == "GETCPM") {
        // The log gets the count capped just as countBytes() sends it: 70000 is 65535 in both on
        // an RFC1201 model.
        const std::uint64_t cpm = tally_.lastSeconds(60);
        exchange.reports.push_back("report cpm " + std::to_string(rfc1801 ? std::min<std::uint64_t>(cpm, UINT32_MAX)
                                                                           : std::min<std::uint64_t>(cpm, 0xffff)));
        return countBytes(cpm);
    }
    if (name == "GETCPS") {
        std::uint64_t sent = 0;
        std::string bytes = cpsBytes(tally_.lastSeconds(1), sent);
        exchange.reports.push_back("report cps " + std::to_string(sent));
        return bytes;
    }
    if (name == "HEARTBEAT1" || name == "HEARTBEAT0") {
        heartbeat_ = name.back() == '1';
        return "";
    }
    if (name == "GETVOLT")
        return rfc1801 ? "4.10v" : "\x29"; // RFC1801: ASCII; RFC1201: volts × 10
    if (name == "GETCFG")
        return std::string(rfc1801 ? 512 : 256, '\0');
    if (name == "GETSERIAL")
        return std::string("\x0a\x1b\x2c\x3d\x4e\x5f\x60", 7);
    // Sends the host's local time. tm_year counts from 1900 and tm_mon from 0, so 2025 becomes 25
    // and January 1.
    if (name == "GETDATETIME") {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        const int fields[] = {local.tm_year - 100, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour,       local.tm_min,     local.tm_sec};
        std::string out;
        for (int field : fields)
            out += char(field);
        return out + "\xaa";
    }
    if (name == "GETTEMP")
        return rfc1801 ? "" : std::string("\x16\x05\x00\xaa", 4); // 22.5 °C; RFC1801 models have none
    // The length is given because a zero byte would otherwise end the literal.
    if (name == "GETGYRO")
        return std::string("\x00\x00\x00\x00\x00\x00\xaa", 7);
    // An RFC1201 model falls through to the end, and the command is logged as unknown.
    if (name == "GETMAXCPS" && rfc1801)
        return countBytes(tally_.highestSecond());
    // The length is the last two parameters, MSB first: 08 00 asks for 2048 bytes. The casts keep
    // bytes above 0x7f from turning negative where char is signed. The address is not used, as
    // every byte reads the same.
    if (name == "SPIR") {
        // The history's flash memory, erased.
        const auto length = std::size_t((unsigned char)parameters[3]) << 8 | (unsigned char)parameters[4];
        return std::string(length, '\xff');
    }
    return std::nullopt;
}

// A CPM (or RFC1801's CPS): RFC1201's 16 bits, RFC1801's 32 bits, MSB first.
std::string GmcDevice::countBytes(std::uint64_t value) const
{
    if (model_.rfc1801)
        return bigEndian(std::min<std::uint64_t>(value, UINT32_MAX), 4);
    return bigEndian(std::min<std::uint64_t>(value, 0xffff), 2);
}

// A second's pulses: RFC1801's 32 bits, or RFC1201's 14 bits below two
// reserved bits. Users of GMC-300 and GMC-320 counters report the highest
// bit set (GeigerLog's notes), so by default it is.
std::string GmcDevice::cpsBytes(std::uint64_t value, std::uint64_t &sent) const
{
    if (model_.rfc1801) {
        sent = std::min<std::uint64_t>(value, UINT32_MAX);
        return bigEndian(sent, 4);
    }
    sent = std::min<std::uint64_t>(value, 0x3fff);
    // The cap above keeps the count out of the flag bits: 12 pulses with flags 2 give 0x8000 |
    // 0x000c, sent as 80 0c.
    return bigEndian(std::uint64_t(options_.gmcFlags) << 14 | sent, 2);
}
