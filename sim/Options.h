#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The switches of geiger-sim: what the simulated counter answers and which
// faults it shows.
struct Options {
    std::string link;  // where the slave is linked; empty: only print its name
    std::string id = "Orvelt GZ-1 Sim 1.0";
    double ratePerMinute = 20.0;
    std::optional<std::uint64_t> fixedCount;
    std::optional<std::uint64_t> seed;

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
