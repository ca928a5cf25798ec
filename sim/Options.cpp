#include "Options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

constexpr std::uint64_t maxMs = 1'000'000'000;  // about eleven days
constexpr double maxRate = 1e9;                 // pulses per minute

bool parseUnsigned(std::string_view text, std::uint64_t &value)
{
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

bool parseRate(std::string_view text, double &value)
{
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(value)
        && value >= 0 && value <= maxRate;
}

// One switch of the command line, with the means to read its value:
// "--name=value" or the argument after it.
struct Switch {
    Switch(int count, char **all, int &at) : argc(count), argv(all), i(at), arg(all[at]), name(arg)
    {
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
    }

    std::optional<std::string_view> value()
    {
        if (inlineValue)
            return inlineValue;
        if (i + 1 < argc)
            return std::string_view(argv[++i]);
        return std::nullopt;
    }
    bool flag(bool &target)
    {
        if (inlineValue)
            return false;
        target = true;
        return true;
    }
    bool number(std::uint64_t &target, std::uint64_t max)
    {
        auto v = value();
        return v && parseUnsigned(*v, target) && target <= max;
    }
    // Any number of 64 bits.
    bool number(std::optional<std::uint64_t> &target)
    {
        std::uint64_t n = 0;
        if (!number(n, UINT64_MAX))
            return false;
        target = n;
        return true;
    }
    bool millis(std::chrono::milliseconds &target)
    {
        std::uint64_t ms = 0;
        if (!number(ms, maxMs))
            return false;
        target = std::chrono::milliseconds(ms);
        return true;
    }
    bool rate(double &target)
    {
        auto v = value();
        return v && parseRate(*v, target);
    }
    // A file's path: not empty.
    bool path(std::string &target)
    {
        auto v = value();
        if (!v || v->empty())
            return false;
        target = *v;
        return true;
    }

    int argc;
    char **argv;
    int &i; // the switch's place; moved on past a value in the next argument
    std::string_view arg;
    std::string_view name; // without "=value"
    std::optional<std::string_view> inlineValue;
};

// What a group of switches made of one: read it, found its value invalid or
// missing, or knows no switch of its name.
enum class Read { Done, Invalid, Unknown };

Read checked(bool valid)
{
    return valid ? Read::Done : Read::Invalid;
}

// Where the line is linked, what the counter answers, and the log.
Read readCounterSwitch(Switch &s, Options &o)
{
    if (s.name == "--help" || s.name == "-h")
        return checked(s.flag(o.help));
    if (s.name == "--link")
        return checked(s.path(o.link));
    if (s.name == "--id") {
        auto v = s.value();
        if (!v)
            return Read::Invalid;
        o.id = *v;
        return Read::Done;
    }
    if (s.name == "--rate")
        return checked(s.rate(o.ratePerMinute));
    if (s.name == "--fixed-count")
        return checked(s.number(o.fixedCount));
    if (s.name == "--seed")
        return checked(s.number(o.seed));
    if (s.name == "--log")
        return checked(s.path(o.logPath));
    return Read::Unknown;
}

// The sources, for the lab's experiments.
Read readSourceSwitch(Switch &s, SourceOptions &o)
{
    if (s.name == "--background")
        return checked(s.rate(o.backgroundPerMinute));
    if (s.name == "--half-life") {
        double minutes = 0;
        if (!s.rate(minutes) || minutes <= 0)
            return Read::Invalid;
        o.halfLifeMinutes = minutes;
        return Read::Done;
    }
    if (s.name == "--dead-time")
        return checked(s.rate(o.deadTimeSeconds) && o.deadTimeSeconds < 1);
    if (s.name == "--setting")
        return checked(s.path(o.settingPath));
    if (s.name == "--rate-for") {
        // SETTING=RATE; the setting may hold "=" of its own, the rate not.
        auto v = s.value();
        double rate = 0;
        const auto eq = v ? v->rfind('=') : std::string_view::npos;
        if (!v || eq == std::string_view::npos || eq == 0 || !parseRate(v->substr(eq + 1), rate))
            return Read::Invalid;
        o.rateFor.emplace_back(std::string(v->substr(0, eq)), rate);
        return Read::Done;
    }
    if (s.name == "--law") {
        // absorption:MU or inverse-square:X0
        auto v = s.value();
        const auto colon = v ? v->find(':') : std::string_view::npos;
        double parameter = 0;
        if (!v || colon == std::string_view::npos || !parseRate(v->substr(colon + 1), parameter))
            return Read::Invalid;
        const auto law = v->substr(0, colon);
        if (law == "absorption")
            o.law = SourceOptions::Law::Absorption;
        else if (law == "inverse-square")
            o.law = SourceOptions::Law::InverseSquare;
        else
            return Read::Invalid;
        o.lawParameter = parameter;
        return Read::Done;
    }
    return Read::Unknown;
}

// The faults.
Read readFaultSwitch(Switch &s, Options &o)
{
    if (s.name == "--silent")
        return checked(s.flag(o.silent));
    if (s.name == "--garbage")
        return checked(s.flag(o.garbage));
    if (s.name == "--split")
        return checked(s.flag(o.split));
    if (s.name == "--crlf")
        return checked(s.flag(o.crlf));
    if (s.name == "--delay")
        return checked(s.millis(o.delay));
    if (s.name == "--hangup-after") {
        std::chrono::milliseconds ms{};
        if (!s.millis(ms))
            return Read::Invalid;
        o.hangupAfter = ms;
        return Read::Done;
    }
    if (s.name == "--flood")
        return checked(s.number(o.floodBytes, std::uint64_t(1) << 40));
    if (s.name == "--flood-after")
        return checked(s.millis(o.floodAfter));
    return Read::Unknown;
}

} // namespace

