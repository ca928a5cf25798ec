/*
 * Opens a pseudo-terminal pair and moves bytes over its master side. The master is non-blocking,
 * so read() takes what is there and receive() polls it until enough has come or time is up.
 */
#include "Pty.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

Pty::Pty(Kind kind)
{
    char device[256] = {};
    winsize size{24, 100, 0, 0};
    if (::openpty(&master, &slave, device, nullptr, kind == Terminal ? &size : nullptr) != 0)
        return;
    name = device;
    // Raw mode switches off echo, line editing and newline translation, which would alter the
    // bytes.
    if (kind == Line) {
        termios raw{};
        ::tcgetattr(master, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master, TCSANOW, &raw);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
}

void Pty::closeSlave()
{
    // The exchange leaves -1 behind, so closing twice does nothing.
    if (slave >= 0)
        ::close(std::exchange(slave, -1));
}

void Pty::hangUp()
{
    closeSlave();
    if (master >= 0)
        ::close(std::exchange(master, -1));
}

bool Pty::send(const QByteArray &bytes) const
{
    return ::write(master, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
}

QByteArray Pty::read() const
{
    QByteArray got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        got.append(buffer, n);
    return got;
}

QByteArray Pty::receive(int atLeast, int timeoutMs) const
{
    QByteArray got;
    const QDeadlineTimer deadline(timeoutMs);
    while (got.size() < atLeast && !deadline.hasExpired()) {
        const QByteArray more = read();
        if (more.isEmpty())
            QTest::qWait(5);
        got += more;
    }
    return got;
}

void Pty::becomeTerminalOf(QProcess &process) const
{
    // The descriptor is copied now but used in the child, so the slave must stay open until the
    // process has started. Standard output is left to QProcess.
    process.setChildProcessModifier([fd = slave] {
        ::dup2(fd, STDIN_FILENO);
        ::dup2(fd, STDERR_FILENO);
    });
}
