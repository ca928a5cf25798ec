/*
 * Turns the command line into Options, or into the text of the first error. parseOptions() wraps
 * each argument in a Switch and offers it to four groups of readers in turn until one knows its
 * name; the reader takes the value through the Switch, which moves the loop's index past it. Only
 * when all arguments are read are the switches given checked against the protocol, since
 * --protocol may come last. The model table, the default line speeds and the help text stand
 * beside this and have to agree with it.
 */
#include "Options.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

constexpr std::uint64_t maxMs = 1'000'000'000;  // about eleven days
// Also the upper limit of whatever else goes through parseRate(): half-life, dead time, law
// parameter and tube sensitivity.
constexpr double maxRate = 1e9;                 // pulses per minute

// Read in both directions: by --protocol from word to value and by protocolWord() from value to
// word, so each word and each value may stand here once.
constexpr std::pair<std::string_view, Protocol> protocolWords[] = {
    {"native", Protocol::Native},
    {"radpro", Protocol::RadPro},
    {"gmc", Protocol::Gmc},
    {"cps-lines", Protocol::CpsLines},
};

// The whole text must be the number: "12x" stops before the end, "-1" and " 1" do not start with a
// digit, and a number above 64 bits gives an error code. `value` may have been written even when
// the result is false, as "12x" leaves 12 in it.
bool parseUnsigned(std::string_view text, std::uint64_t &value)
{
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Takes fractions and exponents, "0.5" or "1e3". from_chars also reads "inf" and "nan", which
// isfinite() turns away. Zero passes, so a switch that cannot use it has to test for that itself.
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
    // `arg` is declared before `name`, which is initialised from it. Without an inline value
    // `name` stays the whole argument.
    Switch(int count, char **all, int &at) : argc(count), argv(all), i(at), arg(all[at]), name(arg)
    {
        // Splits at the first "=" only, so "--rate-for=A=24000" has the name "--rate-for" and the
        // value "A=24000".
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
    }

    // Call it once per switch: without an inline value each call moves the index on and would take
    // a further argument. The next argument is taken as it stands, even when it begins with a
    // dash.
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
        // A flag takes no value, so "--silent=1" is refused rather than read as on or off.
        if (inlineValue)
            return false;
        target = true;
        return true;
    }
    // `max` itself is allowed. The target may already hold the refused number when this returns
    // false; parseOptions() then ends with an error.
    bool number(std::uint64_t &target, std::uint64_t max)
    {
        auto v = value();
        return v && parseUnsigned(*v, target) && target <= max;
    }
    // Any number of 64 bits.
    bool number(std::optional<std::uint64_t> &target)
    {
        // Parsed into a local first, so that a refused value leaves the optional as it was.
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
    // Present but empty for "--name=", which differs from having no value: "--id=" sets an empty
    // identification, while a number or a path is refused.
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
    // Only sets the flag; reading goes on, so a bad argument after --help still gives an error.
    if (s.name == "--help" || s.name == "-h")
        return checked(s.flag(o.help));
    if (s.name == "--link")
        return checked(s.path(o.link));
    if (s.name == "--id") {
        auto v = s.value();
        if (!v)
            return Read::Invalid;
        o.id = *v;
        // Kept apart from the text, because an identification given as empty must still replace
        // the default one, as GETVER's answer does.
        o.idGiven = true;
        return Read::Done;
    }
    if (s.name == "--rate")
        return checked(s.rate(o.ratePerMinute));
    // The target is an optional, so a given 0 can be told from no switch at all. --seed works the
    // same way.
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
        // parseRate() lets 0 through, but a half-life has to be above it.
        if (!s.rate(minutes) || minutes <= 0)
            return Read::Invalid;
        o.halfLifeMinutes = minutes;
        return Read::Done;
    }
    // Read as a plain number in seconds, from 0 to just below 1.
    if (s.name == "--dead-time")
        return checked(s.rate(o.deadTimeSeconds) && o.deadTimeSeconds < 1);
    if (s.name == "--setting")
        return checked(s.path(o.settingPath));
    if (s.name == "--rate-for") {
        // SETTING=RATE; the setting may hold "=" of its own, the rate not.
        auto v = s.value();
        double rate = 0;
        // Searching from the end leaves earlier "=" to the setting: "A=B=45000" is the setting
        // "A=B" with the rate 45000. An "=" in first place would make the setting empty and is
        // refused.
        const auto eq = v ? v->rfind('=') : std::string_view::npos;
        if (!v || eq == std::string_view::npos || eq == 0 || !parseRate(v->substr(eq + 1), rate))
            return Read::Invalid;
        // Added to the list in the order given; a setting named twice stays in it twice.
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
        // The law's word is compared exactly, and an unknown one returns before the parameter is
        // stored. Since a later --law overwrites both fields, the last one given holds.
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
    // The 1 is widened before the shift, as an int of 32 bits cannot be shifted by 40.
    if (s.name == "--flood")
        return checked(s.number(o.floodBytes, std::uint64_t(1) << 40));
    if (s.name == "--flood-after")
        return checked(s.millis(o.floodAfter));
    return Read::Unknown;
}

