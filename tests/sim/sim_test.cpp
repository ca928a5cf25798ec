// Runs geiger-sim (its path is the first argument) on a temporary link and
// talks to it through the link as the console does: raw serial device, the
// two-byte commands, replies framed by LF and CR. Every wait has a deadline,
// so a broken simulator fails a check instead of hanging.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string simPath;

struct CheckFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond))                                                                  \
            throw CheckFailed(std::string(__FILE__ ":") + std::to_string(__LINE__)    \
                              + ": " #cond);                                          \
    } while (0)

#define CHECK_EQ(actual, expected)                                                    \
    do {                                                                              \
        const auto &a_ = (actual);                                                    \
        const auto &e_ = (expected);                                                  \
        if (!(a_ == e_))                                                              \
            throw CheckFailed(std::string(__FILE__ ":") + std::to_string(__LINE__)    \
                              + ": " #actual " is " + shown(a_) + ", expected "       \
                              + shown(e_));                                           \
    } while (0)

std::string shown(const std::string &bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        char buf[8];
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c >= 0x20 && c < 0x7f)
            out += char(c);
        else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}
std::string shown(const std::optional<int> &code)
{
    return code ? std::to_string(*code) : "still running";
}
template <class T> std::string shown(const T &value)
{
    std::ostringstream s;
    s << value;
    return s.str();
}

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A fresh directory for the link and the log, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "geiger-sim-test.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path operator/(const char *name) const { return path / name; }
};

// geiger-sim as a child process, its standard output on a pipe.
class Sim {
public:
    explicit Sim(std::vector<std::string> args)
    {
        args.insert(args.begin(), simPath);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        int rc = posix_spawn(&pid_, simPath.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_ = out[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + simPath);
    }
    ~Sim()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        ::close(stdout_);
    }

