// Line framing throughput: TComDataPacket fed a captured-style stream (count
// replies of digits, "Reset" with the identification, line noise) in chunks of
// a few sizes, beside the floor: one memchr scan of the same bytes for each
// line feed and the carriage return behind it.
//
// bench_framing [megabytes]   (default 64)
// Prints tab-separated rows: what, figure, floor.
#include "app/Failure.h"
#include "link/ComDataPacket.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

class PrintingSink : public ErrorSink {
protected:
    void show(const QString &text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
};

QByteArray makeStream(std::size_t bytes)
{
    std::mt19937 rng(4800);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    QByteArray s;
    s.reserve(qsizetype(bytes) + 64);
    while (std::size_t(s.size()) < bytes) {
        const int kind = pick(0, 99);
        if (kind < 88) { // a count reply
            s += '\n' + QByteArray::number(pick(0, 9999999)) + '\r';
        } else if (kind < 90) { // the answer to "$R"
            s += "\nReset\r\nOrvelt GZ-1 Sim 1.0\r";
        } else { // line noise: any bytes
            const int n = pick(1, 24);
            for (int i = 0; i < n; ++i)
                s += char(pick(0, 255));
        }
    }
    return s;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Best of a few rounds, in MB/s; lines counted to keep the work honest.
template <typename F>
double best(const QByteArray &stream, long &lines, F &&round)
{
    double fastest = 1e9;
    for (int r = 0; r < 3; ++r) {
        lines = 0;
        const auto t0 = Clock::now();
        round(lines);
        fastest = std::min(fastest, seconds(t0, Clock::now()));
    }
    return double(stream.size()) / 1e6 / fastest;
}

} // namespace

int main(int argc, char **argv)
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const QByteArray stream = makeStream(megabytes << 20);
    const char *const begin = stream.constData();
    const char *const end = begin + stream.size();

    long floorLines = 0;
    const double floor = best(stream, floorLines, [&](long &lines) {
        const char *p = begin;
        while (p < end) {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
            if (!lf)
                break;
            const char *cr = static_cast<const char *>(std::memchr(lf + 1, '\r', std::size_t(end - lf - 1)));
            if (!cr)
                break;
            ++lines;
            p = cr + 1;
        }
    });

    PrintingSink errors;
    for (const qsizetype chunk : {qsizetype(8), qsizetype(64), qsizetype(1024)}) {
        long lines = 0;
        const double rate = best(stream, lines, [&](long &count) {
            TComDataPacket packet(errors);
            packet.setStartString("\n");
            packet.setStopString("\r");
            packet.OnPacket = [&count](const QByteArray &) { ++count; };
            for (qsizetype at = 0; at < stream.size(); at += chunk)
                packet.dataReceived(QByteArray::fromRawData(begin + at, std::min(chunk, stream.size() - at)));
        });
        std::printf("framing, %lld-byte chunks (%ld lines in %zu MB)\t%.0f MB/s\tmemchr %.0f MB/s\n",
                    static_cast<long long>(chunk), lines, megabytes, rate, floor);
        if (std::abs(lines - floorLines) > floorLines / 100)
            std::fprintf(stderr, "bench_framing: %ld lines framed, %ld found by the scan\n", lines, floorLines);
    }
    return 0;
}
