// Runs geiger-sim (its path is the first argument) on a temporary link and
// talks to it through the link as the console does: raw serial device, the
// two-byte commands, replies framed by LF and CR; and as a program talks to
// the other counters it stands in for: Rad Pro's lines, GMC's commands and
// heartbeat, a line a second. Every wait has a deadline, so a broken
// simulator fails a check instead of hanging.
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

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawn() so that
// the simulator runs with the environment of the test.
extern char **environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Set once by main() before a test runs; Sim uses it both as the program to start and as its
// argv[0].
std::string simPath;

// A type of its own, so that the table-driven tests can catch a failed check, put the name of the
// case in front and throw it on. main() catches it as a std::exception.
struct CheckFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure throws instead of returning, so the destructors on the way out close the port, kill
// the simulator and remove the directory. The do/while makes the macro a single statement that can
// stand before an else without braces.
#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond))                                                                  \
            throw CheckFailed(std::string(__FILE__ ":") + std::to_string(__LINE__)    \
                              + ": " #cond);                                          \
    } while (0)

// Both arguments are evaluated once and held by reference, which matters because many of them read
// from the port and a second evaluation would take the next reply. An expected value with commas
// between braces needs parentheses around it, or the preprocessor splits it into several
// arguments.
#define CHECK_EQ(actual, expected)                                                    \
    do {                                                                              \
        const auto &a_ = (actual);                                                    \
        const auto &e_ = (expected);                                                  \
        if (!(a_ == e_))                                                              \
            throw CheckFailed(std::string(__FILE__ ":") + std::to_string(__LINE__)    \
                              + ": " #actual " is " + shown(a_) + ", expected "       \
                              + shown(e_));                                           \
    } while (0)