    // Everything the simulator printed until the deadline or end of output.
    std::string output(Clock::duration timeout, const std::string &until = "\n")
    {
        auto deadline = Clock::now() + timeout;
        while (text_.find(until) == std::string::npos && Clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (poll(&p, 1, int(std::max<long long>(left.count(), 0))) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(stdout_, buf, sizeof buf);
            if (n <= 0)
                break;
            text_.append(buf, std::size_t(n));
        }
        return text_;
    }
    void waitReady(const fs::path &link)
    {
        CHECK_EQ(output(5s), "ready " + link.string() + "\n");
    }

    // The exit status (or -signal) once the process has ended; nullopt when it
    // is still running at the deadline. Also gives the CPU time it used.
    std::optional<int> exitCode(Clock::duration timeout, Clock::duration *cpu = nullptr)
    {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            int status = 0;
            rusage usage{};
            pid_t r = wait4(pid_, &status, WNOHANG, &usage);
            if (r == pid_) {
                pid_ = -1;
                if (cpu)
                    *cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                        + std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            if (Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }
    void signal(int sig) { kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string text_;
};

// The link opened as the console opens a serial device: raw, non-blocking.
class Port {
public:
    explicit Port(const fs::path &path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        CHECK(fd_ >= 0);
        termios tio{};
        CHECK(tcgetattr(fd_, &tio) == 0);
        cfmakeraw(&tio);
        cfsetspeed(&tio, B4800);
        CHECK(tcsetattr(fd_, TCSANOW, &tio) == 0);
    }
    ~Port() { ::close(fd_); }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    void send(const std::string &bytes)
    {
        CHECK_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Reads until `done` holds for what has come, the line goes quiet for
    // `quiet`, or the deadline passes; returns what came.
    std::string read(std::function<bool(const std::string &)> done,
                     Clock::duration timeout = 5s, Clock::duration quiet = 0s)
    {
        std::string got = std::exchange(buffered_, {});
        auto deadline = Clock::now() + timeout;
        while (!done(got)) {
            auto now = Clock::now();
            if (now >= deadline)
                break;
            auto wait = deadline - now;
            if (quiet > 0s)
                wait = std::min<Clock::duration>(wait, quiet);
            pollfd p{fd_, POLLIN, 0};
            int ms = int(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
            int r = poll(&p, 1, ms);
            if (r == 0 && quiet > 0s)
                break;
            if (r <= 0)
                continue;
            if (p.revents & (POLLHUP | POLLERR)) {
                hungUp_ = true;
                break;
            }
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                got.append(buf, std::size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                hungUp_ = true;
                break;
            }
        }
        return got;
    }
    std::string readBytes(std::size_t n, Clock::duration timeout = 5s)
    {
        return read([n](const std::string &s) { return s.size() >= n; }, timeout);
    }
    // One reply line: a line feed, the text, a carriage return.
    std::string readLine()
    {
        std::string got = read([](const std::string &s) { return s.find('\r') != std::string::npos; });
        auto end = got.find('\r');
        if (end == std::string::npos)
            return got;
        buffered_ = got.substr(end + 1);
        return got.substr(0, end + 1);
    }
    std::string readUntilQuiet(Clock::duration quiet = 150ms)
    {
        return read([](const std::string &) { return false; }, 5s, quiet);
    }
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    bool hungUp_ = false;
    std::string buffered_;  // read beyond the last line taken
};

std::uint64_t countOf(const std::string &line)
{
    CHECK(line.size() >= 3 && line.front() == '\n' && line.back() == '\r');
    std::string digits = line.substr(1, line.size() - 2);
    CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos);
    return std::stoull(digits);
}

// Waits until the log holds a line matching `pattern`; returns the file.
std::string waitForLog(const fs::path &log, const std::string &pattern)
{
    std::regex re(pattern);
    auto deadline = Clock::now() + 5s;
    std::string text;
    do {
        text = readFile(log);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (std::regex_match(line, re))
                return text;
        std::this_thread::sleep_for(10ms);
    } while (Clock::now() < deadline);
    throw CheckFailed("no log line matching " + pattern + " in:\n" + text);
}

double logTime(const std::string &text, const std::string &pattern)
{
    std::smatch m;
    std::regex re("(\\d+\\.\\d{3}) " + pattern);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, m, re))
            return std::stod(m[1]);
    throw CheckFailed("no log line " + pattern);
}

// ---------------------------------------------------------------------------

// What goes out for each command, under the switches that shape replies.
void testReplies()
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> writes;  // sent one after the other, 20 ms apart
        std::string expected;
    };
    const std::string id = "Orvelt GZ-1 Sim 1.0";
    const std::vector<Case> cases = {
        {"reset", {}, {"$R"}, "\nReset\r\n" + id + "\r"},
        {"own identification", {"--id", "GZ 2 #17"}, {"$R"}, "\nReset\r\nGZ 2 #17\r"},
        {"count before counting", {}, {"$I"}, "\n0\r"},
        {"fixed count", {"--fixed-count", "7"}, {"$I", "$i", "$S"}, "\n7\r\n7\r\n7\r"},
        {"junk before and between", {"--fixed-count", "7"}, {"x$$I\r$X$i"}, "\n7\r\n7\r"},
        {"command across writes", {"--fixed-count", "7"}, {"$", "I"}, "\n7\r"},
        {"crlf", {"--crlf", "--fixed-count=7"}, {"$R$I"}, "Reset\r\n" + id + "\r\n7\r\n"},
        {"split", {"--split"}, {"$R"}, "\nReset\r\n" + id + "\r"},
        {"delay", {"--delay", "50", "--fixed-count", "7"}, {"$I", "$R"}, "\n7\r\nReset\r\n" + id + "\r"},
        {"silent", {"--silent"}, {"$R", "$I", "$S"}, ""},
    };
    for (const auto &c : cases) {
        try {
            TempDir dir;
            auto link = dir / "tty";
            auto args = c.args;
            args.insert(args.end(), {"--link", link.string()});
            Sim sim(args);
            sim.waitReady(link);
            Port port(link);
            for (const auto &w : c.writes) {
                port.send(w);
                std::this_thread::sleep_for(20ms);
            }
            std::string got = port.readBytes(c.expected.size());
            got += port.readUntilQuiet();  // and nothing more
            CHECK_EQ(got, c.expected);
        } catch (const CheckFailed &e) {
            throw CheckFailed(std::string(c.name) + ": " + e.what());
        }
    }
}

void testCounting()
{
    TempDir dir;
    auto link = dir / "tty";
    Sim sim({"--link", link.string(), "--rate", "6000000"});  // 100 per ms
    sim.waitReady(link);
    Port port(link);

    port.send("$S");
    CHECK_EQ(port.readLine(), std::string("\n0\r"));  // counting starts at 0
    std::this_thread::sleep_for(50ms);
    port.send("$I");
    auto running = countOf(port.readLine());
    CHECK(running > 0);
    port.send("$S");
    auto stopped = countOf(port.readLine());
    CHECK(stopped >= running);
    std::this_thread::sleep_for(20ms);
    port.send("$i");
    CHECK_EQ(countOf(port.readLine()), stopped);  // stopped: the count stays
    port.send("$S");
    CHECK_EQ(port.readLine(), std::string("\n0\r"));  // starting again resets it
}

// The lab's sources: the rate follows the setting in a file, reread at each
// start of counting; a dead time caps the counted rate near 1/τ; a decaying
// source runs out.
void testSources()
{
    TempDir dir;
    auto link = dir / "tty", setting = dir / "setting";
    auto set = [&](const std::string &text) { std::ofstream(setting) << text << "\n"; };
    auto countFor = [](Port &port, std::chrono::milliseconds ms) {
        port.send("$S");
        CHECK_EQ(port.readLine(), std::string("\n0\r"));
        std::this_thread::sleep_for(ms);
        port.send("$S");
        return countOf(port.readLine());
    };
    {
        // 100 per ms for "A", none for "B"; a number: 100 per ms · e^(−x).
        Sim sim({"--link", link.string(), "--rate", "6000000", "--setting", setting.string(), "--rate-for",
                 "B=0", "--law", "absorption:1"});
        sim.waitReady(link);
        Port port(link);
        set("B");
        CHECK_EQ(countFor(port, 100ms), 0u);
        set("0");
        const auto open = countFor(port, 200ms);
        set("2.302585"); // a tenth
        const auto shielded = countFor(port, 200ms);
        CHECK(open > 15000);
        CHECK(shielded > open / 20 && shielded < open / 5);
    }
    {
        // 10⁶ true pulses a second, τ = 1 ms: about 999 counted a second.
        Sim sim({"--link", link.string(), "--rate", "60000000", "--dead-time", "0.001"});
        sim.waitReady(link);
        Port port(link);
        const auto start = std::chrono::steady_clock::now();
        const auto counted = countFor(port, 300ms);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        CHECK(counted >= 250 && counted <= std::uint64_t(ms.count()) + 1);
    }
    {
        // A half-life of 120 ms: at most 100 per ms · 120 ms / ln 2 = 17312
        // pulses in all, none to speak of after 1.5 s.
        Sim sim({"--link", link.string(), "--rate", "6000000", "--half-life", "0.002"});
        sim.waitReady(link);
        Port port(link);
        port.send("$S");
        CHECK_EQ(port.readLine(), std::string("\n0\r"));
        std::this_thread::sleep_for(1500ms);
        port.send("$I");
        const auto early = countOf(port.readLine());
        std::this_thread::sleep_for(500ms);
        port.send("$I");
        const auto late = countOf(port.readLine());
        CHECK(early > 500 && early < 17312 + 700);
        CHECK(late - early < 30);
    }
}

void testGarbage()
{
    TempDir dir;
    auto link = dir / "tty", log = dir / "log";
    Sim sim({"--link", link.string(), "--garbage", "--seed", "1", "--log", log.string()});
    sim.waitReady(link);
    Port port(link);
    port.send("$I$R$S$I");
    waitForLog(log, R"(\d+\.\d{3} tx .*)");
    std::string got = port.readUntilQuiet(300ms);
    CHECK(!got.empty());
    CHECK(got.find("Reset") == std::string::npos);
    CHECK(std::any_of(got.begin(), got.end(),
                      [](char c) { return c == 0 || c == 27 || (unsigned char)c > 127; }));
    // One garbage answer per command.
    std::regex tx(R"(\d+\.\d{3} tx .*)");
    std::istringstream lines(readFile(log));
    int answers = 0;
    for (std::string line; std::getline(lines, line);)
        answers += std::regex_match(line, tx);
    CHECK_EQ(answers, 4);
}

// The log shows what was received and sent and when, while the simulator runs.
void testLog()
{
    TempDir dir;
    auto link = dir / "tty", log = dir / "log";
    Sim sim({"--link", link.string(), "--log", log.string(), "--fixed-count", "7", "--delay",
             "50", "--split"});
    sim.waitReady(link);
    Port port(link);
    port.send("x\x1b$I");
    CHECK_EQ(port.readBytes(3), std::string("\n7\r"));
    std::string text = waitForLog(log, R"(\d+\.\d{3} tx \\r)");
    CHECK(std::regex_search(text, std::regex(R"((^|\n)\d+\.\d{3} rx hex 78 1b\n\d+\.\d{3} rx \$I\n)")));
    // --split: each byte is its own write, so its own line.
    CHECK(std::regex_search(text, std::regex(R"(\n\d+\.\d{3} tx \\n\n\d+\.\d{3} tx 7\n\d+\.\d{3} tx \\r\n)")));
    double rx = logTime(text, R"(rx \$I)");
    double tx = logTime(text, R"(tx \\n)");
    CHECK(tx - rx >= 50.0);  // the delay is a lower bound, whatever the machine
}

// After the flood the line goes on normally.
void testFlood()
{
    TempDir dir;
    auto link = dir / "tty";
    Sim sim({"--link", link.string(), "--flood", "20000", "--flood-after", "100", "--fixed-count",
             "7"});
    sim.waitReady(link);
    Port port(link);
    CHECK_EQ(port.readBytes(20000, 10s).size(), std::size_t(20000));
    port.send("$I");
    CHECK_EQ(port.readBytes(3), std::string("\n7\r"));
}

void testHangup()
{
    TempDir dir;
    auto link = dir / "tty";
    Sim sim({"--link", link.string(), "--hangup-after", "1000"});  // time to open it first
    sim.waitReady(link);
    Port port(link);
    port.read([](const std::string &) { return false; }, 5s);
    CHECK(port.hungUp());
    CHECK_EQ(sim.exitCode(5s), std::optional<int>(0));
    CHECK(!fs::exists(fs::symlink_status(link)));
}

// A stale link is replaced; on SIGTERM or SIGINT the simulator removes it and
// exits 0. Between a console's visits it sleeps instead of spinning.
void testStopAndIdle()
{
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        auto link = dir / "tty";
        fs::create_symlink("/dev/pts/stale", link);
        Sim sim({"--link", link.string()});
        sim.waitReady(link);
        CHECK(fs::read_symlink(link) != "/dev/pts/stale");
        {
            Port port(link);
            port.send("$I");
            CHECK_EQ(port.readLine(), std::string("\n0\r"));
        }
        std::this_thread::sleep_for(1s);  // port closed, simulator idle
        sim.signal(sig);
        Clock::duration cpu{};
        CHECK_EQ(sim.exitCode(5s, &cpu), std::optional<int>(0));
        CHECK(!fs::exists(fs::symlink_status(link)));
        CHECK(cpu < 300ms);  // a busy loop would take the whole second
    }
}

