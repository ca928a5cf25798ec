// Line framing throughput: TComDataPacket fed a captured-style stream (count
// replies of digits, "Reset" with the identification, line noise) in chunks of
// a few sizes, beside the floor: one memchr scan of the same bytes for each
// line feed and the carriage return behind it.
//
// bench_framing [megabytes [rounds]]   (default 64, 7)
// Prints tab-separated rows: what, figure, floor.
#include "base/Failure.h"
#include "serial/ComDataPacket.h"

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

template <typename F>
double timed(F &&round)
{
    const auto t0 = Clock::now();
    round();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const QByteArray stream = makeStream(megabytes << 20);
    const char *const begin = stream.constData();
    const char *const end = begin + stream.size();

    // The floor: one memchr for each line feed and one for the carriage return behind it.
    long floorLines = 0;
    const auto floorRound = [&] {
        long lines = 0;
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
        floorLines = lines;
    };

    PrintingSink errors;
    const qsizetype chunks[] = {8, 64, 1024};
    long lines[3] = {};
    const auto framingRound = [&](int i) {
        long count = 0;
        TComDataPacket packet(errors);
        packet.setStartString("\n");
        packet.setStopString("\r");
        packet.OnPacket = [&count](const QByteArray &) { ++count; };
        const qsizetype chunk = chunks[i];
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            packet.dataReceived(QByteArray::fromRawData(begin + at, std::min(chunk, stream.size() - at)));
        lines[i] = count;
    };

    // Rounds take turns, so a busy machine slows floor and framing alike; the
    // fastest round of each counts.
    double floorBest = 1e9;
    double best[3] = {1e9, 1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        floorBest = std::min(floorBest, timed(floorRound));
        for (int i = 0; i < 3; ++i)
            best[i] = std::min(best[i], timed([&] { framingRound(i); }));
    }
    const double mb = double(stream.size()) / 1e6;
    for (int i = 0; i < 3; ++i) {
        std::printf("line framing, %lld-byte chunks\t%.0f MB/s, %.2f x the floor's time\tmemchr %.0f MB/s\n",
                    static_cast<long long>(chunks[i]), mb / best[i], best[i] / floorBest, mb / floorBest);
        if (std::abs(lines[i] - floorLines) > floorLines / 100)
            std::fprintf(stderr, "bench_framing: %ld lines framed, %ld found by the scan\n", lines[i], floorLines);
    }
    return 0;
}
