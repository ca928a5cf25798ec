// The console under a counter that never stops talking: a pseudo-terminal stands
// in for the counter, answers the console's handshake ("$R": "Reset" and an
// identification line) and then sends, in one of these modes:
//
//   lines SECONDS      count replies (line feed, seven digits, carriage return),
//                      each line in one write, 480 bytes a second (4800 baud)
//   bytes SECONDS      the same replies one byte at a time, 480 bytes a second
//                      (a byte every 2.08 ms)
//   flood MEGABYTES    random bytes as fast as the console reads them
//   show FILE          the file's bytes once, 32 at a time, 20 ms apart, then
//                      nothing until SIGTERM (for screenshots of the pane)
//
// bench_stream MODE ARG PROGRAM [ARGS...]
// Runs PROGRAM in the current directory with a "brenk.ini" there that names the
// pseudo-terminal as its port. Prints one line of key=value figures:
//   lines/bytes: cpu_pct (CPU time of the program, all threads, over the run, in
//                per cent of one core) and bytes
//   flood:       mb_s (MB/s read by the program), rss_kib_before, rss_kib_after
//                (VmRSS before and after the flood), vmhwm_kib
// The program is ended with SIGTERM afterwards (except in show mode, which waits).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBytesPerSecond = 480.0;  // 4800 baud, 10 bits a byte

volatile sig_atomic_t g_stop = 0;

// CPU time of every thread of a process, in ns (scheduler accounting, not ticks).
long long cpuNs(pid_t pid)
{
    long long total = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream s(dir + "/" + e->d_name + "/schedstat");
        long long ns = 0;
        if (s >> ns)
            total += ns;
    }
    closedir(d);
    return total;
}

long statusKiB(pid_t pid, const char *key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::size_t n = std::strlen(key);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, n, key) == 0)
            return std::strtol(line.c_str() + n, nullptr, 10);
    return -1;
}

class Counter {
public:
    Counter(int master, int slave) : master_(master), slave_(slave) {}

    // Reads what the console sent and answers "$R" as the counter does.
    void serve()
    {
        char buf[256];
        for (;;) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                return;
            heard_.append(buf, std::size_t(n));
            for (std::size_t at; (at = heard_.find("$R")) != std::string::npos;) {
                heard_.erase(0, at + 2);
                writeAll("\nReset\r\nOrvelt GZ-1 Bench 1.0\r");
                ++resets_;
            }
            if (heard_.size() > 1)
                heard_.erase(0, heard_.size() - 1);
        }
    }

    // Waits up to the deadline, serving the console meanwhile.
    void idle(Clock::time_point until)
    {
        while (!g_stop) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, int(std::min<long long>(left, 100))) > 0)
                serve();
        }
    }

    bool writeAll(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(master_, bytes.data(), bytes.size());
            if (n < 0 && errno == EAGAIN) {
                pollfd p{master_, POLLOUT | POLLIN, 0};
                poll(&p, 1, 100);
                if (p.revents & POLLIN)
                    serve();
                continue;
            }
            if (n <= 0)
                return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }

    // Bytes written but not yet read by the console.
    int unread() const
    {
        int n = 0;
        ioctl(slave_, FIONREAD, &n);
        return n;
    }

    int resets() const { return resets_; }

private:
    int master_;
    int slave_;
    std::string heard_;
    int resets_ = 0;
};

// Count replies in order, "\n0000001\r", "\n0000002\r", ...
std::string replies(std::size_t bytes)
{
    std::string s;
    char line[16];
    for (unsigned n = 1; s.size() < bytes; ++n) {
        std::snprintf(line, sizeof line, "\n%07u\r", n % 10000000u);
        s += line;
    }
    s.resize(bytes);
    return s;
}

