#pragma once
// The end-to-end runs' side of the desk: a working directory of its own, the
// counter simulator with its wire log, and the console driven through xdotool
// as an operator would. Every wait has a deadline.
#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace e2e {

// The programs under test, from the command line.
struct Programs {
    QString console;
    QString simulator;
};
Programs &programs();

// A window of the X display, by its id.
using Window = unsigned long;

// Middle points of the controls, in the console window's 389 x 446 client area.
namespace at {
inline constexpr QPoint Ende{280 + 97 / 2, 376 + 41 / 2};
inline constexpr QPoint Abbruch{0 + 8 + 83 / 2, 88 + 152 + 33 / 2}; // in the "Messung" box at 0,88
inline constexpr QPoint Messzeit{0 + 64 + 49 / 2, 0 + 48 + 22 / 2}; // in the "Einstellungen" box at 0,0
} // namespace at

// Runs xdotool with the arguments; its standard output, empty after 5 s.
QString xdotool(const QStringList &arguments);

// A fresh directory for one run: brenk.ini, the simulator's link and its log.
class WorkDir {
public:
    WorkDir();
    QString path() const { return path_; }
    QString link() const { return path_ + QStringLiteral("/link"); }
    QString wireLog() const { return path_ + QStringLiteral("/wire.log"); }
    QString ini() const { return path_ + QStringLiteral("/brenk.ini"); }
    // brenk.ini with "[COM]" "Port=" the link, and the lines given after it.
    void writeIni(const QByteArray &moreLines = {}) const;
    void writeIniText(const QByteArray &content) const;
    QByteArray readIni() const;

private:
    QTemporaryDir dir_;
    QString path_;
};

// One line of the wire log: milliseconds since the simulator started, and
// what happened: "rx $I", "tx \nReset\r", "hangup", "tx flood end ...".
struct WireEvent {
    double ms = 0;
    QString what;
};

// geiger-sim on the work directory's link, logging the wire.
class Simulator {
public:
    explicit Simulator(const WorkDir &dir, const QStringList &switches = {});
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Whether it printed "ready" with its link.
    bool isReady() const { return ready_; }
    QList<WireEvent> events() const;
    // The commands received, in order, "$I" and the like.
    QList<WireEvent> commands() const;
    QStringList commandNames() const;
    // The commands once there are at least n, or all there are at the deadline.
    QList<WireEvent> waitForCommands(qsizetype n, int timeoutMs) const;
    // The first event that begins with the text.
    std::optional<WireEvent> waitForEvent(const QString &prefix, int timeoutMs) const;
    // The simulator's clock: never ahead of the time stamps it writes.
    double now() const { return double(clock_.elapsed()) - offset_; }
    // Waits until the simulator's clock has passed ms.
    void waitUntil(double ms) const;
    // The exit code once it has ended, -1 for a crash.
    std::optional<int> waitForExit(int timeoutMs);

private:
    QString log_;
    QProcess process_;
    QElapsedTimer clock_;
    double offset_ = 0;
    bool ready_ = false;
};

// The built console, started in the work directory on the display.
class Console {
public:
    explicit Console(const WorkDir &dir);
    // Started in another working directory (where its brenk.ini and record are).
    explicit Console(const QString &workingDirectory);
    // Closes it with the close box if it still runs, kills it if that does not end it.
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // The main window once it is shown, 0 if it is not within the time.
    Window waitForWindow(int timeoutMs = 10000) const;
    bool windowShown() const;
    // The error boxes on the screen: their title is the application title.
    QList<Window> boxes() const;
    Window waitForBox(int timeoutMs = 10000) const;
    // A box's text: selected with a click and Ctrl+A, copied with Ctrl+C,
    // read from the clipboard.
    QString boxText(Window box) const;
    void answerBox(Window box) const;

    void pressReturn() const;
    void click(QPoint at) const;
    // Types into the measuring-time spin box in place of what it shows.
    void typeMesszeit(const QString &text) const;
    // The title bar's close box (WM_DELETE_WINDOW).
    bool closeWindow() const;

    bool running() const { return process_.state() != QProcess::NotRunning; }
    // What it has written to standard output and error so far.
    QByteArray output();
    // The exit code once it has ended, -1 for a crash.
    std::optional<int> waitForExit(int timeoutMs);
    // Answers every box and presses "Ende" until the program has ended.
    std::optional<int> quitPastBoxes(int timeoutMs);
    // CPU time used so far (user and system), in seconds.
    double cpuSeconds() const;
    // Peak resident memory (VmHWM), in KiB.
    qint64 peakMemoryKiB() const;

private:
    Window mainWindow() const;
    QProcess process_;
    QByteArray output_;
};

// Presses Return until the handshake has enabled "Start" and the counter has
// received the "$S" of a start; that "$S", or nothing at the deadline.
std::optional<WireEvent> startMeasurement(const Console &console, const Simulator &sim, int timeoutMs = 10000);

// The first command with the name at or after index from, as its index; -1 if none.
qsizetype indexOf(const QList<WireEvent> &commands, const QString &name, qsizetype from = 0);

} // namespace e2e
