/*
 * Runs the simulator and the console as child processes and watches them from outside: the console
 * through xdotool, its output and /proc, the simulator through its log file. A WorkDir supplies
 * the paths that tie the two together, and programs() must be filled in before either is
 * constructed. Waiting is mostly polling with QTest::qWaitFor, which looks for windows or reads
 * the log again on each try and keeps Qt's events running meanwhile. startMeasurement() joins both
 * sides: it presses a key in the console and takes the log as proof that the command arrived.
 */
#include "Harness.h"

#include "X11Close.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>

#include <unistd.h>

namespace e2e {

namespace {

// Limit for a single xdotool call; "windowfocus --sync" waits for the focus to change and might
// otherwise block the run.
constexpr int ToolTimeoutMs = 5000;

QString windowArg(Window w)
{
    return QString::number(w);
}

// --all demands that process and title both match; without it xdotool accepts either one. The
// title is a regular expression, so callers anchor it. An empty list can also mean that xdotool
// timed out.
QList<Window> windowsOf(qint64 pid, const QString &titlePattern)
{
    QList<Window> windows;
    const QString out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--all"),
                                 QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), titlePattern});
    // xdotool prints one id per line. The empty part after the last line feed would otherwise
    // become a window 0.
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
        windows.append(line.trimmed().toULong());
    return windows;
}

// /proc/PID/NAME of a running process; empty once it has ended.
QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// No value means still running at the deadline, -1 a crash. The state is checked first because
// waitForFinished() also returns false for a process that has already ended, which would look like
// a timeout.
std::optional<int> exitCodeOf(QProcess &process, int timeoutMs)
{
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        return std::nullopt;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

// Returns the one shared instance by reference, so what is set here is what the Simulator and
// Console constructors start.
Programs &programs()
{
    static Programs paths;
    return paths;
}

QString xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(ToolTimeoutMs)) {
        // kill() only sends the signal; the second wait lets the process end before its QProcess
        // is destroyed.
        tool.kill();
        tool.waitForFinished();
        qWarning() << "xdotool" << arguments << "did not finish";
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// ---------------------------------------------------------------- WorkDir

WorkDir::WorkDir() : dir_(QDir::tempPath() + QStringLiteral("/geiger-e2e-XXXXXX"))
{
    // Symbolic links in the temporary path are resolved once, so the ini file, the simulator's
    // arguments and the expected "ready" line share one spelling.
    path_ = QFileInfo(dir_.path()).canonicalFilePath();
}

// moreLines follows Port directly, so it can begin with further keys of [COM] before it opens
// another section.
void WorkDir::writeIni(const QByteArray &moreLines) const
{
    writeIniText("[COM]\nPort=" + link().toUtf8() + "\n" + moreLines);
}

void WorkDir::writeIniText(const QByteArray &content) const
{
    QFile file(ini());
    // qFatal ends the whole test program, as a run with a missing or partial ini file would test
    // something else.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(ini()));
}

QByteArray WorkDir::readIni() const
{
    QFile file(ini());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---------------------------------------------------------------- Simulator

Simulator::Simulator(const WorkDir &dir, const QStringList &switches) : log_(dir.wireLog())
{
    // A log left by an earlier simulator in the same directory would supply old events, among them
    // an old "ready".
    QFile::remove(log_);
    process_.setProgram(programs().simulator);
    process_.setArguments(QStringList{QStringLiteral("--link"), dir.link(), QStringLiteral("--log"), log_} + switches);
    // Started before the process, so that it is not behind the simulator's own clock when the
    // offset is taken.
    clock_.start();
    process_.start();
    const QByteArray expected = "ready " + dir.link().toUtf8() + "\n";
    QDeadlineTimer deadline(10000);
    QByteArray out;
    // The line may arrive in pieces, so the output is collected and searched as a whole. The loop
    // also stops when the program ends early.
    while (!out.contains(expected) && !deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
        process_.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)));
        out += process_.readAllStandardOutput();
    }
    ready_ = out.contains(expected);
    if (!ready_) {
        qWarning().noquote() << "geiger-sim did not get ready:" << out << process_.readAllStandardError();
        return;
    }
    // Its clock began before it wrote "ready", which we saw only now: taking
    // the difference as the offset keeps now() from running ahead of it.
    const double seen = double(clock_.elapsed());
    // With "ready" seen at 120 ms and logged at 85, the offset is 35, and now() gives 1000 when
    // clock_ shows 1035. Without such a line the offset stays 0.
    for (const WireEvent &e : events())
        if (e.what.startsWith(QLatin1String("ready "))) {
            offset_ = seen - e.ms;
            break;
        }
}