void sleepUntil(Clock::time_point t)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
    // steady_clock is CLOCK_MONOTONIC on Linux
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !g_stop) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s lines|bytes SECONDS | flood MEGABYTES | show FILE  PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string arg = argv[2];
    if (mode != "lines" && mode != "bytes" && mode != "flood" && mode != "show") {
        std::fprintf(stderr, "bench_stream: unknown mode %s\n", mode.c_str());
        return 2;
    }
    signal(SIGTERM, [](int) { g_stop = 1; });
    signal(SIGINT, [](int) { g_stop = 1; });
    signal(SIGPIPE, SIG_IGN);

    int master = -1, slave = -1;
    char slaveName[256] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    {
        std::ofstream ini("brenk.ini");
        ini << "[COM]\nPort=" << slaveName << "\n[Messung]\nMesszeit=1\n";
    }

    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        std::perror("exec");
        _exit(127);
    }
    Counter counter(master, slave);
    auto finish = [&](int code) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 40 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return code;
    };

    // The handshake, then two seconds for the window to show and settle.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (counter.resets() == 0 && Clock::now() < deadline && !g_stop)
        counter.idle(Clock::now() + std::chrono::milliseconds(100));
    if (counter.resets() == 0) {
        std::fprintf(stderr, "bench_stream: no \"$R\" from %s\n", argv[3]);
        return finish(1);
    }
    counter.idle(Clock::now() + std::chrono::seconds(2));

    if (mode == "show") {
        std::ifstream in(arg, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at = 0; at < bytes.size(); at += 32) {
            counter.writeAll(std::string_view(bytes).substr(at, 32));
            counter.idle(Clock::now() + std::chrono::milliseconds(20));
        }
        counter.idle(Clock::now() + std::chrono::milliseconds(500));
        std::printf("ready\n");
        std::fflush(stdout);
        while (!g_stop && waitpid(pid, nullptr, WNOHANG) != pid)
            counter.idle(Clock::now() + std::chrono::milliseconds(200));
        return finish(0);
    }

    if (mode == "flood") {
        const std::size_t bytes = std::size_t(std::strtoull(arg.c_str(), nullptr, 10)) << 20;
        std::mt19937 rng(4800);
        std::string block(1 << 16, '\0');
        for (char &c : block)
            c = char(rng());
        const long rssBefore = statusKiB(pid, "VmRSS:");
        const auto t0 = Clock::now();
        for (std::size_t sent = 0; sent < bytes && !g_stop;) {
            const std::size_t n = std::min(block.size(), bytes - sent);
            // A fresh stretch each time, so nothing lines up with the block size.
            const std::size_t from = rng() % (block.size() - n + 1);
            if (!counter.writeAll(std::string_view(block).substr(from, n)))
                break;
            sent += n;
        }
        while (counter.unread() > 0 && !g_stop)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        counter.idle(Clock::now() + std::chrono::milliseconds(500));
        std::printf("mb_s=%.1f rss_kib_before=%ld rss_kib_after=%ld vmhwm_kib=%ld\n", double(bytes) / 1e6 / s,
                    rssBefore, statusKiB(pid, "VmRSS:"), statusKiB(pid, "VmHWM:"));
        return finish(0);
    }

    const double seconds = std::strtod(arg.c_str(), nullptr);
    const bool whole = mode == "lines";
    const std::string text = replies(std::size_t(seconds * kBytesPerSecond) + 16);
    const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kBytesPerSecond));
    const long long c0 = cpuNs(pid);
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::size_t at = 0;
    auto due = t0;
    while (!g_stop && due < end && at < text.size()) {
        sleepUntil(due);
        std::size_t n = 1;
        if (whole) {
            const std::size_t cr = text.find('\r', at);
            n = (cr == std::string::npos ? text.size() : cr + 1) - at;
        }
        counter.writeAll(std::string_view(text).substr(at, n));
        counter.serve();
        at += n;
        due += gap * long(n);
    }
    counter.idle(end);
    const long long c1 = cpuNs(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("cpu_pct=%.3f bytes=%zu\n", 100.0 * double(c1 - c0) / 1e9 / wall, at);
    return finish(0);
}
