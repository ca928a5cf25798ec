#pragma once
#include "Pulses.h"

#include <cstdio>
#include <string>
#include <string_view>

// One line per event, stamped with the milliseconds since the simulator
// started ("1234.567 rx $I"), flushed at once so tests can follow the file
// while the simulator runs.
class WireLog {
public:
    explicit WireLog(SimClock::time_point start) : start_(start) {}
    ~WireLog();
    WireLog(const WireLog &) = delete;
    WireLog &operator=(const WireLog &) = delete;

    // path "-" logs to standard error. False when the file cannot be opened.
    bool open(const std::string &path);
    void line(SimClock::time_point when, std::string_view text);

private:
    std::FILE *file_ = nullptr;
    bool ownsFile_ = false;
    SimClock::time_point start_;
};

// Bytes as C-style text: printable ASCII as is, "\n", "\r", "\\" and "\xHH".
std::string escapeBytes(std::string_view bytes);
// Bytes as lower-case hex pairs separated by blanks.
std::string hexBytes(std::string_view bytes);