// A list of whole numbers of 1 or more, "17,18".
bool parseSeconds(std::string_view text, std::vector<std::uint64_t> &seconds)
{
    // "17,18" gives 17, drops three characters and then finds no comma, so 18 is the last. An
    // empty piece, as in "17," or "17,,18", fails in parseUnsigned(). Numbers before a bad piece
    // are already in the list by then. Zero is refused because seconds count from 1.
    while (true) {
        const auto comma = text.find(',');
        std::uint64_t n = 0;
        if (!parseUnsigned(text.substr(0, comma), n) || n == 0)
            return false;
        seconds.push_back(n);
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

// Which counter speaks, and what only one protocol or two know.
Read readProtocolSwitch(Switch &s, Options &o)
{
    if (s.name == "--protocol") {
        const auto v = s.value();
        if (!v)
            return Read::Invalid;
        for (const auto &[word, protocol] : protocolWords)
            if (*v == word) {
                o.protocol = protocol;
                return Read::Done;
            }
        return Read::Invalid;
    }
    if (s.name == "--baud") {
        std::uint64_t baud = 0;
        // The upper limit also keeps the cast to unsigned below from losing bits.
        if (!s.number(baud, 4'000'000) || baud == 0)
            return Read::Invalid;
        o.baud = unsigned(baud);
        return Read::Done;
    }
    if (s.name == "--radpro-pulse-count-start") {
        std::uint64_t start = 0;
        // Bounded to 32 bits before the cast, so a larger start is refused instead of wrapping.
        if (!s.number(start, UINT32_MAX))
            return Read::Invalid;
        o.radproPulseCountStart = std::uint32_t(start);
        return Read::Done;
    }
    // Zero is refused here because the cps-lines dose divides by the sensitivity.
    if (s.name == "--tube-sensitivity")
        return checked(s.rate(o.tubeSensitivity) && o.tubeSensitivity > 0);
    if (s.name == "--gmc-model") {
        const auto v = s.value();
        // An unknown or missing name leaves a null pointer, but also an error. GmcDevice and
        // lineBaud() dereference the model, so options with an error must not reach them.
        o.gmcModel = v ? findGmcModel(*v) : nullptr;
        return checked(o.gmcModel != nullptr);
    }
    if (s.name == "--gmc-flags") {
        std::uint64_t flags = 0;
        // Two bits, so 0 to 3; cpsBytes() shifts them above the 14 bits of the count.
        if (!s.number(flags, 3))
            return Read::Invalid;
        o.gmcFlags = unsigned(flags);
        return Read::Done;
    }
    // Each use appends, so "--drop-seconds 17 --drop-seconds 18" is the same as "17,18".
    if (s.name == "--drop-seconds") {
        const auto v = s.value();
        return checked(v && parseSeconds(*v, o.dropSeconds));
    }
    // Zero is what droppedSecond() takes for "no periodic loss", so it cannot be asked for by
    // switch.
    if (s.name == "--drop-every")
        return checked(s.number(o.dropEvery, UINT64_MAX) && o.dropEvery > 0);
    return Read::Unknown;
}

// One bit for each protocol, so that a table entry can name several with "|". The enum's values
// must stay below the width of unsigned.
constexpr unsigned native = 1u << unsigned(Protocol::Native);
constexpr unsigned radpro = 1u << unsigned(Protocol::RadPro);
constexpr unsigned gmc = 1u << unsigned(Protocol::Gmc);
constexpr unsigned cpsLines = 1u << unsigned(Protocol::CpsLines);

// The switches that mean something in some protocols only; every other one
// works in all four.
constexpr std::pair<std::string_view, unsigned> onlyIn[] = {
    {"--crlf", native},
    {"--id", native | radpro | gmc},
    {"--baud", radpro | gmc | cpsLines},
    {"--radpro-pulse-count-start", radpro},
    {"--tube-sensitivity", radpro | cpsLines},
    {"--gmc-model", gmc},
    {"--gmc-flags", gmc},
    {"--drop-seconds", gmc | cpsLines},
    {"--drop-every", gmc | cpsLines},
};

// Reports the first switch, in the order given, whose mask lacks the chosen protocol's bit: --crlf
// with gmc gives "--crlf means nothing with --protocol gmc". Names not in the table pass. An empty
// text means there is no problem.
std::string protocolProblem(const Options &o)
{
    for (const auto &name : o.given)
        for (const auto &[which, protocols] : onlyIn)
            if (name == which && !(protocols & (1u << unsigned(o.protocol))))
                return name + " means nothing with --protocol " + std::string(protocolWord(o.protocol));
    return {};
}

} // namespace

const GmcModel *findGmcModel(std::string_view name)
{
    // From GETVER's examples in GQ-RFC1201 ("GMC-300Re 2.10") and GQ-RFC1801
    // ("GMC-600+Re 1.14"); the line speeds are the documents' defaults.
    static constexpr GmcModel models[] = {
        {"GMC-300", "Re 2.10", false, 57600},   {"GMC-320", "Re 4.55", false, 115200},
        {"GMC-500", "Re 1.18", true, 115200},   {"GMC-500+", "Re 1.18", true, 115200},
        {"GMC-600", "Re 1.14", true, 115200},   {"GMC-600+", "Re 1.14", true, 115200},
    };
    // Taken off once, and the rest must match exactly: "GMC-500+Re" finds "GMC-500+" and not
    // "GMC-500". The table is static, so the pointer returned stays valid for the whole run.
    if (name.ends_with("Re"))
        name.remove_suffix(2);
    for (const auto &model : models)
        if (name == model.name)
            return &model;
    return nullptr;
}

std::string_view protocolWord(Protocol protocol)
{
    for (const auto &[word, p] : protocolWords)
        if (p == protocol)
            return word;
    // An empty word stands for a value that the table does not list.
    return {};
}

// A speed given by switch comes before the protocol's own. For gmc without --baud the model must
// be set.
unsigned lineBaud(const Options &options)
{
    if (options.baud)
        return *options.baud;
    switch (options.protocol) {
    case Protocol::Native:
        return 4800;
    case Protocol::RadPro:
        return 115200;
    case Protocol::Gmc:
        return options.gmcModel->baud;
    case Protocol::CpsLines:
        return 9600;
    }
    // Reached only with a value outside the enum.
    return 0;
}

ParsedOptions parseOptions(int argc, char **argv)
{
    ParsedOptions result;
    Options &o = result.options;
    // Starts after the program's name. The Switch holds `i` by reference, so a value taken from
    // the next argument is skipped by the loop's own step.
    for (int i = 1; i < argc; ++i) {
        Switch s(argc, argv, i);
        Read read = readCounterSwitch(s, o);
        // A reader that answers Unknown has not called value(), so the next group still finds the
        // index and the value untouched.
        if (read == Read::Unknown)
            read = readSourceSwitch(s, o.source);
        if (read == Read::Unknown)
            read = readFaultSwitch(s, o);
        if (read == Read::Unknown)
            read = readProtocolSwitch(s, o);
        if (read == Read::Invalid) {
            // Names the switch without its value, while an unknown argument below is quoted whole.
            result.error = "invalid or missing value for " + std::string(s.name);
            return result;
        }
        if (read == Read::Unknown) {
            result.error = "unknown argument " + std::string(s.arg);
            return result;
        }
        // Stored without "=value", since protocolProblem() compares bare names.
        o.given.emplace_back(s.name);
    }
    result.error = protocolProblem(o);
    return result;
}

// Everything between the raw string's marks is printed as it stands, backslashes and line breaks
// included. The defaults and ranges in it are typed by hand: a changed switch, model or speed in
// lineBaud() has to be changed here too.
std::string usageText(const char *program)
{
    return std::string("Usage: ") + program + R"( [--link PATH] [--protocol NAME] [switches]

Stands in for a Geiger counter on a pseudo-terminal. Prints "ready PATH" once
the link exists; ends on SIGINT or SIGTERM and removes the link. Written from
the counters' published protocols, not tried against the devices.

  --protocol NAME      the counter it stands in for (default native):
    native             the console's counter: the two bytes "$R" (reset:
                       "Reset" and the identification), "$S" (start or stop
                       counting; answers the count), "$I" and "$i" (answer
                       the count); each reply a line feed, the text and a
                       carriage return
    radpro             Rad Pro firmware (Gissio/radpro, docs/comm.md): ASCII
                       requests ending "\r\n", answers "OK ..." or "ERROR";
                       GET deviceId, deviceTime, tubePulseCount (the lifetime
                       count, wrapping after 2^32 - 1), tubeRate,
                       tubeSensitivity, tubeDeadTime and the document's other
                       GETs; SET, RESET and START answered as the document
                       says but never done
    gmc                a GQ GMC counter (GQ-RFC1201, GQ-RFC1801): <GETVER>>,
                       <GETCPM>>, <GETCPS>>, <HEARTBEAT1>> and <HEARTBEAT0>>
                       (each second's pulses sent every second), <GETSERIAL>>,
                       <GETVOLT>>, <GETDATETIME>>, <GETCFG>>, <SPIR...>>; the
                       commands that write or act answered as the documents
                       say (mostly 0xAA) but never done; others unanswered
    cps-lines          a line each second, as the MightyOhm kit prints it:
                       "CPS, 12, CPM, 720, uSv/hr, 4.68, SLOW" and CR LF; it
                       takes no commands
  --link PATH          link the pseudo-terminal's slave at PATH (a stale
                       link there is replaced); without it the slave's own
                       name is printed
  --id TEXT            the identification: native's line after "Reset"
                       (default "Orvelt GZ-1 Sim 1.0"), Rad Pro's deviceId
                       after "OK " (hardware;software;id), GMC's GETVER
  --rate N             mean pulses per minute while counting, Poisson
                       (default 20; fractions allowed)
  --fixed-count N      native: every count reply is N; the others: every
                       second counts exactly N pulses, at its end
  --seed N             seed for pulses, garbage and flood (default: random)
  --baud N             the counter's line speed (default: radpro 115200, gmc
                       the model's, cps-lines 9600); the log notes when a
                       program sets another (not native)

Rad Pro:
  --radpro-pulse-count-start N
                       the lifetime pulse count at the start (default 0; up
                       to 4294967295), so that a run sees it wrap
  --tube-sensitivity N the tube's sensitivity in cpm per uSv/h (default
                       153.8): Rad Pro's tubeSensitivity, and the dose of
                       cps-lines' lines
  GET tubeDeadTime answers --dead-time, or 0.0002420 without one.