// Makes control bytes visible in failure messages: a line feed, a 7 and a carriage return are
// shown as "\n7\r" in quotes.
std::string shown(const std::string &bytes)
{
    std::string out = "\"";
    // Unsigned, because a plain char may be negative: 0xff would then be printed by %x as ffffffff
    // instead of ff.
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
// Takes the result of Sim::exitCode(), where nullopt means that the deadline passed before the
// process ended.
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
template <class T> std::string shown(const std::vector<T> &values)
{
    std::string out = "{";
    // A size above 1 means that something already follows the opening brace, so the separator is
    // left out before the first value.
    for (const auto &v : values)
        out += (out.size() > 1 ? ", " : "") + shown(v);
    return out + "}";
}

std::string readFile(const fs::path &path)
{
    // A file that cannot be opened gives an empty string, not an error, so waitForLog() can start
    // polling before the simulator has created its log.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A fresh directory for the link and the log, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp() replaces the X's in place, so it needs a writable buffer; the finished name is
        // read back from the same string.
        std::string pattern = (fs::temp_directory_path() / "geiger-sim-test.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir()
    {
        // The overload with an error code does not throw for a failed removal. That is needed
        // here, as the destructor also runs while a failed check is unwinding the stack.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path operator/(const char *name) const { return path / name; }
};

// geiger-sim as a child process, its standard output on a pipe.
class Sim {
public:
    // Takes the arguments by value because posix_spawn() wants writable, NUL-terminated strings.
    // The pointers in argv point into args, so args must not change between the loop and the
    // spawn.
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
        // The actions run in the child in this order: the write end becomes standard output first,
        // then both original pipe descriptors are closed. Closing first would leave nothing to
        // duplicate.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        // Standard error is not redirected, so messages the simulator writes there appear among
        // those of the test. The parent closes its own copy of the write end right after the
        // spawn; while it stayed open, output() could not see the end of output.
        int rc = posix_spawn(&pid_, simPath.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_ = out[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + simPath);
    }
    ~Sim()
    {
        // exitCode() sets pid_ to -1 once it has reaped the child, so a process that has meanwhile
        // been given the same number is not killed. SIGKILL ends a hanging simulator too but gives
        // it no chance to remove its link; the directory or a later start on the same link takes
        // care of that.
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
        // text_ keeps what earlier calls read, so the loop is skipped when `until` has already
        // come. On a timeout the partial text is returned and the caller's comparison fails with
        // it.
        while (text_.find(until) == std::string::npos && Clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The remaining time is held at 0 or above, since poll() takes a negative timeout as
            // waiting without end. A timeout or an interrupted call goes back to the loop
            // condition, which checks the deadline.
            if (poll(&p, 1, int(std::max<long long>(left.count(), 0))) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(stdout_, buf, sizeof buf);
            // read() gives 0 when the last write end of the pipe is closed, which is how an ended
            // simulator shows.
            if (n <= 0)
                break;
            text_.append(buf, std::size_t(n));
        }
        return text_;
    }
    void waitReady(const fs::path &link)
    {
        // The whole output has to be this one line, so an extra message before it fails the check
        // as well. Tests open the link only after this, because until then it may be missing or
        // still be a stale one.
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
            // wait4() reports the resource usage of the child along with its status. WNOHANG makes
            // it return 0 while the child is running, so the deadline can be checked between
            // polls.
            pid_t r = wait4(pid_, &status, WNOHANG, &usage);
            if (r == pid_) {
                pid_ = -1;
                // User and system time are added up, because a loop spinning on poll() or read()
                // spends much of its time in the kernel.
                if (cpu)
                    *cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                        + std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
                // Signals are negated to keep them apart from exit codes, which are never
                // negative: a child ended by SIGKILL gives -9.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            if (Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }
    // To be called before exitCode() has returned a status: after that pid_ is -1, which kill()
    // does not take as the number of a single process.
    void signal(int sig) { kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    // What output() has read so far; it is never cleared.
    std::string text_;
};

// The link opened as the console opens a serial device: raw, non-blocking.
class Port {
public:
    // The default of 4800 baud serves the tests of the native protocol; those of the other
    // counters mostly pass a speed of their own.
    explicit Port(const fs::path &path, speed_t speed = B4800)
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test.
        // O_CLOEXEC keeps a simulator started later from inheriting the descriptor, which would
        // hold the line open after the Port is gone.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        CHECK(fd_ >= 0);
        termios tio{};
        CHECK(tcgetattr(fd_, &tio) == 0);
        // Without raw mode the terminal layer would step in: by default it turns a received
        // carriage return into a line feed and holds input back until a line is complete, so the
        // framing could not be checked byte by byte.
        cfmakeraw(&tio);
        // A pseudo-terminal carries bytes equally well at any setting. The speed matters because
        // the simulator can read it, which testLineSpeed() checks.
        cfsetspeed(&tio, speed);
        CHECK(tcsetattr(fd_, TCSANOW, &tio) == 0);
    }
    ~Port() { ::close(fd_); }
    // The descriptor has one owner; a copy would close it a second time.
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    void send(const std::string &bytes)
    {
        // The descriptor is non-blocking, so a full buffer would show as a short write or -1. Both
        // fail here rather than being retried.
        CHECK_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Reads until `done` holds for what has come, the line goes quiet for
    // `quiet`, or the deadline passes; returns what came.
    std::string read(std::function<bool(const std::string &)> done,
                     Clock::duration timeout = 5s, Clock::duration quiet = 0s)
    {
        // Starts with what readLine() took beyond its line, so mixing the reading methods neither
        // loses nor reorders bytes.
        std::string got = std::exchange(buffered_, {});
        auto deadline = Clock::now() + timeout;
        // The condition is tested before the first poll, so buffered bytes that already satisfy it
        // are returned without waiting.
        while (!done(got)) {
            auto now = Clock::now();
            if (now >= deadline)
                break;
            auto wait = deadline - now;
            // The quiet time starts again with each arrival while the deadline stays fixed. A line
            // that keeps sending at shorter intervals is therefore read until the deadline.
            if (quiet > 0s)
                wait = std::min<Clock::duration>(wait, quiet);
            pollfd p{fd_, POLLIN, 0};
            // Rounded up, since a rest of less than a millisecond would otherwise become a timeout
            // of 0 and the loop would spin until the deadline.
            int ms = int(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
            int r = poll(&p, 1, ms);
            if (r == 0 && quiet > 0s)
                break;
            if (r <= 0)
                continue;
            // A hang-up ends the read even when poll() reports data along with it, so bytes still
            // queued at that moment are not returned.
            if (p.revents & (POLLHUP | POLLERR)) {
                hungUp_ = true;
                break;
            }
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            // EAGAIN and EINTR only mean that there is nothing to take now and go back to polling.
            // End of file or another error, such as EIO once the other side is closed, counts as a
            // hang-up.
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
        // May return more than n bytes if they arrive together, and fewer after a timeout or
        // hang-up. Callers compare the whole result, so surplus bytes and missing ones both show.
        return read([n](const std::string &s) { return s.size() >= n; }, timeout);
    }
    // One reply line: a line feed, the text, a carriage return.
    std::string readLine()
    {
        std::string got = read([](const std::string &s) { return s.find('\r') != std::string::npos; });
        auto end = got.find('\r');
        // After a timeout the partial text is returned as it is, so the caller's check reports
        // what did come.
        if (end == std::string::npos)
            return got;
        // Several replies can arrive in one read: from "\n7\r\n8\r" the first call returns "\n7\r"
        // and leaves "\n8\r" for the next.
        buffered_ = got.substr(end + 1);
        return got.substr(0, end + 1);
    }
    std::string readUntilQuiet(Clock::duration quiet = 150ms)
    {
        // The condition never holds, so the read ends by silence, hang-up or the 5 s limit. For a
        // protocol that sends by itself every second, `quiet` has to stay below a second, or it
        // ends only at the limit.
        return read([](const std::string &) { return false; }, 5s, quiet);
    }
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    // Once set it stays set, so a test can ask after the read that met the hang-up.
    bool hungUp_ = false;
    std::string buffered_;  // read beyond the last line taken
};

// Takes a whole reply line: "\n42\r" has 4 characters, of which substr(1, 2) leaves "42". Fewer
// than 3 cannot hold a digit between the delimiters.
std::uint64_t countOf(const std::string &line)
{
    CHECK(line.size() >= 3 && line.front() == '\n' && line.back() == '\r');
    std::string digits = line.substr(1, line.size() - 2);
    // Checked separately because std::stoull() would also accept leading blanks, a sign, or text
    // after the digits.
    CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos);
    return std::stoull(digits);
}

// Waits until the log holds a line matching `pattern`; returns the file.
std::string waitForLog(const fs::path &log, const std::string &pattern, Clock::duration timeout = 5s)
{
    std::regex re(pattern);
    auto deadline = Clock::now() + timeout;
    std::string text;
    // The file is read afresh in each round because the simulator is still appending to it. The
    // pattern has to match a whole line, time included, and the file is looked at once even with a
    // timeout of 0.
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
    // The time is the first group and stands before the pattern, so groups inside the pattern do
    // not shift it. The first matching line counts.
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
        // The replies to all the writes joined together, since they are read only after the last
        // write.
        std::string expected;
    };
    const std::string id = "Orvelt GZ-1 Sim 1.0";
    // In the junk case "x$$I\r$X$i" holds two commands: the second $ starts afresh and makes $I,
    // $X is answered with nothing, and $i follows. In the delay case $R arrives about 20 ms after
    // $I, before the 50 ms delay is over, and the answers must still come out in order.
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
            // The order of these objects is also the order of cleaning up in reverse: the port
            // closes first, then the simulator is killed, and the directory goes last.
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
            // With an empty expectation this returns at once, so the silent case rests on the
            // quiet read that follows. A reply that is too long also shows up there.
            std::string got = port.readBytes(c.expected.size());
            got += port.readUntilQuiet();  // and nothing more
            CHECK_EQ(got, c.expected);
        } catch (const CheckFailed &e) {
            // The name is added here because the line number in the message is the same for all
            // the cases.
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
    // About 5000 pulses are due after 50 ms, but only a count above 0 is asked for, so the timing
    // of the machine does not matter.
    CHECK(running > 0);
    port.send("$S");
    auto stopped = countOf(port.readLine());
    CHECK(stopped >= running);
    // If counting went on, these 20 ms would add about 2000 pulses, enough to make the comparison
    // below fail.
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
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the $S that makes the simulator read it.
    auto set = [&](const std::string &text) { std::ofstream(setting) << text << "\n"; };
    // Expects counting to be stopped and leaves it stopped, so calls can follow one another with a
    // new setting in between. The check for 0 catches a call made while counting is running.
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
        // e^0 = 1 leaves the full rate, so 200 ms give about 20000 pulses. The check below asks
        // for 15000 and sets no upper limit, because the sleep may last longer than requested.
        const auto open = countFor(port, 200ms);
        set("2.302585"); // a tenth
        // e^(-2.302585) is 0.1, so about 2000 pulses are due. For an open count of 20000 the
        // limits are 1000 and 4000, wide enough for chance and uneven sleeps.
        const auto shielded = countFor(port, 200ms);
        CHECK(open > 15000);
        CHECK(shielded > open / 20 && shielded < open / 5);
    }
    {
        // 10⁶ true pulses a second, τ = 1 ms: about 999 counted a second.
        Sim sim({"--link", link.string(), "--rate", "60000000", "--dead-time", "0.001"});
        sim.waitReady(link);
        Port port(link);
        // Taken before the first command, so the measured time is at least as long as the counting
        // and can serve as its upper bound.
        const auto start = std::chrono::steady_clock::now();
        const auto counted = countFor(port, 300ms);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // With 1 ms dead after each counted pulse there is at most one count per millisecond, plus
        // one for the pulse at the start. In 300 ms about 300 are due, and 250 leaves some room.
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
        // 1500 ms are 12.5 half-lives, which leaves about 0.02 % of the source: some 3 of its
        // 17312 pulses. The next 500 ms must therefore add almost nothing.
        std::this_thread::sleep_for(1500ms);
        port.send("$I");
        const auto early = countOf(port.readLine());
        std::this_thread::sleep_for(500ms);
        port.send("$I");
        const auto late = countOf(port.readLine());
        // The number of pulses is random with a standard deviation of about √17312 ≈ 132, so 700
        // above the mean is more than five of them.
        CHECK(early > 500 && early < 17312 + 700);
        CHECK(late - early < 30);
    }
}

void testGarbage()
{
    TempDir dir;
    auto link = dir / "tty", log = dir / "log";
    // Some checks below depend on which random bytes come out, hence the given seed.
    Sim sim({"--link", link.string(), "--garbage", "--seed", "1", "--log", log.string()});
    sim.waitReady(link);
    Port port(link);
    port.send("$I$R$S$I");
    // The quiet time must not start before the first answer is out, or a slow start could end the
    // read with nothing.
    waitForLog(log, R"(\d+\.\d{3} tx .*)");
    std::string got = port.readUntilQuiet(300ms);
    CHECK(!got.empty());
    CHECK(got.find("Reset") == std::string::npos);
    // Garbage has to hold at least one byte outside ordinary text: NUL, escape or one above 127.
    // The cast is needed because such a byte may be negative as a char.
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
    // The three switches make the log predictable: a fixed count gives known bytes, the delay a
    // measurable gap, and the split one entry per byte.
    Sim sim({"--link", link.string(), "--log", log.string(), "--fixed-count", "7", "--delay",
             "50", "--split"});
    sim.waitReady(link);
    Port port(link);
    // The x and the escape byte belong to no command, so they are logged as a hex entry of their
    // own, ahead of the one for $I.
    port.send("x\x1b$I");
    CHECK_EQ(port.readBytes(3), std::string("\n7\r"));
    // The log writes a carriage return as a backslash and an r. It is the last byte of the reply,
    // so once its entry is there the entries checked below are there too.
    std::string text = waitForLog(log, R"(\d+\.\d{3} tx \\r)");
    CHECK(std::regex_search(text, std::regex(R"((^|\n)\d+\.\d{3} rx hex 78 1b\n\d+\.\d{3} rx \$I\n)")));
    // --split: each byte is its own write, so its own line.
    CHECK(std::regex_search(text, std::regex(R"(\n\d+\.\d{3} tx \\n\n\d+\.\d{3} tx 7\n\d+\.\d{3} tx \\r\n)")));
    double rx = logTime(text, R"(rx \$I)");
    // The line feed is the first byte of the reply, so its entry marks the moment the delay ended.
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
    // With a condition that never holds and no quiet time, the read ends only at the hang-up or
    // after 5 s.
    port.read([](const std::string &) { return false; }, 5s);
    CHECK(port.hungUp());
    CHECK_EQ(sim.exitCode(5s), std::optional<int>(0));
    // symlink_status() looks at the link itself. A plain exists() would follow it and report false
    // for a leftover link whose terminal is gone.
    CHECK(!fs::exists(fs::symlink_status(link)));
}

// A stale link is replaced; on SIGTERM or SIGINT the simulator removes it and
// exits 0. Between a console's visits it sleeps instead of spinning.
void testStopAndIdle()
{
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        auto link = dir / "tty";
        // The target need not exist: a dangling link is what a killed simulator leaves behind.
        fs::create_symlink("/dev/pts/stale", link);
        Sim sim({"--link", link.string()});
        sim.waitReady(link);
        CHECK(fs::read_symlink(link) != "/dev/pts/stale");
        {
            // The visit comes before the idle second on purpose. Once the other side of a
            // pseudo-terminal has been closed, poll() keeps reporting a hang-up on it, the state
            // in which a careless loop would spin.
            Port port(link);
            port.send("$I");
            CHECK_EQ(port.readLine(), std::string("\n0\r"));
        }
        std::this_thread::sleep_for(1s);  // port closed, simulator idle
        sim.signal(sig);
        Clock::duration cpu{};
        CHECK_EQ(sim.exitCode(5s, &cpu), std::optional<int>(0));
        CHECK(!fs::exists(fs::symlink_status(link)));
        // The time covers the whole life of the process, start and reply included, not just the
        // idle second.
        CHECK(cpu < 300ms);  // a busy loop would take the whole second
    }
}

void testRefusals()
{
    TempDir dir;
    auto file = dir / "not-a-link";
    std::ofstream(file) << "keep";
    // A regular file at the path of the link must be neither replaced nor changed. This gives exit
    // code 1, while the unusable arguments below give 2.
    Sim sim({"--link", file.string()});
    CHECK_EQ(sim.exitCode(5s), std::optional<int>(1));
    CHECK_EQ(readFile(file), std::string("keep"));

    // The first element spells out its type so that the others can be plain braces. Besides
    // malformed values the list holds switches given with a protocol they do not fit, and
    // 4294967296, which is 2³² and one more than a 32-bit count can hold.
    for (std::vector<std::string> args : {std::vector<std::string>{"--rate", "fast"},
                                          {"--delay"}, {"--bogus"}, {"--silent=1"}, {"--dead-time", "1"},
                                          {"--rate-for", "=5"}, {"--law", "linear:1"},
                                          {"--protocol", "modbus"}, {"--protocol", "radpro", "--crlf"},
                                          {"--protocol", "cps-lines", "--id", "x"}, {"--baud", "9600"},
                                          {"--protocol", "gmc", "--gmc-model", "GMC-800"},
                                          {"--protocol", "gmc", "--gmc-flags", "4"}, {"--gmc-flags", "1"},
                                          {"--protocol", "radpro", "--radpro-pulse-count-start", "4294967296"},
                                          {"--protocol", "radpro", "--tube-sensitivity", "0"},
                                          {"--protocol", "gmc", "--tube-sensitivity", "100"},
                                          {"--protocol", "cps-lines", "--drop-seconds", "0"},
                                          {"--protocol", "cps-lines", "--drop-seconds", "3,x"},
                                          {"--protocol", "radpro", "--drop-every", "2"},
                                          {"--protocol", "gmc", "--baud", "0"}}) {
        Sim bad(args);
        // A simulator that accepted the arguments would keep running, and the failure would then
        // read "still running".
        CHECK_EQ(bad.exitCode(5s), std::optional<int>(2));
    }

    Sim help({"--help"});
    // Reads until "--help" appears, because stopping at the first newline could miss the rest of a
    // text that arrives in pieces.
    std::string text = help.output(5s, "--help");
    for (const char *sw : {"--link", "--id", "--rate", "--fixed-count", "--silent", "--garbage",
                           "--split", "--delay", "--hangup-after", "--flood", "--flood-after",
                           "--crlf", "--log", "--background", "--half-life", "--dead-time", "--setting",
                           "--rate-for", "--law", "--protocol", "radpro", "gmc", "cps-lines", "--baud",
                           "--radpro-pulse-count-start", "--tube-sensitivity", "--gmc-model", "--gmc-flags",
                           "--drop-seconds", "--drop-every"})
        CHECK(text.find(sw) != std::string::npos);
    CHECK_EQ(help.exitCode(5s), std::optional<int>(0));
}


// ---------------------------------------------------------------------------
// The other counters' protocols, as their documents give them.

// The log's lines matching `pattern`, each as its first group (or whole).
std::vector<std::string> logged(const fs::path &log, const std::string &pattern)
{
    // The log is read once, without waiting, so callers first wait for a reply or a log line that
    // comes after the entries they want. With the pattern "drop second (\d+) pulses 12" the result
    // holds just the numbers of the seconds.
    std::vector<std::string> found;
    std::regex re("\\d+\\.\\d{3} " + pattern);
    std::istringstream lines(readFile(log));
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, m, re))
            found.push_back(m.size() > 1 ? m[1].str() : line);
    return found;
}

std::string repeated(const std::string &bytes, std::size_t times)
{
    // Works on std::string throughout, so units containing NUL bytes are repeated whole.
    std::string out;
    while (times-- > 0)
        out += bytes;
    return out;
}

// Request bytes in, answer bytes out, for every protocol: the identification,
// the counts and their sizes, the reads, the writes (answered as documented
// and logged as writes), unknown requests, and requests cut or run together.
void testProtocolReplies()
{
    // The last three fields have defaults, so most rows can end after the expected bytes. An empty
    // pattern selects the exact comparison.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> writes; // sent one after the other, 20 ms apart
        std::string expected;            // the exact bytes, or
        std::string pattern = {};        // a regular expression they match
        std::string log = {};            // a log line that must be there, after the time
        std::chrono::milliseconds first = 0ms; // waited before the first write
    };
    // A rate of 0 keeps the counts at 0, so the answers are known to the byte however long the
    // start takes.
    const std::vector<std::string> radpro = {"--protocol", "radpro", "--rate", "0"};
    const std::vector<std::string> gmc320 = {"--protocol", "gmc", "--rate", "0"};
    const std::vector<std::string> gmc600 = {"--protocol", "gmc", "--gmc-model", "GMC-600+", "--rate", "0"};
    // Takes the base by value, so the shared argument lists stay as they are for the other rows.
    const auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // Literals with NUL bytes carry the s suffix, or they would end at the first one. The fixed
    // counts can be followed by hand: 28 is 0x1c, with the flag bit 0x801c, and 0x38 is 56 for two
    // seconds. 70000 is 0x11170; held at 14 bits it is 0x3fff, with the flag bit 0xbfff, and held
    // at 16 bits 0xffff. Twice 70000 is 0x222e0.
    const std::vector<Case> cases = {
        {"radpro: deviceId", radpro, {"GET deviceId\r\n"},
         "OK Rad Pro simulator;Rad Pro 2.0/en;53696d756c61746f72000001\r\n", {}, "rx GET deviceId"},
        {"radpro: own deviceId", with(radpro, {"--id", "FS2011 (STM32F051C8);Rad Pro 2.0/en;b5"}),
         {"GET deviceId\r\n"}, "OK FS2011 (STM32F051C8);Rad Pro 2.0/en;b5\r\n"},
        {"radpro: lifetime count where it was started", with(radpro, {"--radpro-pulse-count-start", "4294967295"}),
         {"GET tubePulseCount\r\n"}, "OK 4294967295\r\n", {}, "report tubePulseCount 4294967295"},
        {"radpro: sensitivity, rate, dead time", radpro,
         {"GET tubeSensitivity\r\nGET tubeRate\r\nGET tubeDeadTime\r\n"}, "OK 153.800\r\nOK 0.000\r\nOK 0.0002420\r\n"},
        {"radpro: sensitivity and dead time given",
         with(radpro, {"--tube-sensitivity", "100", "--dead-time", "0.0002"}),
         {"GET tubeSensitivity\r\nGET tubeDeadTime\r\n"}, "OK 100.000\r\nOK 0.0002000\r\n"},
        {"radpro: device time", radpro, {"GET deviceTime\r\n"}, {}, "OK 1[7-9]\\d{8}\r\n"},
        {"radpro: LF alone ends a request too", radpro, {"GET devicePower\nGET tubePulseCount\r\n"},
         "OK 1\r\nOK 0\r\n"},
        {"radpro: a request across writes", radpro, {"GET tube", "PulseCount\r", "\n"}, "OK 0\r\n"},
        {"radpro: unknown requests", radpro, {"GET tubeVoltage\r\nget deviceId\r\n\r\nGET deviceId now\r\n"},
         "ERROR\r\nERROR\r\nERROR\r\nERROR\r\n", {}, "rx unknown GET tubeVoltage"},
        {"radpro: writes answered, logged", radpro, {"SET deviceTime 1690000300\r\nRESET datalog\r\n"},
         "OK\r\nOK\r\n", {}, "rx write SET deviceTime 1690000300"},
        {"radpro: a write it does not know", radpro, {"SET time\r\nSTART bootloader\r\n"}, "ERROR\r\nOK\r\n", {},
         "rx write SET time"},
        {"radpro: the data log, empty", radpro, {"GET datalog 1690000000\r\n"}, "OK time,tubePulseCount\r\n"},
        {"radpro: silent", with(radpro, {"--silent"}), {"GET deviceId\r\n"}, ""},
        {"radpro: split", with(radpro, {"--split"}), {"GET devicePower\r\n"}, "OK 1\r\n", {}, "tx \\\\r"},

        {"gmc: GETVER, GMC-320", gmc320, {"<GETVER>>"}, "GMC-320Re 4.55", {}, "rx <GETVER>>"},
        {"gmc: GETVER, GMC-600+", gmc600, {"<GETVER>>"}, "GMC-600+Re 1.14"},
        {"gmc: a model named as GETVER has it", {"--protocol", "gmc", "--gmc-model", "GMC-500Re"}, {"<GETVER>>"},
         "GMC-500Re 1.18"},
        {"gmc: own GETVER", with(gmc320, {"--id", "GMC-320Re 4.62"}), {"<GETVER>>"}, "GMC-320Re 4.62"},
        {"gmc: RFC1201 counts, 2 bytes, flag bit set", gmc320, {"<GETCPM>><GETCPS>>"}, "\x00\x00\x80\x00"s,
         {}, "report cps 0"},
        {"gmc: RFC1201 CPS, both flag bits", with(gmc320, {"--gmc-flags", "3"}), {"<GETCPS>>"}, "\xc0\x00"s},
        {"gmc: RFC1201 CPS, no flag bits", with(gmc320, {"--gmc-flags", "0"}), {"<GETCPS>>"}, std::string(2, '\0')},
        {"gmc: RFC1801 counts, 4 bytes", gmc600, {"<GETCPM>><GETCPS>>"}, std::string(8, '\0')},
        // CPM: the seconds completed by then, one or (late) two.
        {"gmc: RFC1201 counts after a second", {"--protocol", "gmc", "--fixed-count", "28"}, {"<GETCPS>><GETCPM>>"},
         {}, "\x80\x1c\x00[\x1c\x38]"s, "report cps 28", 1300ms},
        {"gmc: RFC1201 CPS held at 14 bits, CPM at 16", {"--protocol", "gmc", "--fixed-count", "70000"},
         {"<GETCPS>><GETCPM>>"}, "\xbf\xff\xff\xff", {}, "report cps 16383", 1300ms},
        {"gmc: RFC1801 counts past 16 bits", {"--protocol", "gmc", "--gmc-model", "GMC-600+", "--fixed-count", "70000"},
         {"<GETCPS>><GETMAXCPS>><GETCPM>>"}, {},
         repeated("\x00\x01\x11\x70"s, 2) + "(\x00\x01\x11\x70|\x00\x02\x22\xe0)"s, "report cps 70000", 1300ms},
        {"gmc: serial, voltage, clock, RFC1201", gmc320, {"<GETSERIAL>><GETVOLT>><GETDATETIME>>"}, {},
         "[\\s\\S]{7}\\)[\\s\\S]{6}\xaa"},
        {"gmc: voltage as text, RFC1801", gmc600, {"<GETVOLT>>"}, "4.10v"},
        {"gmc: configuration, RFC1201", gmc320, {"<GETCFG>>"}, std::string(256, '\0')},
        {"gmc: configuration, RFC1801", gmc600, {"<GETCFG>>"}, std::string(512, '\0')},
        {"gmc: history, erased", gmc320, {"<SPIR\x00\x00\x3e\x00\x10>>"s}, std::string(16, '\xff')},
        {"gmc: temperature, RFC1201 only", gmc320, {"<GETTEMP>>"}, "\x16\x05\x00\xaa"s},
        {"gmc: no temperature on RFC1801", gmc600, {"<GETTEMP>><GETVER>>"}, "GMC-600+Re 1.14"},
        {"gmc: writes answered 0xAA, keys and power not", gmc320,
         {"<ECFG>><WCFG\x3e\x3e>><CFGUPDATE>><KEY0>><POWEROFF>><SPEAKER0>>"}, "\xaa\xaa\xaa\xaa", {},
         "rx write <WCFG>>>>"},
        {"gmc: a clock set with '>' among its bytes", gmc600,
         {"<SETDATETIME\x18\x01\x3e\x3e\x00\x00>><WCFG\x00\x3e\x3e>><GETVER>>"s},
         "\xaa\xaa" "GMC-600+Re 1.14", {}, "rx write <SETDATETIME\\\\x18\\\\x01>>\\\\x00\\\\x00>>"},
        {"gmc: unknown commands unanswered", gmc320, {"<GETCPMH>><FOO>><GETVER>>"}, "GMC-320Re 4.55", {},
         "rx unknown <FOO>>"},
        {"gmc: junk and a new start", gmc320, {"x<<GETVER>>"}, "GMC-320Re 4.55", {}, "rx hex 78 3c"},
        {"gmc: a command across writes", gmc320, {"<GET", "VER>", ">"}, "GMC-320Re 4.55"},
        {"gmc: delay", with(gmc320, {"--delay", "50"}), {"<GETVOLT>>"}, "\x29"},
    };
    for (const auto &c : cases) {
        try {
            TempDir dir;
            auto link = dir / "tty", log = dir / "log";
            auto args = c.args;
            args.insert(args.end(), {"--link", link.string(), "--log", log.string()});
            Sim sim(args);
            sim.waitReady(link);
            Port port(link);
            // The rows with a fixed count wait 1300 ms here, so that one second has been completed
            // when the request arrives.
            std::this_thread::sleep_for(c.first);
            for (const auto &w : c.writes) {
                port.send(w);
                std::this_thread::sleep_for(20ms);
            }
            // A pattern does not tell how many bytes to wait for, so those rows rely on the quiet
            // read alone.
            std::string got = c.pattern.empty() ? port.readBytes(c.expected.size()) : std::string();
            got += port.readUntilQuiet(300ms); // and nothing more
            if (c.pattern.empty())
                CHECK_EQ(got, c.expected);
            else if (!std::regex_match(got, std::regex(c.pattern)))
                throw CheckFailed("got " + shown(got) + ", expected to match " + c.pattern);
            // c.log is a regular expression too, which is why backslashes the log itself contains
            // are escaped twice in the table. Waiting allows for an entry written after the reply
            // was read.
            if (!c.log.empty())
                waitForLog(log, "\\d+\\.\\d{3} " + c.log);
        } catch (const CheckFailed &e) {
            throw CheckFailed(std::string(c.name) + ": " + e.what());
        }
    }
}

// Rad Pro's lifetime count runs on its own from the start, wraps to 0 after
// 2³² − 1, and changes between two requests within a second.
void testRadProCount()
{
    TempDir dir;
    auto link = dir / "tty", log = dir / "log";
    {
        // 3 pulses a second from 2³² − 6: 4294967290, 4294967293, 0, 3.
        Sim sim({"--link", link.string(), "--log", log.string(), "--protocol", "radpro", "--fixed-count", "3",
                 "--radpro-pulse-count-start", "4294967290"});
        sim.waitReady(link);
        Port port(link, B115200);
        // Holds a count only when it differs from the one before. Each value stands for a second
        // and is asked for about every 100 ms, so no step should be missed.
        std::vector<std::uint64_t> seen;
        const auto deadline = Clock::now() + 8s;
        while ((seen.empty() || seen.back() != 3) && Clock::now() < deadline) {
            port.send("GET tubePulseCount\r\n");
            std::string line = port.read([](const std::string &s) { return s.ends_with("\r\n"); });
            CHECK(line.starts_with("OK ") && line.ends_with("\r\n"));
            // Skips "OK "; std::stoull() stops at the carriage return.
            const auto count = std::stoull(line.substr(3));
            if (seen.empty() || seen.back() != count)
                seen.push_back(count);
            std::this_thread::sleep_for(100ms);
        }
        CHECK_EQ(seen.size(), std::size_t(4));
        // 4294967293 + 3 is exactly 2³², so the count goes on at 0. The first request has to
        // arrive within the first second, before 3 has been added to the starting value.
        CHECK_EQ(seen, (std::vector<std::uint64_t>{4294967290u, 4294967293u, 0, 3}));
        // The log reports every count answered.
        const auto reports = logged(log, "report tubePulseCount (\\d+)");
        // At least one report for each of the four values; the repeated requests in between add
        // more.
        CHECK(reports.size() >= 4);
        CHECK_EQ(reports.back(), std::string("3"));
        port.send("GET tubeRate\r\n");
        // The rate is per minute: 3 pulses a second make 180.
        CHECK_EQ(port.read([](const std::string &s) { return s.ends_with("\r\n"); }), std::string("OK 180.000\r\n"));
    }
    {
        // 10 pulses a millisecond: the count moves between requests 50 ms apart.
        Sim sim({"--link", link.string(), "--protocol", "radpro", "--rate", "600000"});
        sim.waitReady(link);
        Port port(link, B115200);
        std::vector<std::uint64_t> counts;
        for (int i = 0; i < 4; ++i) {
            port.send("GET tubePulseCount\r\n");
            const std::string line = port.read([](const std::string &s) { return s.ends_with("\r\n"); });
            CHECK(line.starts_with("OK "));
            counts.push_back(std::stoull(line.substr(3)));
            std::this_thread::sleep_for(50ms);
        }
        // About 500 pulses fall into each pause of 50 ms, so two equal counts would mean that the
        // count moves only once a second.
        for (std::size_t i = 1; i < counts.size(); ++i)
            CHECK(counts[i] > counts[i - 1]);
    }
}

// Decodes heartbeats of `size` bytes, MSB first, without the two high bits
// of a 2-byte one.
std::vector<std::string> heartbeats(const std::string &bytes, std::size_t size)
{
    // A remainder means that a heartbeat was cut, or that other bytes got in between.
    CHECK_EQ(bytes.size() % size, std::size_t(0));
    std::vector<std::string> values;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = value << 8 | (unsigned char)bytes[at + i];
        // For the bytes 0x80 0x05 the value is 0x8005, and the mask leaves 5. The values are
        // returned as text so that they can be compared with what logged() takes from the log.
        values.push_back(std::to_string(size == 2 ? value & 0x3fff : value));
    }
    return values;
}

// The heartbeat: each second's pulses, every second, until HEARTBEAT0; a
// dropped second is one heartbeat missing; what the bytes say is what the
// log reports.
void testGmcHeartbeat()
{
    TempDir dir;
    auto link = dir / "tty", log = dir / "log";
    // Runs one simulator from HEARTBEAT1 to HEARTBEAT0 and returns the raw bytes. The runs share
    // one log path, so the waiting and the comparison hold only if the log starts anew with each
    // simulator.
    const auto beat = [&](std::vector<std::string> args, std::size_t size, const char *until) {
        args.insert(args.end(), {"--link", link.string(), "--log", log.string(), "--protocol", "gmc"});
        Sim sim(args);
        sim.waitReady(link);
        Port port(link, B115200);
        port.send("<HEARTBEAT1>>");
        waitForLog(log, std::string("\\d+\\.\\d{3} ") + until + " .*", 10s);
        // Gives the heartbeat just logged time to arrive, yet stays well below a second so that
        // HEARTBEAT0 goes out before the next one is due.
        std::this_thread::sleep_for(100ms);
        port.send("<HEARTBEAT0>>");
        std::string got = port.readUntilQuiet(300ms);
        // Longer than the one-second interval, so a heartbeat that had not been switched off would
        // show here.
        CHECK_EQ(port.readUntilQuiet(1300ms), std::string()); // none after HEARTBEAT0
        const auto values = heartbeats(got, size);
        // Compares in both directions: a heartbeat without a report fails, and so does a report
        // without a heartbeat.
        CHECK_EQ(values, logged(log, "report second \\d+ pulses (\\d+)"));
        return got;
    };
    {
        // 5 a second, second 3 lost on the way.
        const std::string got = beat({"--fixed-count", "5", "--drop-seconds", "3"}, 2, "report second 4");
        // Seconds 1, 2 and 4 would give 6 bytes. Two heartbeats are enough here, and without this
        // check an empty result would pass the next one.
        CHECK(got.size() >= 4);
        // 5 pulses with the upper flag bit set are 0x8005.
        CHECK_EQ(got, repeated("\x80\x05"s, got.size() / 2));
        CHECK_EQ(logged(log, "drop second (\\d+) pulses 5"), std::vector<std::string>{"3"});
        auto seconds = logged(log, "report second (\\d+) pulses 5");
        // The dropped second has a "drop" entry in place of a report, so it must be missing here
        // while second 4 still follows.
        CHECK(std::find(seconds.begin(), seconds.end(), "3") == seconds.end());
        CHECK_EQ(seconds.back(), std::string("4"));
    }
    // Random pulses, 1000 a second: 2 bytes on RFC1201, 4 on RFC1801.
    beat({"--rate", "60000", "--gmc-flags", "3"}, 2, "report second 2");
    // The larger model sends 4 bytes without flag bits, so heartbeats() masks nothing. In the run
    // before, both flag bits were set and had to be removed.
    beat({"--rate", "60000", "--gmc-model", "GMC-600+"}, 4, "report second 2");
}

// A line a second, the first number that second's pulses; the averages of
// the kit's three modes; lost seconds; and nothing taken from the line.
void testCpsLines()
{
    TempDir dir;
    auto link = dir / "tty", log = dir / "log";
    // Nothing is read until the log shows the last second wanted; the terminal holds the lines
    // sent by then. The quiet time of 300 ms then ends the read before the next line is due.
    const auto lines = [&](std::vector<std::string> args, const char *until) {
        args.insert(args.end(), {"--link", link.string(), "--log", log.string(), "--protocol", "cps-lines"});
        Sim sim(args);
        sim.waitReady(link);
        Port port(link, B9600);
        port.send("hello\r\n");
        waitForLog(log, std::string("\\d+\\.\\d{3} ") + until, 10s);
        return port.readUntilQuiet(300ms);
    };
    // Seconds 2 and 4 are dropped, so the lines are those of seconds 1, 3 and 5. CPM still
    // includes the lost pulses: 12, 3 · 12 = 36 and 5 · 12 = 60. The dose rate fits CPM / 153.8
    // cut to two places: 12 / 153.8 = 0.078 gives 0.07.
    CHECK_EQ(lines({"--fixed-count", "12", "--drop-seconds", "2", "--drop-every", "4"}, "report second 5 .*"),
             std::string("CPS, 12, CPM, 12, uSv/hr, 0.07, SLOW\r\n"
                         "CPS, 12, CPM, 36, uSv/hr, 0.23, SLOW\r\n"
                         "CPS, 12, CPM, 60, uSv/hr, 0.39, SLOW\r\n"));
    CHECK_EQ(logged(log, "drop second (\\d+) pulses 12"), (std::vector<std::string>{"2", "4"}));
    // The greeting sent to the simulator appears in the log as plain bytes, and the lines compared
    // above show no answer to it.
    CHECK_EQ(logged(log, "rx hex (.*)"), std::vector<std::string>{"68 65 6c 6c 6f 0d 0a"});
    // The FAST mode gives 100 · 12 = 1200 CPM, and 1200 / 153.8 = 7.80.
    CHECK_EQ(lines({"--fixed-count", "100"}, "report second 1 .*"),
             std::string("CPS, 100, CPM, 1200, uSv/hr, 7.80, FAST\r\n"));
    // The INST mode takes the second alone: 300 · 60 = 18000 CPM, and with a sensitivity of 100
    // that makes 180.00.
    CHECK_EQ(lines({"--fixed-count", "300", "--tube-sensitivity", "100"}, "report second 1 .*"),
             std::string("CPS, 300, CPM, 18000, uSv/hr, 180.00, INST\r\n"));
    // Random pulses: each line's CPS is what the log reports.
    const std::string got = lines({"--rate", "6000"}, "report second 3 .*");
    std::vector<std::string> cps;
    std::regex line("CPS, (\\d+), CPM, \\d+, uSv/hr, \\d+\\.\\d\\d, (SLOW|FAST|INST)\r\n");
    // Collects the first number of each well-formed line. A malformed line is skipped, which makes
    // the list shorter than the log's and fails the comparison.
    for (auto it = std::sregex_iterator(got.begin(), got.end(), line); it != std::sregex_iterator(); ++it)
        cps.push_back((*it)[1].str());
    CHECK_EQ(cps, logged(log, "report second \\d+ pulses (\\d+)"));
    CHECK_EQ(cps.size(), std::size_t(3));
}

// The line speed a program sets is logged when it is not the counter's, and
// again when it is set right; native's log has no such lines.
void testLineSpeed()
{
    TempDir dir;
    auto link = dir / "tty", log = dir / "log";
    {
        Sim sim({"--link", link.string(), "--log", log.string(), "--protocol", "radpro"});
        sim.waitReady(link);
        {
            // A wrong speed does not garble the bytes on a pseudo-terminal, so the request is
            // answered all the same and the log is the place where the mistake shows.
            Port port(link, B4800);
            port.send("GET devicePower\r\n");
            CHECK_EQ(port.readBytes(6), std::string("OK 1\r\n"));
        }
        Port port(link, B115200);
        port.send("GET devicePower\r\n");
        CHECK_EQ(port.readBytes(6), std::string("OK 1\r\n"));
        // Compares the whole list, so a speed logged twice or in the wrong order fails as well.
        CHECK_EQ(logged(log, "(line .*)"),
                 (std::vector<std::string>{"line 4800 baud, not the counter's 115200", "line 115200 baud"}));
    }
    {
        // --baud replaces the speed the counter expects, so 19200 is the right one here and
        // nothing may be logged.
        Sim sim({"--link", link.string(), "--log", log.string(), "--protocol", "gmc", "--baud", "19200"});
        sim.waitReady(link);
        Port port(link, B19200);
        port.send("<GETVOLT>>");
        CHECK_EQ(port.readBytes(1), std::string("\x29"));
        CHECK(logged(log, "(line .*)").empty());
    }
    {
        Sim sim({"--link", link.string(), "--log", log.string()});
        sim.waitReady(link);
        // Not the 4800 baud the other native tests use, and still no line about it may appear.
        Port port(link, B9600);
        port.send("$R");
        CHECK_EQ(port.readLine(), std::string("\nReset\r"));
        CHECK(logged(log, "(line .*)").empty());
    }
}

// Garbage, silence and the hang-up in the protocols that answer or send on
// their own.
void testProtocolFaults()
{
    TempDir dir;
    auto link = dir / "tty", log = dir / "log";
    {
        Sim sim({"--link", link.string(), "--log", log.string(), "--protocol", "radpro", "--garbage", "--seed", "3"});
        sim.waitReady(link);
        Port port(link, B115200);
        // Two requests in one write must give two garbage answers, hence the two tx entries. No
        // report may be logged, since no count was told.
        port.send("GET deviceId\r\nGET tubePulseCount\r\n");
        waitForLog(log, R"(\d+\.\d{3} tx .*)");
        const std::string got = port.readUntilQuiet(300ms);
        CHECK(!got.empty() && got.find("OK") == std::string::npos);
        CHECK_EQ(logged(log, "tx (.*)").size(), std::size_t(2));
        CHECK(logged(log, "report (.*)").empty());
    }
    {
        // With both switches given, silence wins over garbage.
        Sim sim({"--link", link.string(), "--log", log.string(), "--protocol", "cps-lines", "--silent", "--garbage"});
        sim.waitReady(link);
        Port port(link, B9600);
        // Longer than a second, so at least one line would have come if the simulator were
        // sending.
        CHECK_EQ(port.readUntilQuiet(1500ms), std::string());
    }
    {
        Sim sim({"--link", link.string(), "--log", log.string(), "--protocol", "cps-lines", "--garbage"});
        sim.waitReady(link);
        Port port(link, B9600);
        waitForLog(log, R"(\d+\.\d{3} tx .*)");
        const std::string got = port.readUntilQuiet(300ms);
        CHECK(!got.empty() && got.find("CPS") == std::string::npos);
    }
    {
        // The hang-up after 1500 ms falls between the first and the second line.
        Sim sim({"--link", link.string(), "--protocol", "cps-lines", "--fixed-count", "1", "--hangup-after", "1500"});
        sim.waitReady(link);
        Port port(link, B9600);
        const std::string got = port.read([](const std::string &) { return false; }, 5s);
        CHECK(port.hungUp());
        // Either nothing or the one complete line is accepted; a cut line or a second one fails.
        // One pulse gives 1 / 153.8 = 0.006, shown as 0.00.
        CHECK(std::regex_match(got, std::regex("(CPS, 1, CPM, 1, uSv/hr, 0.00, SLOW\r\n)?")));
        CHECK_EQ(sim.exitCode(5s), std::optional<int>(0));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-OF-geiger-sim [GROUP|TEST...]\n", argv[0]);
        return 2;
    }
    simPath = argv[1];
    // Writing to a pipe whose reader is gone then gives an error instead of ending the whole run.
    // Ignored signals stay ignored across exec, so the simulators inherit this.
    std::signal(SIGPIPE, SIG_IGN);

    struct Test {
        const char *name;
        const char *group; // "native": the console's counter; "protocols": the others
        // Reports failure by throwing; returning means that the test passed.
        void (*run)();
    };
    // A new test needs a row here to run, and the rows run in this order.
    const std::vector<Test> tests = {
        {"replies", "native", testReplies},
        {"counting", "native", testCounting},
        {"sources", "native", testSources},
        {"garbage", "native", testGarbage},
        {"log", "native", testLog},
        {"flood", "native", testFlood},
        {"hangup", "native", testHangup},
        {"stop_and_idle", "native", testStopAndIdle},
        {"refusals", "native", testRefusals},
        {"protocol_replies", "protocols", testProtocolReplies},
        {"radpro_count", "protocols", testRadProCount},
        {"gmc_heartbeat", "protocols", testGmcHeartbeat},
        {"cps_lines", "protocols", testCpsLines},
        {"line_speed", "protocols", testLineSpeed},
        {"protocol_faults", "protocols", testProtocolFaults},
    };
    // Without further arguments every test is chosen; otherwise a test runs if its name or its
    // group is among them. The std::string makes the search compare the text rather than the
    // pointers.
    const auto chosen = [&](const Test &t) {
        return argc == 2 || std::find(argv + 2, argv + argc, std::string(t.name)) != argv + argc
            || std::find(argv + 2, argv + argc, std::string(t.group)) != argv + argc;
    };
    int failed = 0, run = 0;
    for (const auto &test : tests) {
        if (!chosen(test))
            continue;
        ++run;
        // An exception ends just the one test, so the others still run. Besides failed checks this
        // catches library errors, such as a number too large for std::stoull().
        try {
            test.run();
            std::printf("PASS   %s\n", test.name);
        } catch (const std::exception &e) {
            ++failed;
            std::printf("FAIL!  %s: %s\n", test.name, e.what());
        }
        // Flushed after each test, so the results appear as they come even when the output goes to
        // a pipe or a file.
        std::fflush(stdout);
    }
    std::printf("Totals: %d passed, %d failed\n", run - failed, failed);
    // A run in which no test was chosen counts as a failure, so a mistyped name cannot pass
    // unnoticed.
    return failed || run == 0 ? 1 : 0;
}
