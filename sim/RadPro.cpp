/*
 * Answers a line-based request protocol from a simulated pulse count. receive() gathers bytes in
 * line_ across calls, request() sorts each finished line into a write, a GET or an unknown
 * request, and get() looks up the value. Writes are checked and acknowledged but change no state.
 * The count moves only when a GET brings tally_ up to the given time. tally_ holds a reference to
 * pulses_, so pulses_ has to stay in place while tally_ is in use.
 */
#include "RadPro.h"

#include "WireLog.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace {

constexpr std::size_t maxLine = 256;

// A device identifier of 24 hex digits, as the document's example has.
constexpr const char *defaultId = "Rad Pro simulator;Rad Pro 2.0/en;53696d756c61746f72000001";
// With no dead time simulated, an upper bound as a real tube's would be.
constexpr double defaultDeadTime = 0.000242;

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The words are views into the line, which must outlive them. An empty line gives no words. Two
// spaces in a row give an empty word between them, so "GET  tubeRate" has three words and get()
// refuses it, while a single space at the end adds none.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const auto space = line.find(' ');
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos)
            break;
        line.remove_prefix(space + 1);
    }
    return out;
}

// The whole text has to be used up: "12" passes, "12x" stops at the x and fails, and so does a
// value out of double's range.
bool isNumber(std::string_view text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The requests that write or act: "SET name value", "RESET datalog",
// "START bootloader"; whether the document knows this one.
bool knownWrite(const std::vector<std::string_view> &w)
{
    static constexpr std::string_view settable[] = {"devicePower",     "deviceTime",     "deviceTimeZone",
                                                    "tubeTime",        "tubePulseCount", "tubeHVFrequency",
                                                    "tubeHVDutyCycle"};
    // w must not be empty, and its first word must be SET, RESET or START; request() sees to both.
    if (w[0] == "SET") {
        if (w.size() != 3 || !isNumber(w[2]))
            return false;
        for (auto name : settable)
            if (w[1] == name)
                return true;
        return false;
    }
    if (w[0] == "RESET")
        return w.size() == 2 && w[1] == "datalog";
    return w.size() == 2 && w[1] == "bootloader"; // START
}

} // namespace

// randomData has a generator of its own, so asking for it doesn't shift the sequence of pulses.
// The XOR gives it a different seed from the pulses' while keeping a run repeatable from one seed.
RadProDevice::RadProDevice(const Options &options, std::uint64_t seed, SimClock::time_point start)
    : id_(options.idGiven ? options.id : defaultId), pulseCountStart_(options.radproPulseCountStart),
      sensitivity_(options.tubeSensitivity),
      deadTime_(options.source.deadTimeSeconds > 0 ? options.source.deadTimeSeconds : defaultDeadTime),
      start_(start), pulses_(options.ratePerMinute, options.source, seed, start),
      tally_(pulses_, options.fixedCount, start), random_(seed ^ 0x52616450726f0000ull)
{
}

// A request ends at "\n"; a "\r" before it belongs to the line's end.
std::vector<Exchange> RadProDevice::receive(std::string_view bytes, SimClock::time_point now)
{
    std::vector<Exchange> exchanges;
    for (char byte : bytes) {
        if (byte != '\n') {
            line_ += byte;
            // The 257th byte without a line end gives up the line: it is logged as hex with no
            // answer, and the next byte starts a new line. This bounds line_ when no "\n" ever
            // comes.
            if (line_.size() > maxLine) {
                exchanges.push_back({"hex " + hexBytes(line_), {}, {}});
                line_.clear();
            }
            continue;
        }
        if (!line_.empty() && line_.back() == '\r')
            line_.pop_back();
        exchanges.push_back(request(line_, now));
        line_.clear();
    }
    return exchanges;
}

Exchange RadProDevice::request(const std::string &line, SimClock::time_point now)
{
    Exchange exchange;
    const auto w = words(line);
    const bool writes = !w.empty() && (w[0] == "SET" || w[0] == "RESET" || w[0] == "START");
    // Three outcomes share this value: nullopt becomes ERROR, an empty string a bare OK, and other
    // text follows "OK ". An empty line has no words and so ends as ERROR.
    std::optional<std::string> answer;
    if (writes)
        answer = knownWrite(w) ? std::optional<std::string>("") : std::nullopt; // answered, never done
    else if (!w.empty() && w[0] == "GET")
        answer = get(w, exchange, now);
    exchange.rx = (writes ? "write " : answer ? "" : "unknown ") + escapeBytes(line);
    exchange.answers.push_back(!answer ? "ERROR\r\n" : answer->empty() ? "OK\r\n" : "OK " + *answer + "\r\n");
    return exchange;
}

// The values a GET asks for, as the document gives them; nullopt for a
// request it does not know.
std::optional<std::string> RadProDevice::get(const std::vector<std::string_view> &w, Exchange &exchange,
                                             SimClock::time_point now)
{
    // Counting comes before the lookup, so the values below include pulses up to now.
    tally_.advance(now);
    // Tested before the two-word check because datalog may carry up to three more words, which are
    // not looked at.
    if (w.size() >= 2 && w[1] == "datalog" && w.size() <= 5)
        return "time,tubePulseCount"; // the log holds no records
    if (w.size() != 2)
        return std::nullopt;
    const auto name = w[1];
    if (name == "deviceId")
        return id_;
    if (name == "devicePower")
        return "1";
    if (name == "deviceBatteryVoltage")
        return "2.650";
    if (name == "deviceTime")
        return std::to_string(std::time(nullptr));
    if (name == "deviceTimeZone")
        return "0.0";
    if (name == "tubeTime")
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - start_).count());
    if (name == "tubePulseCount") {
        // The lifetime count goes on from 2³² − 1 to 0.
        const auto count = std::uint32_t(pulseCountStart_ + tally_.total());
        exchange.reports.push_back("report tubePulseCount " + std::to_string(count));
        return std::to_string(count);
    }
    if (name == "tubeRate") {
        // Updated each second: the mean of the last five seconds.
        const auto seconds = std::min<std::uint64_t>(tally_.completed(), 5);
        // Until five seconds are complete it averages those there are: 1 and 0 pulses in two
        // seconds give 60 × 1 / 2 = 30.000. Before the first is complete the rate is 0, which also
        // avoids dividing by zero.
        const double cpm = seconds ? 60.0 * double(tally_.lastSeconds(seconds)) / double(seconds) : 0.0;
        exchange.reports.push_back("report tubeRate " + fixed(cpm, 3));
        return fixed(cpm, 3);
    }
    if (name == "tubeSensitivity")
        return fixed(sensitivity_, 3);
    if (name == "tubeDeadTime")
        return fixed(deadTime_, 7);
    if (name == "tubeDeadTimeCompensation")
        return fixed(0, 7);
    if (name == "tubeHVFrequency")
        return "1250.00";
    if (name == "tubeHVDutyCycle")
        return "0.09750";
    if (name == "randomData") {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        // Each draw gives one hex digit from its low four bits, 32 digits in all.
        for (int i = 0; i < 32; ++i)
            hex += digits[random_() & 15];
        return hex;
    }
    return std::nullopt;
}
