/*
 * Carries stop signals from the handler into the Qt event loop through one process-wide pipe.
 * catchStopSignals() has to succeed before onStopSignal(), whose notifier watches the read end.
 */
#include "cli/StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    // write is async-signal-safe; on a full pipe it drops the byte instead of blocking.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

bool catchStopSignals()
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    return true;
}

void onStopSignal(QObject *context, std::function<void()> onStop)
{
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onStop = std::move(onStop)] {
        unsigned char byte = 0;
        // Empties the pipe; being non-blocking, it ends the loop with an error instead of hanging.
        while (::read(signalPipe[0], &byte, 1) == 1)
            onStop();
    });
}

} // namespace cli