GMC:
  --gmc-model NAME     GMC-300 or GMC-320 (GQ-RFC1201: CPM and CPS in 2 bytes,
                       57600 and 115200 baud), GMC-500, GMC-500+, GMC-600 or
                       GMC-600+ (GQ-RFC1801: 4 bytes, 115200 baud); "Re" may
                       follow, as GETVER has it (default GMC-320)
  --gmc-flags N        the two reserved high bits of a 2-byte CPS and
                       heartbeat, 0 to 3 (default 2: the highest set)

GMC's heartbeat and cps-lines:
  --drop-seconds LIST  lose these seconds' lines, counted from 1 after the
                       start (e.g. 17,18; repeatable)
  --drop-every N       lose every Nth second's line

Sources, for the lab's experiments (--rate is then the source's rate):
  --background N       a steady background of N pulses per minute besides
  --half-life MIN      the source decays with this half-life, counted from
                       the simulator's start
  --dead-time SECONDS  a non-paralysable dead time after each counted pulse
                       (true rate n is counted as n/(1 + n·τ))
  --setting FILE       FILE holds the setting the operator made (a thickness,
                       a distance, which sources are in place); reread at each
                       start of counting (native), at each request (radpro)
                       or each second (gmc, cps-lines). The source's rate for
                       it:
  --rate-for S=N       N pulses per minute while the setting is S
                       (repeatable: --rate-for A=24000 --rate-for A+B=45000)
  --law absorption:MU  for a numeric setting x: rate·e^(−MU·x)
  --law inverse-square:X0
                       for a numeric setting x: rate/(x + X0)²
  --log FILE           log received and sent bytes, one line each with the
                       milliseconds since start; "-" for standard error

