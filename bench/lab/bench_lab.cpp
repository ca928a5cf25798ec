// The lab window's cost while a decay experiment runs: the window shown (on
// the display it is given, or offscreen), its session told each poll as the
// session of runs tells it (a count line a second, as with --intervals 1),
// the table, the graph and the fit redone at each. Reports the time of one
// poll's work at 2,000 points (median and slowest of 60), the share of a core
// over a minute of polls at 2,000 points, and the resident memory at 2,000
// and at 3,600 points (an hour at 1 s). Meant for a Release build.
//
// bench_lab [seconds]   (default 60: the minute measured at 1 s polls)
// bench_lab --open SESSION   the session file opened: until shown, and until its fit is back
// Prints name=value pairs, one a line.
#include "base/Clock.h"
#include "base/Failure.h"
#include "lab/LabWindow.h"
#include "serial/SerialDevice.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>

namespace {

class QuietSink : public ErrorSink {
protected:
    void show(const QString &text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
};

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// A decay read once a second: 3000 ipm at the start, half-life 20 min, 30 ipm
// background; the run's polls so far, as the session reports them.
class Decay {
public:
    RunReport next()
    {
        const double lambda = std::log(2.0) / 20;
        const double t0 = double(report_.polls.size()) / 60, t1 = t0 + 1.0 / 60;
        const double mu = 3000 * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda + 30.0 / 60;
        total_ += std::poisson_distribution<qint64>(mu)(random_);
        report_.polls.push_back({t1 * 60, total_});
        return report_;
    }

private:
    std::mt19937_64 random_{1};
    qint64 total_ = 0;
    RunReport report_ = [] {
        RunReport r;
        r.index = 1;
        r.label = QStringLiteral("Ba-137m");
        r.presetMinutes = 300;
        return r;
    }();
};

} // namespace

// A session file opened in the window, until its graph and result are shown.
int openFile(const QString &path)
{
    QtClock clock;
    QuietSink errors;
    LabWindow window({clock, &makeSerialDevice, errors, [] { return QStringList(); }, 60000, QDir::tempPath()});
    window.resize(1200, 760);
    window.show();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    const bool opened = window.openSessionFile(path);
    QCoreApplication::processEvents();
    const double shown = double(t.nsecsElapsed()) / 1e6;
    // The window answers meanwhile; the fit with its p comes from beside it.
    while (window.session().fitPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("open_ms=%.1f\nopened=%d\nfit_back_ms=%.1f\nrss_after_open_kib=%ld\n", shown, int(opened),
                double(t.nsecsElapsed()) / 1e6, residentKiB());
    return 0;
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--open")
        return openFile(QString::fromLocal8Bit(argv[2]));
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    QtClock clock;
    QuietSink errors;
    LabWindow window({clock, &makeSerialDevice, errors, [] { return QStringList(); }, 60000, QDir::tempPath()});
    window.resize(1200, 760);
    window.show();
    LabExperiment e;
    e.kind = ExperimentKind::Decay;
    e.intervalSeconds = 1;
    e.minutes = 300;
    LabSession &session = window.session();
    session.restart(e);
    Decay decay;

    // 2,000 points, each poll's work timed as the window does it.
    std::vector<double> ms;
    for (int i = 0; i < 2000; ++i) {
        session.poll(decay.next());
        if (i >= 1940) {
            QElapsedTimer t;
            t.start();
            QCoreApplication::processEvents(); // the redraw queued by the poll, and its paint
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        } else {
            QCoreApplication::processEvents();
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("poll_at_2000_points_median_ms=%.2f\npoll_at_2000_points_slowest_ms=%.2f\n", ms[ms.size() / 2],
                ms.back());
    const long at2000 = residentKiB();

    // A minute of polls, one a second, at about 2,000 points.
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer tick;
    int polls = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        session.poll(decay.next());
        if (++polls == seconds)
            app.quit();
    });
    tick.start(1000);
    app.exec();
    const double share = (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
    std::printf("core_share_at_1s_polls_percent=%.2f\n", 100 * share);

    // On to an hour of points.
    while (session.live()->polls.size() < 3600) {
        session.poll(decay.next());
        QCoreApplication::processEvents();
    }
    std::printf("rss_at_2000_points_kib=%ld\nrss_at_3600_points_kib=%ld\n", at2000, residentKiB());
    return 0;
}
