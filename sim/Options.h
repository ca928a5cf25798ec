#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the simulated counter counts beyond the steady --rate: a background, a
// source that decays, a dead time, and a source rate that follows a setting
// the operator changes between runs (a thickness, a distance, which sources).
struct SourceOptions {
    double backgroundPerMinute = 0;        // steady, added to the source
    std::optional<double> halfLifeMinutes; // the source decays from the simulator's start
    double deadTimeSeconds = 0;            // non-paralysable
    std::string settingPath;               // reread at each start of counting
    std::vector<std::pair<std::string, double>> rateFor; // the source's rate for a setting
    enum class Law { None, Absorption, InverseSquare };
    Law law = Law::None;   // the source's rate for a numeric setting x:
    double lawParameter = 0; // rate·e^(−μx) with μ, or rate/(x + x0)² with x0
};

// The counters' protocols the simulator speaks: the console's counter's own,
// Rad Pro firmware's, the GQ GMC counters' and a line a second.
enum class Protocol { Native, RadPro, Gmc, CpsLines };
std::string_view protocolWord(Protocol protocol); // "native", "radpro", "gmc", "cps-lines"

// A GQ GMC model: its GETVER text, the protocol document it follows and the
// size of its count answers.
struct GmcModel {
    const char *name;      // "GMC-320"
    const char *firmware;  // "Re 4.55"
    bool rfc1801;          // GQ-RFC1801 (GMC-500/600), else GQ-RFC1201
    unsigned baud;         // factory default
};
const GmcModel *findGmcModel(std::string_view name);

// The switches of geiger-sim: what the simulated counter answers and which
// faults it shows.
struct Options {
    std::string link;  // where the slave is linked; empty: only print its name
    Protocol protocol = Protocol::Native;
    std::string id = "Orvelt GZ-1 Sim 1.0";
    bool idGiven = false;
    double ratePerMinute = 20.0;
    std::optional<std::uint64_t> fixedCount;
    std::optional<std::uint64_t> seed;
    SourceOptions source;

    bool silent = false;
    bool garbage = false;
    bool split = false;
    bool crlf = false;
    std::chrono::milliseconds delay{0};
    std::optional<std::chrono::milliseconds> hangupAfter;
    std::uint64_t floodBytes = 0;
    std::chrono::milliseconds floodAfter{0};

    std::optional<unsigned> baud;            // the counter's line speed; default by protocol
    std::uint32_t radproPulseCountStart = 0; // Rad Pro's lifetime count at the start
    double tubeSensitivity = 153.8;          // cpm per µSv/h (Rad Pro, a line a second)
    const GmcModel *gmcModel = findGmcModel("GMC-320");
    unsigned gmcFlags = 2;                   // the two high bits of a 2-byte CPS
    std::vector<std::uint64_t> dropSeconds;  // seconds whose line is lost
    std::uint64_t dropEvery = 0;             // every Nth second's line is lost

    std::string logPath;  // empty: no log; "-": standard error
    bool help = false;
    std::vector<std::string> given; // the switches on the command line, by name
};

// The counter's line speed: --baud, or the protocol's own.
unsigned lineBaud(const Options &options);

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line was valid
};

ParsedOptions parseOptions(int argc, char **argv);
std::string usageText(const char *program);
