// Starts a program on the X display and reports when its first top-level window
// is mapped (the window shown) and, after a pause, the program's peak resident
// memory (VmHWM). Then ends the program with SIGTERM and reports the CPU time
// (user and system, all threads) it took from its start to its end: with the
// pause idle, that is the CPU of starting up and painting the window.
//
// bench_window_shown SETTLE_MS PROGRAM [ARGS...]
// Prints: shown_ms=<milliseconds from the start> vmhwm_kib=<KiB> cpu_ms=<milliseconds>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The _NET_WM_PID of a window, 0 when it has none.
long windowPid(Display *d, Window w)
{
    static const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success
        && data && items == 1 && format == 32)
        pid = *reinterpret_cast<long *>(data);
    if (data)
        XFree(data);
    return pid;
}

long peakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SETTLE_MS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const int settleMs = std::atoi(argv[1]);
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "bench_window_shown: no X display\n");
        return 1;
    }
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("exec");
        _exit(127);
    }

    double shownMs = -1;
    const auto deadline = start + std::chrono::seconds(30);
    while (shownMs < 0 && Clock::now() < deadline) {
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 100);
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                std::fprintf(stderr, "bench_window_shown: %s ended before showing a window\n", argv[2]);
                return 1;
            }
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify || e.xmap.override_redirect)
            continue;
        const auto at = Clock::now();
        if (windowPid(d, e.xmap.window) == pid)
            shownMs = std::chrono::duration<double, std::milli>(at - start).count();
    }
    long peak = -1;
    if (shownMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        peak = peakKiB(pid);
    }
    kill(pid, SIGTERM);
    rusage usage{};
    bool ended = false;
    for (int i = 0; i < 40 && !ended; ++i) {
        ended = wait4(pid, nullptr, WNOHANG, &usage) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        wait4(pid, nullptr, 0, &usage);
    }
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
                       + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    XCloseDisplay(d);
    if (shownMs < 0) {
        std::fprintf(stderr, "bench_window_shown: no window within 30 s\n");
        return 1;
    }
    std::printf("shown_ms=%.1f vmhwm_kib=%ld cpu_ms=%.1f\n", shownMs, peak, cpuMs);
    return 0;
}
