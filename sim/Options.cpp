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

} // namespace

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
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }

        // The switch's value: "--name=value" or the next argument.
        auto value = [&]() -> std::optional<std::string_view> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < argc)
                return std::string_view(argv[++i]);
            return std::nullopt;
        };
        auto flag = [&](bool &target) {
            if (inlineValue)
                return false;
            target = true;
            return true;
        };
        auto number = [&](std::uint64_t &target, std::uint64_t max) {
            auto v = value();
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
            return fail("invalid or missing value for " + std::string(name));
        };

        if (name == "--help" || name == "-h") {
            if (!flag(o.help))
                return bad();
        } else if (name == "--link") {
            auto v = value();
            if (!v || v->empty())
                return bad();
            o.link = *v;
        } else if (name == "--id") {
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
