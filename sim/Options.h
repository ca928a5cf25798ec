#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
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

// The switches of geiger-sim: what the simulated counter answers and which
// faults it shows.
struct Options {
    std::string link;  // where the slave is linked; empty: only print its name
    std::string id = "Orvelt GZ-1 Sim 1.0";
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

    std::string logPath;  // empty: no log; "-": standard error
    bool help = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line was valid
};

ParsedOptions parseOptions(int argc, char **argv);
std::string usageText(const char *program);
