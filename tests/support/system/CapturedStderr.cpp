/*
 * Swaps standard error for a pipe while a callback runs, then puts it back and reads the pipe.
 */
#include "CapturedStderr.h"

#include <cstdio>
#include <unistd.h>

QByteArray capturedStderr(const std::function<void()> &write)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {};
    // Text buffered earlier must still go to the old target.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipe[1], STDERR_FILENO);
    write();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipe[1]);
    QByteArray text;
    char buffer[4096];
    // The write ends are closed by now, so read() ends with 0.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(pipe[0]);
    return text;
}
