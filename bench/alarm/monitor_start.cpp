// bench_monitor_start [YEARS] [INTERVAL] [DIR]: the monitor's start on a long
// monitoring file. Writes monitor-bench.csv of YEARS years (default 2) at
// INTERVAL seconds (default 10) in a temporary folder (under DIR when given),
// then starts the built geiger-measure --monitor against geiger-sim on it
// three times: once on the file as an older monitor left it (no state beside
// it: read once in full), then twice with the state the first run saved. For
// each start it prints the time from the start of the process to counting
// (READY=1 on the service manager's socket, sent when the counter has
// answered "$S") and to the first interval kept, less the interval's own
// length (the interval's seconds last 100 ms here), with the peak memory.
#include "monitor/MonitoringFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The rows a monitor writes at 30 cpm, as fast as they can be formatted.
qint64 writeFile(const QString &path, double years, int interval)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    file.write(MonitoringFile::Header + "\r\n");
    const qint64 rows = qint64(years * 365.25 * 86400 / interval);
    const std::time_t begin = 1704067200; // 2024-01-01T00:00:00Z
    std::mt19937_64 random(1);
    std::poisson_distribution<int> pulses(30.0 * interval / 60);
    QByteArray chunk;
    chunk.reserve(1 << 22);
    char row[256];
    char start[32], end[32];
    qint64 cumulative = 0;
    for (qint64 seq = 1; seq <= rows; ++seq) {
        const std::time_t from = begin + std::time_t((seq - 1) * interval);
        const std::time_t to = from + interval;
        std::tm t{};
        gmtime_r(&from, &t);
        std::strftime(start, sizeof start, "%Y-%m-%dT%H:%M:%S.000Z", &t);
        gmtime_r(&to, &t);
        std::strftime(end, sizeof end, "%Y-%m-%dT%H:%M:%S.000Z", &t);
        const int count = pulses(random);
        cumulative += count;
        const double rate = count * 60.0 / interval;
        const int n = std::snprintf(row, sizeof row, "%lld,%s,%s,%d.000,%d,%lld,%.4f,%.4f,0,%d,30.0000,%s,\r\n",
                                    static_cast<long long>(seq), start, end, interval, count,
                                    static_cast<long long>(cumulative), rate, std::sqrt(double(count)) * 60.0 / interval,
                                    14, seq == 1 ? "restarted" : "");
        chunk.append(row, n);
        if (chunk.size() > (1 << 22) - 512) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return rows;
}

struct Start {
    double toCounting = -1; // ms
    double toFirstRow = -1;
    long peakKb = 0;
    QByteArray said;
};

long peakOfChild(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

Start startMonitor(const QString &measure, const QString &dir, const QString &port, int interval)
{
    Start result;
    const QByteArray socketPath = QFile::encodeName(QDir(dir).filePath(QStringLiteral("notify")));
    ::unlink(socketPath.constData());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return result;
    QProcess monitor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromUtf8(socketPath));
    environment.insert(QStringLiteral("GEIGER_MONITOR_SECOND_MS"), QStringLiteral("100"));
    monitor.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    monitor.start(measure, {QStringLiteral("--monitor"), QStringLiteral("--port"), port, QStringLiteral("--interval"),
                            QString::number(interval), QStringLiteral("--station"), QStringLiteral("bench"),
                            QStringLiteral("--record"), dir});
    while (timer.elapsed() < 600000 && (result.toCounting < 0 || result.toFirstRow < 0)) {
        char buffer[512];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            if (result.toCounting < 0 && QByteArray(buffer, int(n)).startsWith("READY=1"))
                result.toCounting = double(timer.nsecsElapsed()) / 1e6;
        monitor.setReadChannel(QProcess::StandardOutput);
        if (monitor.waitForReadyRead(5) && result.toFirstRow < 0 && monitor.canReadLine())
            result.toFirstRow = double(timer.nsecsElapsed()) / 1e6 - interval * 100.0;
        if (monitor.state() == QProcess::NotRunning)
            break;
    }
    result.peakKb = peakOfChild(monitor.processId());
    ::kill(pid_t(monitor.processId()), SIGTERM);
    monitor.waitForFinished(30000);
    result.said = monitor.readAllStandardError();
    ::close(fd);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const double years = argc > 1 ? std::atof(argv[1]) : 2;
    const int interval = argc > 2 ? std::atoi(argv[2]) : 10;
    QTemporaryDir dir(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/bench_monitor_start-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/bench_monitor_start-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("monitor-bench.csv"));
    QElapsedTimer writing;
    writing.start();
    const qint64 rows = writeFile(path, years, interval);
    std::printf("monitoring file: %lld rows (%.2f years at %d s), %.0f MB, written in %.1f s\n",
                static_cast<long long>(rows), years, interval, double(QFileInfo(path).size()) / 1e6,
                double(writing.elapsed()) / 1000);

    QProcess simulator;
    const QString link = dir.filePath(QStringLiteral("ttyBENCH"));
    simulator.start(QStringLiteral(GEIGER_SIM), {QStringLiteral("--link"), link, QStringLiteral("--rate"),
                                                 QStringLiteral("30")});
    if (!simulator.waitForReadyRead(5000) || !simulator.readLine().startsWith("ready")) {
        std::fprintf(stderr, "bench_monitor_start: the simulator did not start\n");
        return 1;
    }
    const char *what[] = {"older file, no state (read once in full)", "state saved beside it", "state saved, again"};
    for (const char *case_ : what) {
        const Start s = startMonitor(QStringLiteral(GEIGER_MEASURE), dir.path(), link, interval);
        std::printf("%-42s to counting %9.1f ms   to the first interval kept %9.1f ms   peak %ld kB\n", case_,
                    s.toCounting, s.toFirstRow, s.peakKb);
        if (s.toCounting < 0)
            std::fprintf(stderr, "%s", s.said.constData());
    }
    simulator.terminate();
    simulator.waitForFinished(5000);
    return 0;
}
