// Latency of one count reply from the write on the far side of a pseudo-terminal
// to the call of the line handler: the real port component (TComPort over
// makeSerialDevice()) and the framing (TComDataPacket) on a QCoreApplication
// event loop, the writer on a thread of its own. Replies go one at a time, each
// after the previous one arrived and a pause of 1 to 3 ms.
//
// bench_latency [replies]   (default 2000)
// Prints tab-separated rows: what, figure, floor.
#include "base/Failure.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"
#include "serial/SerialDevice.h"

#include <QCoreApplication>
#include <QTimer>

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class PrintingSink : public ErrorSink {
protected:
    void show(const QString &text) override { std::fprintf(stderr, "bench_latency: %s\n", qPrintable(text)); }
};

std::atomic<long long> g_sentAt{0};   // ns on the steady clock, of the reply in flight
std::atomic<int> g_arrived{0};        // replies handed to the line handler

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int replies = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int warmUp = 50;

    int master = -1, slave = -1;
    char slaveName[256] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }

    PrintingSink errors;
    TComPort port(&makeSerialDevice, errors);
    TComDataPacket packet(errors);
    packet.setComPort(&port);
    std::vector<double> latencies;
    latencies.reserve(std::size_t(replies));
    packet.OnPacket = [&](const QByteArray &) {
        const long long at = nowNs();
        if (g_arrived.load() >= warmUp)
            latencies.push_back(double(at - g_sentAt.load()) / 1000.0);
        g_arrived.fetch_add(1);
    };
    try {
        port.setPort(QString::fromLocal8Bit(slaveName));
        port.Open();
    } catch (const EFailure &e) {
        std::fprintf(stderr, "bench_latency: %s\n", qPrintable(e.message()));
        return 1;
    }
    packet.setStartString("\n");
    packet.setStopString("\r");

    std::atomic<bool> timedOut{false};
    std::thread writer([&] {
        std::mt19937 rng(4800);
        std::uniform_int_distribution<int> pause(1000, 3000);
        for (int i = 0; i < warmUp + replies; ++i) {
            const std::string reply = '\n' + std::to_string(100000 + i) + '\r';
            g_sentAt.store(nowNs());
            if (write(master, reply.data(), reply.size()) != ssize_t(reply.size()))
                std::perror("write");
            const auto deadline = Clock::now() + std::chrono::seconds(2);
            while (g_arrived.load() <= i) {
                if (Clock::now() > deadline) {
                    timedOut = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            if (timedOut)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    writer.join();
    port.Close();
    close(slave);
    close(master);
    if (timedOut || latencies.empty()) {
        std::fprintf(stderr, "bench_latency: a reply did not arrive within 2 s\n");
        return 1;
    }

    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[std::size_t(q * double(latencies.size() - 1))]; };
    std::printf("pty write to line handler, p50 (%zu replies)\t%.0f us\t\n", latencies.size(), at(0.50));
    std::printf("pty write to line handler, p99\t%.0f us\t\n", at(0.99));
    std::printf("pty write to line handler, max\t%.0f us\t\n", latencies.back());
    return 0;
}