Simulator::~Simulator()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate(); // it removes its link on SIGTERM
    // After kill() the simulator has no chance to remove its link.
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

QList<WireEvent> Simulator::events() const
{
    QList<WireEvent> events;
    QFile file(log_);
    if (!file.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Splits at the first space only: "12.5 rx $I" becomes 12.5 and "rx $I". Empty lines are
        // skipped too.
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue; // the last line may still be being written
        // Latin-1 turns each byte into one character, so bytes from the wire that are not valid
        // UTF-8 are kept.
        events.append({line.left(space).toDouble(), QString::fromLatin1(line.mid(space + 1))});
    }
    return events;
}

QList<WireEvent> Simulator::commands() const
{
    QList<WireEvent> commands;
    // Dropping the three characters of "rx " turns "rx $I" into "$I"; received data that does not
    // begin with "$" is left out.
    for (const WireEvent &e : events())
        if (e.what.startsWith(QLatin1String("rx $")))
            commands.append({e.ms, e.what.mid(3)});
    return commands;
}

QStringList Simulator::commandNames() const
{
    QStringList names;
    for (const WireEvent &c : commands())
        names.append(c.what);
    return names;
}

// The list is assigned inside the condition, so the last poll is returned even on a timeout; the
// caller has to check its size.
QList<WireEvent> Simulator::waitForCommands(qsizetype n, int timeoutMs) const
{
    QList<WireEvent> seen;
    (void)QTest::qWaitFor([&] { return (seen = commands()).size() >= n; }, timeoutMs);
    return seen;
}

// Searches from the start of the log, so an event that happened before the call is found at once.
std::optional<WireEvent> Simulator::waitForEvent(const QString &prefix, int timeoutMs) const
{
    std::optional<WireEvent> found;
    (void)QTest::qWaitFor(
        [&] {
            for (const WireEvent &e : events())
                if (e.what.startsWith(prefix)) {
                    found = e;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

void Simulator::waitUntil(double ms) const
{
    const double left = ms - now();
    // int() cuts off the fraction, and the extra millisecond makes up for it: 12.7 ms left waits
    // 13.
    if (left > 0)
        QTest::qWait(int(left) + 1);
}

std::optional<int> Simulator::waitForExit(int timeoutMs)
{
    return exitCodeOf(process_, timeoutMs);
}

// ---------------------------------------------------------------- Console

Console::Console(const WorkDir &dir) : Console(dir.path()) {}

Console::Console(const QString &workingDirectory)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // xdotool needs real X11 windows, so a platform setting inherited from the environment is
    // overridden.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setWorkingDirectory(workingDirectory);
    process_.start(programs().console, {});
    // Started means only that the process exists; its window may come later, which waitForWindow()
    // waits for.
    if (!process_.waitForStarted(5000))
        qWarning() << "cannot start" << programs().console << process_.errorString();
}

Console::~Console()
{
    if (running()) {
        if (const Window w = mainWindow())
            sendDeleteWindow(w);
        // Also reached when no window was found to close; the program then has the same 3 s to end
        // by itself before it is killed.
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    const QByteArray out = output().trimmed();
    if (QTest::currentTestFailed() && !out.isEmpty())
        qInfo().noquote() << "console output:\n" << out;
}

QByteArray Console::output()
{
    // readAll() empties the process's buffer, so the text is gathered here and each call returns
    // it from the beginning.
    output_ += process_.readAll();
    return output_;
}

Window Console::mainWindow() const
{
    const QList<Window> windows = windowsOf(process_.processId(), QStringLiteral("^Orvelt-Geiger"));
    return windows.isEmpty() ? 0 : windows.first();
}

// Also stops when the program ends, so a failed start does not use up the whole timeout. The
// result is then 0.
Window Console::waitForWindow(int timeoutMs) const
{
    Window w = 0;
    (void)QTest::qWaitFor([&] { return (w = mainWindow()) != 0 || !running(); }, timeoutMs);
    return w;
}

bool Console::windowShown() const
{
    return mainWindow() != 0;
}

QList<Window> Console::boxes() const
{
    // Qt's hidden client leader window has the same name, hence --onlyvisible.
    return windowsOf(process_.processId(), QStringLiteral("^geiger$"));
}

// Takes the first if several boxes are open, and gives 0 if the program ends or time runs out.
Window Console::waitForBox(int timeoutMs) const
{
    QList<Window> found;
    (void)QTest::qWaitFor([&] { return !(found = boxes()).isEmpty() || !running(); }, timeoutMs);
    return found.isEmpty() ? 0 : found.first();
}

QString Console::boxText(Window box) const
{
    // The box's label takes the focus on a click and copies its selection;
    // it starts right of the icon, in the upper half of the box.
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A marker, so that text from an earlier copy cannot pass for this box's. If copying fails,
    // the result is the marker or empty.
    const QString before = QStringLiteral("(nothing copied)");
    clipboard->setText(before);
    // The key presses below name no window and go to whichever has the focus, so the box must have
    // it first.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowArg(box)});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowArg(box), QStringLiteral("100"),
             QStringLiteral("20"), QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    QString text;
    // Right after the owner changes, a read may come back empty.
    (void)QTest::qWaitFor([&] { return !(text = clipboard->text()).isEmpty() && text != before; }, 3000);
    return text;
}

// Does not wait for the box to disappear; a caller that needs this has to look at boxes() again.
void Console::answerBox(Window box) const
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowArg(box)});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

void Console::pressReturn() const
{
    const Window w = waitForWindow();
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowArg(w)});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

void Console::click(QPoint at) const
{
    const Window w = waitForWindow();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), windowArg(w), QString::number(at.x()),
             QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// The order matters: the click puts the focus into the field, and Ctrl+A selects the old value so
// that typing replaces it.
void Console::typeMesszeit(const QString &text) const
{
    const Window w = waitForWindow();
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windowArg(w)});
    click(at::Messzeit);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), text});
}

