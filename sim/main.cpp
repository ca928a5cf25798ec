// geiger-sim: a stand-in for a Geiger counter on a pseudo-terminal, for
// trying the programs without hardware and for their end-to-end tests: the
// console's own counter, or one of the counters people own (Rad Pro, GQ GMC,
// a line a second), each as its protocol is published.
#include "Options.h"
#include "Pty.h"
#include "Simulator.h"
#include "WireLog.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace {

// At namespace scope because a signal handler gets nothing but the signal number. The handler
// writes to [1], the simulator polls [0].
int stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int signal)
{
    // The interrupted code may be about to read errno, so write() must not leave a change behind.
    // A failed write on a full pipe does no harm: the bytes already there stop the loop.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto ignored = write(stopPipe[1], &byte, 1);
    errno = saved;
}

// SIGINT, SIGTERM and SIGHUP become a byte on a pipe that the loop polls.
void catchStopSignals()
{
    if (pipe(stopPipe) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Non-blocking, so that the handler cannot hang on a full pipe.
    for (int fd : stopPipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of killing the process
    // before the link is removed.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char **argv)
{
    const auto start = SimClock::now();
    const char *program = argc > 0 ? argv[0] : "geiger-sim";

    ParsedOptions parsed = parseOptions(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s (see --help)\n", program, parsed.error.c_str());
        return 2;
    }
    const Options &options = parsed.options;
    if (options.help) {
        std::fputs(usageText(program).c_str(), stdout);
        return 0;
    }

    try {
        catchStopSignals();
        WireLog log(start);
        if (!options.logPath.empty() && !log.open(options.logPath))
            throw std::runtime_error("cannot open log " + options.logPath + ": "
                                     + std::strerror(errno));
        const std::uint64_t seed = options.seed ? *options.seed : std::random_device{}();

        PseudoTerminal pty(lineBaud(options)); // the console's counter at the console's 4800 baud
        std::optional<SlaveLink> link;
        if (!options.link.empty())
            link.emplace(options.link, pty.slaveName());
        const std::string &shown = options.link.empty() ? pty.slaveName() : options.link;
        std::string ready = "ready " + shown + " " + pty.slaveName() + " seed " + std::to_string(seed);
        if (options.protocol != Protocol::Native)
            ready += " protocol " + std::string(protocolWord(options.protocol)) + " baud "
                + std::to_string(lineBaud(options));
        log.line(SimClock::now(), ready);
        std::printf("ready %s\n", shown.c_str());
        std::fflush(stdout);

        Simulator(options, pty, log, stopPipe[0], start, seed).run();
        return 0;  // the link goes with `link`
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}