ParsedOptions parseOptions(int argc, char **argv)
{
    ParsedOptions result;
    Options &o = result.options;
    for (int i = 1; i < argc; ++i) {
        Switch s(argc, argv, i);
        Read read = readCounterSwitch(s, o);
        if (read == Read::Unknown)
            read = readSourceSwitch(s, o.source);
        if (read == Read::Unknown)
            read = readFaultSwitch(s, o);
        if (read == Read::Invalid) {
            result.error = "invalid or missing value for " + std::string(s.name);
            return result;
        }
        if (read == Read::Unknown) {
            result.error = "unknown argument " + std::string(s.arg);
            return result;
        }
    }
    return result;
}

std::string usageText(const char *program)
{
    return std::string("Usage: ") + program + R"( [--link PATH] [switches]

Stands in for the Geiger counter on a pseudo-terminal. Commands are the two
bytes "$R" (reset: "Reset" and the identification), "$S" (start or stop
counting; answers the count), "$I" and "$i" (answer the count). Each reply is
a line feed, the text and a carriage return. Prints "ready PATH" once the
link exists; ends on SIGINT or SIGTERM and removes the link.

  --link PATH          link the pseudo-terminal's slave at PATH (a stale
                       link there is replaced); without it the slave's own
                       name is printed
  --id TEXT            identification line after "Reset"
                       (default "Orvelt GZ-1 Sim 1.0")
  --rate N             mean pulses per minute while counting, Poisson
                       (default 20; fractions allowed)
  --fixed-count N      every count reply is N
  --seed N             seed for pulses, garbage and flood (default: random)

Sources, for the lab's experiments (--rate is then the source's rate):
  --background N       a steady background of N pulses per minute besides
  --half-life MIN      the source decays with this half-life, counted from
                       the simulator's start
  --dead-time SECONDS  a non-paralysable dead time after each counted pulse
                       (true rate n is counted as n/(1 + n·τ))
  --setting FILE       FILE holds the setting the operator made (a thickness,
                       a distance, which sources are in place); reread at each
                       start of counting. The source's rate for it:
  --rate-for S=N       N pulses per minute while the setting is S
                       (repeatable: --rate-for A=24000 --rate-for A+B=45000)
  --law absorption:MU  for a numeric setting x: rate·e^(−MU·x)
  --law inverse-square:X0
                       for a numeric setting x: rate/(x + X0)²
  --log FILE           log received and sent bytes, one line each with the
                       milliseconds since start; "-" for standard error

Faults:
  --silent             never answer
  --garbage            answer each command with random bytes instead
  --split              write answers one byte at a time, 5 ms apart
  --delay MS           delay every answer by MS milliseconds
  --crlf               end replies with CR LF and no leading LF
  --hangup-after MS    close the pseudo-terminal after MS and exit 0
  --flood BYTES        write BYTES random bytes as fast as the line takes
  --flood-after MS     ... starting MS after start (default 0)
  -h, --help           show this text

Log lines, each led by the milliseconds since start ("1234.567"):
  rx $I                a command received
  rx hex 78 0d         other bytes received, as hex
  tx \nReset\r         one write to the line, C-escaped
  tx flood begin N bytes / tx flood end N bytes
  ready LINK SLAVE seed N, hangup, stop signal N
)";
}