// Only asks the program to close; whether it ended is for waitForExit() to tell. False if there is
// no window.
bool Console::closeWindow() const
{
    const Window w = waitForWindow();
    return w != 0 && sendDeleteWindow(w);
}

std::optional<int> Console::waitForExit(int timeoutMs)
{
    return exitCodeOf(process_, timeoutMs);
}

std::optional<int> Console::quitPastBoxes(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Looked up anew on each pass, since answering one box may bring up another.
        const QList<Window> open = boxes();
        for (Window box : open)
            answerBox(box);
        // "Ende" is pressed only on a pass that found no box open.
        if (open.isEmpty())
            click(at::Ende);
        // The 300 ms give the program time to react and also pace the loop.
        if (const auto code = waitForExit(300))
            return code;
    }
    return std::nullopt;
}

double Console::cpuSeconds() const
{
    // Fields 14 and 15 of /proc/PID/stat, counted after the command name's ")".
    const QByteArray stat = procFile(process_.processId(), "stat");
    // The command name may itself contain spaces or ")", hence the last one. Skipping ") " makes
    // index 0 field 3, so fields 14 and 15 are at 11 and 12.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // An ended process gives empty text and so ends up here, with -1.
    if (fields.size() < 13)
        return -1;
    // The fields count clock ticks: 150 + 50 at 100 ticks per second are 2.0 s.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

qint64 Console::peakMemoryKiB() const
{
    // "VmHWM: 51234 kB" gives 51234: the name is cut off, the padding trimmed and the unit
    // dropped.
    for (const QByteArray &line : procFile(process_.processId(), "status").split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// ---------------------------------------------------------------- helpers

std::optional<WireEvent> startMeasurement(const Console &console, const Simulator &sim, int timeoutMs)
{
    // Return does nothing while "Start" is disabled (before the handshake, and
    // while a measurement runs), so pressing it again is harmless.
    const auto starts = [&] { return sim.commandNames().count(QStringLiteral("$S")); };
    // Starts already in the log are counted first, so that only a new "$S" ends the wait.
    const qsizetype before = starts();
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        console.pressReturn();
        if (QTest::qWaitFor([&] { return starts() > before; }, 500)) {
            const QList<WireEvent> commands = sim.commands();
            qsizetype i = -1;
            // Steps to "$S" number before + 1: with one earlier start, the first pass finds that
            // one and the second the new one. The count just checked guarantees that it exists.
            for (qsizetype n = 0; n <= before; ++n)
                i = indexOf(commands, QStringLiteral("$S"), i + 1);
            return commands[i];
        }
    }
    return std::nullopt;
}

// Compares the whole name, and gives -1 as well when from lies past the end. Passing the last hit
// plus 1 finds the next one.
qsizetype indexOf(const QList<WireEvent> &commands, const QString &name, qsizetype from)
{
    for (qsizetype i = from; i < commands.size(); ++i)
        if (commands[i].what == name)
            return i;
    return -1;
}

} // namespace e2e