Faults (in every protocol, but --crlf in native only):
  --silent             never answer, send no seconds
  --garbage            answer each request, and send each second, with random
                       bytes instead
  --split              write answers one byte at a time, 5 ms apart
  --delay MS           delay every answer by MS milliseconds
  --crlf               end replies with CR LF and no leading LF (native)
  --hangup-after MS    close the pseudo-terminal after MS and exit 0
  --flood BYTES        write BYTES random bytes as fast as the line takes
  --flood-after MS     ... starting MS after start (default 0)
  -h, --help           show this text

A switch that means nothing with the protocol chosen (--crlf, --id with
cps-lines, --baud with native, a Rad Pro or GMC switch with another, the drops
with native or radpro) is refused.

Log lines, each led by the milliseconds since start ("1234.567"):
  rx $I                a request received, as text (radpro: without its
                       "\r\n"; gmc: "<GETCPS>>", bytes outside ASCII as \xHH)
  rx write SET ...     a request that writes or acts; never sent by a
                       program that only reads
  rx unknown ...       a request the counter does not know
  rx hex 78 0d         other bytes received, as hex
  report cps 12        the count an answer carries: tubePulseCount, tubeRate,
                       cps, cpm
  report second 17 pulses 12
                       a second's pulses sent (GMC heartbeat, cps-lines)
  drop second 18 pulses 9
                       a second counted whose line was lost
  line 9600 baud, not the counter's 115200
                       the line speed a program set (not native)
  tx \nReset\r         one write to the line, C-escaped
  tx flood begin N bytes / tx flood end N bytes
  ready LINK SLAVE seed N, hangup, stop signal N
)";
}