void testRefusals()
{
    TempDir dir;
    auto file = dir / "not-a-link";
    std::ofstream(file) << "keep";
    Sim sim({"--link", file.string()});
    CHECK_EQ(sim.exitCode(5s), std::optional<int>(1));
    CHECK_EQ(readFile(file), std::string("keep"));

    for (std::vector<std::string> args : {std::vector<std::string>{"--rate", "fast"},
                                          {"--delay"}, {"--bogus"}, {"--silent=1"}, {"--dead-time", "1"},
                                          {"--rate-for", "=5"}, {"--law", "linear:1"}}) {
        Sim bad(args);
        CHECK_EQ(bad.exitCode(5s), std::optional<int>(2));
    }

    Sim help({"--help"});
    std::string text = help.output(5s, "--help");
    for (const char *sw : {"--link", "--id", "--rate", "--fixed-count", "--silent", "--garbage",
                           "--split", "--delay", "--hangup-after", "--flood", "--flood-after",
                           "--crlf", "--log", "--background", "--half-life", "--dead-time", "--setting",
                           "--rate-for", "--law"})
        CHECK(text.find(sw) != std::string::npos);
    CHECK_EQ(help.exitCode(5s), std::optional<int>(0));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-OF-geiger-sim [TEST...]\n", argv[0]);
        return 2;
    }
    simPath = argv[1];
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::pair<const char *, void (*)()>> tests = {
        {"replies", testReplies}, {"counting", testCounting}, {"sources", testSources}, {"garbage", testGarbage},
        {"log", testLog},         {"flood", testFlood},       {"hangup", testHangup},
        {"stop_and_idle", testStopAndIdle}, {"refusals", testRefusals},
    };
    int failed = 0, run = 0;
    for (const auto &[name, test] : tests) {
        if (argc > 2 && std::find(argv + 2, argv + argc, std::string(name)) == argv + argc)
            continue;
        ++run;
        try {
            test();
            std::printf("PASS   %s\n", name);
        } catch (const std::exception &e) {
            ++failed;
            std::printf("FAIL!  %s: %s\n", name, e.what());
        }
        std::fflush(stdout);
    }
    std::printf("Totals: %d passed, %d failed\n", run - failed, failed);
    return failed ? 1 : 0;
}
