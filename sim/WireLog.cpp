/*
 * Writes the time-stamped event log and turns wire bytes into printable text for it. Until open()
 * succeeds file_ is null and line() drops its text, so callers need not check.
 */
#include "WireLog.h"

WireLog::~WireLog()
{
    // Standard error is not ours to close.
    if (ownsFile_)
        std::fclose(file_);
}

bool WireLog::open(const std::string &path)
{
    if (path == "-") {
        file_ = stderr;
        return true;
    }
    // "w" empties an earlier log; "e" sets close-on-exec.
    file_ = std::fopen(path.c_str(), "we");
    ownsFile_ = file_ != nullptr;
    return ownsFile_;
}

void WireLog::line(SimClock::time_point when, std::string_view text)
{
    if (!file_)
        return;
    double ms = std::chrono::duration<double, std::milli>(when - start_).count();
    // A string_view need not end in NUL, so the precision bounds what is printed.
    std::fprintf(file_, "%.3f %.*s\n", ms, int(text.size()), text.data());
    std::fflush(file_);
}

std::string escapeBytes(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // As unsigned char, bytes from 0x80 up stay positive; a negative value would index outside
    // digits.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            // Doubled, so a backslash on the wire cannot be mistaken for the start of an escape.
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string hexBytes(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
