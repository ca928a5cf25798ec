#include "measure/ProgressLine.h"

#include "cli/Stderr.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

ProgressLine::ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}

void ProgressLine::show(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    draw();
}

void ProgressLine::around(const std::function<void()> &write)
{
    if (enabled_ && shown_)
        std::fputs("\r\033[K", stderr);
    shown_ = false;
    write();
    draw();
}

void ProgressLine::draw()
{
    if (!enabled_)
        return;
    if (text_.isEmpty()) {
        // Nothing to show: what is on the line (a question, say) stays.
        if (shown_)
            std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
        return;
    }
    winsize size{};
    const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    // One character short of the width: a full line would wrap, and the
    // next redraw would leave it behind.
    const QByteArray line = cli::terminalText(text_).left(columns - 1).toUtf8();
    std::fprintf(stderr, "\r\033[K%s", line.constData());
    std::fflush(stderr);
    shown_ = true;
}
