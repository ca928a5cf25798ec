/*
 * Turns the simulator's command line into an options object and supplies the help text for the
 * same switches. The parser walks the arguments once from left to right, splits each into a name
 * and perhaps an attached value, and leaves the conversion to small lambdas that share the loop
 * index and the result. Numbers pass through two strict helpers that accept a text only when all
 * of it is used up. The first bad argument ends the walk, and its message goes into the result
 * instead of being printed.
 */
#include "Options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

constexpr std::uint64_t maxMs = 1'000'000'000;  // about eleven days
constexpr double maxRate = 1e9;                 // pulses per minute

// The pointer check refuses trailing characters, so "12x" fails although value already holds 12 by
// then. Signs, leading blanks and numbers beyond 64 bits fail in from_chars itself.
bool parseUnsigned(std::string_view text, std::uint64_t &value)
{
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Serves for every fractional value, not just rates, so half-life, dead time and law parameter
// share the range 0 to maxRate. from_chars also reads "inf" and "nan", which is why isfinite is
// needed; "1e3" is accepted as 1000.
bool parseRate(std::string_view text, double &value)
{
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(value)
        && value >= 0 && value <= maxRate;
}

} // namespace

// When error is set, the options hold whatever was parsed before the bad argument and are not a
// complete set. A repeated switch overwrites its earlier value, except --rate-for, which
// accumulates. Combinations are not checked: --law without --setting parses, but
// Counter::sourceRate() then returns the base rate.
ParsedOptions parseOptions(int argc, char **argv)
{
    ParsedOptions result;
    Options &o = result.options;
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        // Splits at the first "=", so "--rate-for=A=5" leaves "A=5" as the value. "--id=" gives an
        // empty value, which is different from having none.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }

        // The switch's value: "--name=value" or the next argument.
        auto value = [&]() -> std::optional<std::string_view> {
            if (inlineValue)
                return inlineValue;
            // Advancing the loop's own index keeps the value from being read as a switch on the
            // next round. Call this at most once per switch, since a second call would take
            // another argument. The next argument is taken as it stands, even if it starts with
            // "--".
            if (i + 1 < argc)
                return std::string_view(argv[++i]);
            return std::nullopt;
        };
        auto flag = [&](bool &target) {
            // A flag takes no value, so "--silent=1" is an error.
            if (inlineValue)
                return false;
            target = true;
            return true;
        };
        auto number = [&](std::uint64_t &target, std::uint64_t max) {
            auto v = value();
            // target may already be overwritten when the limit check fails; callers must give up
            // on false.
            return v && parseUnsigned(*v, target) && target <= max;
        };
        auto millis = [&](std::chrono::milliseconds &target) {
            std::uint64_t ms = 0;
            if (!number(ms, maxMs))
                return false;
            target = std::chrono::milliseconds(ms);
            return true;
        };
        auto bad = [&] {
            // Uses name rather than arg, so "--rate=abc" is reported as "--rate" without its
            // value.
            return fail("invalid or missing value for " + std::string(name));
        };

        // Parsing goes on after this switch, so a later bad argument still produces an error.
        if (name == "--help" || name == "-h") {
            if (!flag(o.help))
                return bad();
        } else if (name == "--link") {
            auto v = value();
            if (!v || v->empty())
                return bad();
            o.link = *v;
        } else if (name == "--id") {
            // Unlike a link path, the identification may be empty; only a missing value fails.
            auto v = value();
            if (!v)
                return bad();
            o.id = *v;
        } else if (name == "--rate") {
            auto v = value();
            if (!v || !parseRate(*v, o.ratePerMinute))
                return bad();
        } else if (name == "--fixed-count") {
            std::uint64_t n = 0;
            if (!number(n, UINT64_MAX))
                return bad();
            o.fixedCount = n;
        } else if (name == "--seed") {
            std::uint64_t n = 0;
            if (!number(n, UINT64_MAX))
                return bad();
            o.seed = n;
        } else if (name == "--background") {
            auto v = value();
            if (!v || !parseRate(*v, o.source.backgroundPerMinute))
                return bad();
        } else if (name == "--half-life") {
            auto v = value();
            double minutes = 0;
            // Zero is refused because Counter divides by the half-life when it works out the
            // decay.
            if (!v || !parseRate(*v, minutes) || minutes <= 0)
                return bad();
            o.source.halfLifeMinutes = minutes;
        } else if (name == "--dead-time") {
            auto v = value();
            // Zero is allowed and means no dead time, as Counter tests for a value above 0. The
            // upper bound is exclusive: 0.999 passes, 1 does not.
            if (!v || !parseRate(*v, o.source.deadTimeSeconds) || o.source.deadTimeSeconds >= 1)
                return bad();
        } else if (name == "--setting") {
            auto v = value();
            // An empty path must not get through, since Counter::sourceRate() takes it to mean
            // that there is no setting file.
            if (!v || v->empty())
                return bad();
            o.source.settingPath = *v;
        } else if (name == "--rate-for") {
            // SETTING=RATE; the setting may hold "=" of its own, the rate not.
            auto v = value();
            double rate = 0;
            // Searching from the right gives "x=1=300" the setting "x=1" and the rate 300. If a
            // setting is given twice, Counter::sourceRate() uses the first entry; a match here
            // also takes precedence over --law.
            const auto eq = v ? v->rfind('=') : std::string_view::npos;
            if (!v || eq == std::string_view::npos || eq == 0 || !parseRate(v->substr(eq + 1), rate))
                return bad();
            o.source.rateFor.emplace_back(std::string(v->substr(0, eq)), rate);
        } else if (name == "--law") {
            // absorption:MU or inverse-square:X0
            auto v = value();
            // With "inverse-square:2", a setting of 3 gives a distance of 5, so a rate of 1000
            // becomes 1000/25 = 40. With "absorption:0" the exponent is 0 and the rate stays as it
            // is.
            const auto colon = v ? v->find(':') : std::string_view::npos;
            double parameter = 0;
            if (!v || colon == std::string_view::npos || !parseRate(v->substr(colon + 1), parameter))
                return bad();
            const auto law = v->substr(0, colon);
            if (law == "absorption")
                o.source.law = SourceOptions::Law::Absorption;
            else if (law == "inverse-square")
                o.source.law = SourceOptions::Law::InverseSquare;
            else
                return bad();
            o.source.lawParameter = parameter;
        } else if (name == "--silent") {
            if (!flag(o.silent))
                return bad();
        } else if (name == "--garbage") {
            if (!flag(o.garbage))
                return bad();
        } else if (name == "--split") {
            if (!flag(o.split))
                return bad();
        } else if (name == "--crlf") {
            if (!flag(o.crlf))
                return bad();
        } else if (name == "--delay") {
            if (!millis(o.delay))
                return bad();
        } else if (name == "--hangup-after") {
            std::chrono::milliseconds ms{};
            if (!millis(ms))
                return bad();
            o.hangupAfter = ms;
        } else if (name == "--flood") {
            // The limit is 2^40 bytes; the 1 must be widened before the shift, because 40 exceeds
            // the width of a 32-bit int.
            if (!number(o.floodBytes, std::uint64_t(1) << 40))
                return bad();
        } else if (name == "--flood-after") {
            if (!millis(o.floodAfter))
                return bad();
        } else if (name == "--log") {
            auto v = value();
            if (!v || v->empty())
                return bad();
            o.logPath = *v;
        } else {
            return fail("unknown argument " + std::string(arg));
        }
    }
    return result;
}

// The text is fixed, so a switch added to or changed in parseOptions() must be updated here by
// hand. In the dead-time formula, n and τ need the same time unit: 600 pulses per minute are 10
// per second, and with τ = 0.01 s about 10/1.1 = 9.1 per second are counted.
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
