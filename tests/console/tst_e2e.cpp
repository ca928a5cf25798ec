// End-to-end runs of the built console against geiger-sim, under X: the
// operator's keys and clicks go through xdotool, what the counter received is
// read from the simulator's wire log, and the settings file and the exit code
// are checked after the end. Each run has a working directory of its own.
//
// Usage: tst_e2e GEIGER GEIGER-SIM [Qt Test arguments]. Without $DISPLAY it
// starts an Xvfb of its own.
//
// Timing bounds are generous on purpose: the figures belong to the benchmarks;
// these runs catch what is sent, in which order, and about when.
#include "Harness.h"

#include "Csv.h"
#include "Files.h"
#include "SmallDisk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSerialPort>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace e2e;

extern char **environ;

namespace {

// The identification geiger-sim sends after "Reset".
const QString Identification = QStringLiteral("tx \\nOrvelt GZ-1 Sim 1.0\\r");

QString describe(const QList<WireEvent> &events)
{
    QStringList lines;
    for (const WireEvent &e : events)
        lines.append(QStringLiteral("%1 %2").arg(e.ms, 0, 'f', 1).arg(e.what));
    return lines.join(u'\n');
}

// What the counter received from the index on, by name.
QStringList namesFrom(const QList<WireEvent> &commands, qsizetype from)
{
    QStringList names;
    for (qsizetype i = from; i < commands.size(); ++i)
        names.append(commands[i].what);
    return names;
}

// The flood may raise the peak resident memory by this much. AddressSanitizer
// keeps freed memory in quarantine (256 MiB at most) before reusing it.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 PeakMemoryGrowthBoundKiB = 320 * 1024;
#else
constexpr qint64 PeakMemoryGrowthBoundKiB = 64 * 1024;
#endif

using Row = QHash<QString, QString>;

// Waits until a record file holds n rows below its header (none of these
// rows has a line break inside a field).
bool waitForRows(const QString &path, qsizetype n, int timeoutMs)
{
    return QTest::qWaitFor([&] { return fileBytes(path).count("\r\n") >= n + 1; }, timeoutMs);
}

// A record of one earlier run on a small disk, each file exactly one page
// long, so that no further byte fits once the disk is full.
void writeEarlierRecord(const QString &directory)
{
    const auto pageOf = [](const QByteArray &head) {
        return head + QByteArray(4096 - head.size() - 2, 'x') + "\r\n";
    };
    writeFile(directory + QStringLiteral("/messungen.csv"),
              pageOf("run,label,start,end,port,counter,preset_min,elapsed_s,outcome,link_lost,result,count,"
                     "count_sigma,rate_ipm,rate_sigma_ipm,rate_low95_ipm,rate_high95_ipm,shown_ipm\r\n"
                     "1,,2024-05-01T14:03:12+02:00,2024-05-01T14:04:12+02:00,ttyUSB0,GZ,1,60.000,ended,0,"
                     "1000,1000,31.6228,1000.0000,31.6228,938.9700,1063.9500,1000,"));
    writeFile(directory + QStringLiteral("/messungen-polls.csv"), pageOf("run,seconds,line\r\n1,5.000,"));
}

#define VERIFY_WITHIN(value, low, high)                                                                    \
    QVERIFY2((value) >= (low) && (value) <= (high),                                                        \
             qPrintable(QStringLiteral(#value " = %1, expected %2 to %3").arg(value).arg(low).arg(high)))

} // namespace

// Each test function is a CTest test of its own, listed in CMakeLists.txt.
class EndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!xdotool({QStringLiteral("version")}).isEmpty(), "xdotool is needed (Debian package xdotool)");
        QVERIFY2(QFile::exists(programs().console), qPrintable(programs().console));
        QVERIFY2(QFile::exists(programs().simulator), qPrintable(programs().simulator));
    }

    // At startup the counter gets "$I" and, 100 ms later, "$R"; its "Reset"
    // completes the handshake: the watchdog stays quiet and "Start" works.
    void startupProbe_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::newRow("whole answers") << QStringList{};
        QTest::newRow("answers byte by byte") << QStringList{QStringLiteral("--split")};
    }
    void startupProbe()
    {
        QFETCH(QStringList, switches);
        WorkDir dir;
        dir.writeIni();
        Simulator sim(dir, switches);
        QVERIFY(sim.isReady());
        Console console(dir);

        const QList<WireEvent> probe = sim.waitForCommands(2, 30000); // a loaded machine starts the console slowly
        QCOMPARE(namesFrom(probe, 0), (QStringList{"$I", "$R"}));
        const double gap = probe[1].ms - probe[0].ms;
        qInfo("startup probe: $I to $R %.1f ms", gap);
        VERIFY_WITHIN(gap, 90.0, 1000.0);

        // The watchdog would probe again about 5 s after the window was built.
        sim.waitUntil(probe[1].ms + 6000);
        QCOMPARE(sim.commandNames(), (QStringList{"$I", "$R"}));
        QVERIFY2(startMeasurement(console, sim), "the handshake did not enable Start");
    }

    // A counter that never answers is probed again every 5 s, with "$R" 20 ms
    // after "$I"; Start stays disabled.
    void unansweredProbe()
    {
        WorkDir dir;
        dir.writeIni();
        Simulator sim(dir, {QStringLiteral("--silent")});
        QVERIFY(sim.isReady());
        Console console(dir);
        QVERIFY(console.waitForWindow());
        console.pressReturn();

        const QList<WireEvent> c = sim.waitForCommands(6, 20000);
        QCOMPARE(namesFrom(c, 0), (QStringList{"$I", "$R", "$I", "$R", "$I", "$R"}));
        qInfo("watchdog: $I to $R %.1f and %.1f ms, probes %.0f ms apart", c[3].ms - c[2].ms, c[5].ms - c[4].ms,
              c[4].ms - c[2].ms);
        VERIFY_WITHIN(c[1].ms - c[0].ms, 90.0, 1000.0);
        VERIFY_WITHIN(c[3].ms - c[2].ms, 5.0, 1000.0);
        VERIFY_WITHIN(c[5].ms - c[4].ms, 5.0, 1000.0);
        VERIFY_WITHIN(c[2].ms - c[0].ms, 3000.0, 7000.0); // the watchdog began before the startup probe
        VERIFY_WITHIN(c[4].ms - c[2].ms, 4000.0, 7000.0);
    }

    // A measurement of 1 minute started with Return: "$S", a poll "$I" every
    // 5 s, "$S" again after 60 s; the watchdog stays quiet.
    void measurement()
    {
        WorkDir dir;
        dir.writeIni("[Messung]\nMesszeit=1\n");
        Simulator sim(dir);
        QVERIFY(sim.isReady());
        Console console(dir);
        const auto start = startMeasurement(console, sim);
        QVERIFY(start);

        QVERIFY2(QTest::qWaitFor([&] { return sim.commandNames().count(QStringLiteral("$S")) >= 2; }, 75000),
                 qPrintable(describe(sim.events())));
        const QList<WireEvent> c = sim.commands();
        const qsizetype first = indexOf(c, QStringLiteral("$S"));
        const qsizetype second = indexOf(c, QStringLiteral("$S"), first + 1);
        QVERIFY2(second > 0, qPrintable(describe(c)));

        const double duration = c[second].ms - c[first].ms;
        qInfo("measurement of 1 min: second $S %.1f ms after the first (%+.1f ms)", duration, duration - 60000);
        VERIFY_WITHIN(duration, 59000.0, 65000.0);

        // Polls at 55, 50, ... 5 seconds left, and at 0 if that tick came before the end.
        const QStringList during = namesFrom(c.mid(0, second), first + 1);
        QVERIFY2(during.count(QStringLiteral("$I")) == during.size(), qPrintable(describe(c)));
        VERIFY_WITHIN(during.size(), 11, 12);
        qInfo("polls: %lld, the first %.1f ms after the start", qlonglong(during.size()), c[first + 1].ms - c[first].ms);
        double previous = c[first].ms;
        for (qsizetype i = first + 1; i < second; ++i) {
            VERIFY_WITHIN(c[i].ms - previous, 4000.0, 6000.0);
            previous = c[i].ms;
        }
    }

    // "Abbruch" right after the start sends the second "$S" and stops the polls.
    void abort()
    {
        WorkDir dir;
        dir.writeIni();
        Simulator sim(dir);
        QVERIFY(sim.isReady());
        Console console(dir);
        const auto start = startMeasurement(console, sim);
        QVERIFY(start);

        console.click(at::Abbruch);
        const QList<WireEvent> c = sim.waitForCommands(4, 3000);
        QCOMPARE(namesFrom(c, 0), (QStringList{"$I", "$R", "$S", "$S"}));
        QVERIFY2(c[3].ms < start->ms + 4500, "the abort came too late to see the polls stop");

        sim.waitUntil(start->ms + 6500); // past the first poll a running measurement would send
        QCOMPARE(sim.commandNames(), (QStringList{"$I", "$R", "$S", "$S"}));
    }

    // "Ende" sends "$R" and ends; the close box sends nothing. Either way the
    // exit code is 0 and brenk.ini holds the spin box's measuring time, with
    // its other lines kept; a running measurement gets no "$S".
    void quit_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::addColumn<bool>("measuring");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("sentAtTheEnd");
        QTest::addColumn<QByteArray>("messzeit");
        QTest::newRow("Ende") << false << false << QString() << QStringList{"$R"} << QByteArray("30");
        QTest::newRow("Ende, time typed") << false << false << QStringLiteral("17") << QStringList{"$R"}
                                          << QByteArray("17");
        QTest::newRow("Ende while measuring") << false << true << QString() << QStringList{"$S", "$R"}
                                              << QByteArray("30");
        QTest::newRow("close box") << true << false << QString() << QStringList{} << QByteArray("30");
        QTest::newRow("close box while measuring") << true << true << QString() << QStringList{"$S"}
                                                   << QByteArray("30");
    }
    void quit()
    {
        QFETCH(bool, closeBox);
        QFETCH(bool, measuring);
        QFETCH(QString, typed);
        QFETCH(QStringList, sentAtTheEnd);
        QFETCH(QByteArray, messzeit);

        WorkDir dir;
        dir.writeIni("; kept\n[Messung]\nMesszeit=0x1E\n");
        Simulator sim(dir);
        QVERIFY(sim.isReady());
        Console console(dir);
        QCOMPARE(sim.waitForCommands(2, 10000).size(), 2);
        QVERIFY(sim.waitForEvent(Identification, 5000));
        if (measuring)
            QVERIFY(startMeasurement(console, sim));
        if (!typed.isEmpty())
            console.typeMesszeit(typed);

        if (closeBox)
            QVERIFY(console.closeWindow());
        else
            console.click(at::Ende);
        QCOMPARE(console.waitForExit(10000), std::optional<int>(0));

        // "Ende" writes "$R" before the program ends; the simulator may log it a
        // little later, and a loaded machine may make that much later.
        sim.waitForCommands(2 + sentAtTheEnd.size(), 5000);
        QTest::qWait(100);
        QCOMPARE(namesFrom(sim.commands(), 2), sentAtTheEnd);
        QCOMPARE(dir.readIni(), "[COM]\nPort=" + dir.link().toUtf8() + "\n; kept\n[Messung]\nMesszeit=" + messzeit + "\n");
    }

    // A port that cannot be opened: the box comes before the window, nothing is
    // sent, and after OK the program runs and ends normally. (Exit code 1, for
    // a window that cannot be built, would need a port list that cannot be
    // read; Qt's list of serial ports never fails, so no run can reach it.)
    void portCannotBeOpened_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("text");
        QTest::newRow("no such device") << false << QStringLiteral("Unable to open com port (win error code: 2)");
        QTest::newRow("held by another program") << true << QStringLiteral("Unable to open com port (win error code: 5)");
    }
    void portCannotBeOpened()
    {
        QFETCH(bool, held);
        QFETCH(QString, text);

        WorkDir dir;
        dir.writeIni();
        std::optional<Simulator> sim;
        QSerialPort holder;
        if (held) {
            sim.emplace(dir);
            QVERIFY(sim->isReady());
            // Qt Serial Port takes a lock file for the name, which holds also against root.
            holder.setPortName(dir.link());
            QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        }
        Console console(dir);

        const Window box = console.waitForBox();
        QVERIFY(box);
        QVERIFY2(!console.windowShown(), "the window came before the box");
        QCOMPARE(console.boxText(box), text);
        console.answerBox(box);
        QVERIFY(console.waitForWindow());
        QVERIFY(console.boxes().isEmpty());

        console.click(at::Ende);
        QCOMPARE(console.waitForExit(10000), std::optional<int>(0));
        if (sim)
            QCOMPARE(sim->commandNames(), QStringList());
        QVERIFY(dir.readIni().endsWith("[Messung]\nMesszeit=2\n"));
    }

    // A read-only brenk.ini: the program runs, "Ende" still sends "$R", and the
    // box about the settings file comes after the window has gone; exit code 0.
    void readOnlySettings()
    {
        WorkDir dir;
        dir.writeIni("[Messung]\nMesszeit=3\n");
        const QByteArray before = dir.readIni();
        QVERIFY(QFile::setPermissions(dir.ini(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        Simulator sim(dir);
        QVERIFY(sim.isReady());
        Console console(dir);
        QCOMPARE(sim.waitForCommands(2, 10000).size(), 2);

        console.click(at::Ende);
        const Window box = console.waitForBox();
        QVERIFY(box);
        QVERIFY2(!console.windowShown(), "the window is still there under the box");
        QCOMPARE(console.boxText(box), QStringLiteral("In %1 kann nicht geschrieben werden.").arg(dir.ini()));
        console.answerBox(box);
        QCOMPARE(console.waitForExit(10000), std::optional<int>(0));
        QCOMPARE(namesFrom(sim.waitForCommands(3, 5000), 0), (QStringList{"$I", "$R", "$R"}));
        QCOMPARE(dir.readIni(), before);
    }

    // The counter hangs up during a measurement and its link goes away: one box
    // for the loss, no spinning while the console waits, and one box for the
    // polls that fail meanwhile. 30 s later a counter appears on the same link:
    // the console opens it by itself within 2 s and probes it ("$i", 100 ms,
    // "$R"); the polls reach it again and the measurement ends on time.
    void hangUp()
    {
        WorkDir dir;
        dir.writeIni("[Messung]\nMesszeit=1\n");
        // Early enough that the loss's box comes before the first poll (5 s
        // after the start) meets the closed port.
        const int hangUpAfterMs = 3000;
        auto sim = std::make_unique<Simulator>(dir, QStringList{QStringLiteral("--hangup-after"),
                                                                QString::number(hangUpAfterMs)});
        QVERIFY(sim->isReady());
        Console console(dir);
        QVERIFY(sim->waitForEvent(Identification, 10000));
        const auto start = startMeasurement(console, *sim);
        QVERIFY(start);
        QElapsedTimer sinceStart;
        sinceStart.start();
        QVERIFY2(start->ms < hangUpAfterMs - 500, "the console took too long to start a measurement");
        QVERIFY(sim->waitForEvent(QStringLiteral("hangup"), 5000));
        QCOMPARE(sim->waitForExit(5000), std::optional<int>(0));

        const Window box = console.waitForBox();
        QVERIFY(box);
        QCOMPARE(console.boxText(box), QStringLiteral("Com port connection lost (win error code: 1167)"));

        const double cpuBefore = console.cpuSeconds();
        QTest::qWait(10000);
        QVERIFY(console.running());
        const double cpu = console.cpuSeconds() - cpuBefore;
        qInfo("CPU time over 10 s of waiting for the counter: %.2f s", cpu);
        VERIFY_WITHIN(cpu, 0.0, 0.5);

        // The counter comes back on the same link, 30 s after the loss.
        QTest::qWait(std::max<qint64>(0, 33000 - sinceStart.elapsed()));
        sim = std::make_unique<Simulator>(dir);
        QVERIFY(sim->isReady());
        const QList<WireEvent> probe = sim->waitForCommands(2, 5000);
        QCOMPARE(namesFrom(probe, 0), (QStringList{"$i", "$R"}));
        qInfo("probe %.0f ms after the link came back, $i to $R %.1f ms", probe[0].ms, probe[1].ms - probe[0].ms);
        VERIFY_WITHIN(probe[0].ms, 0.0, 2000.0);
        VERIFY_WITHIN(probe[1].ms - probe[0].ms, 90.0, 1000.0);

        // The end's "$S" about 60 s after the start, polls before it.
        const auto end = sim->waitForEvent(QStringLiteral("rx $S"), 40000);
        QVERIFY(end);
        const double endAt = double(sinceStart.elapsed()) - (sim->now() - end->ms);
        qInfo("end %.0f ms after the start", endAt);
        VERIFY_WITHIN(endAt, 59000.0, 62000.0);
        QVERIFY(sim->commandNames().count(QStringLiteral("$I")) >= 4);

        // The operator comes back: the loss's box and one for the failing polls.
        QStringList texts;
        for (Window open = box; open; open = console.waitForBox(3000)) {
            texts.append(console.boxText(open));
            console.answerBox(open);
            QTest::qWait(300);
        }
        QCOMPARE(texts, (QStringList{"Com port connection lost (win error code: 1167)",
                                     "WriteFile function failed (win error code: 6)"}));
        QCOMPARE(console.quitPastBoxes(20000), std::optional<int>(0));
    }

    // A measurement of 1 minute against a counter that always counts 1000: one
    // row with the count and its rate over the time that passed, and the
    // counter's answers while it ran in the second file.
    void recordEnded()
    {
        WorkDir dir;
        dir.writeIni("[Messung]\nMesszeit=1\n");
        Simulator sim(dir, {QStringLiteral("--fixed-count"), QStringLiteral("1000")});
        QVERIFY(sim.isReady());
        Console console(dir);
        QVERIFY(sim.waitForEvent(Identification, 10000));
        QVERIFY(startMeasurement(console, sim));
        const QString runsFile = dir.path() + QStringLiteral("/messungen.csv");
        QVERIFY2(waitForRows(runsFile, 1, 80000), qPrintable(describe(sim.events())));
        console.click(at::Ende);
        QCOMPARE(console.waitForExit(10000), std::optional<int>(0));

        const QList<Row> rows = readCsvRows(runsFile);
        QCOMPARE(rows.size(), 1); // the end of the program adds none
        const Row &r = rows[0];
        qInfo().noquote() << "record:" << fileBytes(runsFile).trimmed();
        QCOMPARE(r["run"], "1");
        QCOMPARE(r["port"], dir.link());
        QCOMPARE(r["counter"], "Orvelt GZ-1 Sim 1.0");
        QCOMPARE(r["preset_min"], "1");
        QCOMPARE(r["outcome"], "ended");
        QCOMPARE(r["link_lost"], "0");
        QCOMPARE(r["result"], "1000");
        QCOMPARE(r["count"], "1000");
        QCOMPARE(r["count_sigma"], "31.6228");
        QCOMPARE(r["shown_ipm"], "1000");
        const double elapsed = r["elapsed_s"].toDouble();
        VERIFY_WITHIN(elapsed, 59.5, 62.0);
        VERIFY_WITHIN(r["rate_ipm"].toDouble(), 60000 / elapsed - 0.001, 60000 / elapsed + 0.001);
        VERIFY_WITHIN(r["rate_high95_ipm"].toDouble(), 1063.95 * 60 / elapsed - 0.01, 1063.95 * 60 / elapsed + 0.01);
        VERIFY_WITHIN(QDateTime::fromString(r["start"], Qt::ISODate).secsTo(QDateTime::fromString(r["end"], Qt::ISODate)),
                      59, 62);

        // The answer to the start's "$S", then one every 5 s.
        const QList<Row> polls = readCsvRows(dir.path() + QStringLiteral("/messungen-polls.csv"));
        VERIFY_WITHIN(polls.size(), 12, 13);
        double previous = -5;
        for (const Row &p : polls) {
            QCOMPARE(p["run"], "1");
            QCOMPARE(p["line"], "1000");
            VERIFY_WITHIN(p["seconds"].toDouble() - previous, 4.0, 6.0);
            previous = p["seconds"].toDouble();
        }
    }

    // An aborted run, then one that the counter's hang-up interrupts: two rows.
    void recordAbortedAndHungUp()
    {
        WorkDir dir;
        dir.writeIni();
        const int hangUpAfterMs = 9000;
        Simulator sim(dir, {QStringLiteral("--fixed-count"), QStringLiteral("1000"), QStringLiteral("--hangup-after"),
                            QString::number(hangUpAfterMs)});
        QVERIFY(sim.isReady());
        Console console(dir);
        QVERIFY(sim.waitForEvent(Identification, 10000));
        QVERIFY(startMeasurement(console, sim));
        console.click(at::Abbruch);
        const QString runsFile = dir.path() + QStringLiteral("/messungen.csv");
        QVERIFY(waitForRows(runsFile, 1, 5000));
        const auto second = startMeasurement(console, sim);
        QVERIFY(second);
        QVERIFY2(second->ms < hangUpAfterMs - 1000, "the console took too long to start the second run");
        QVERIFY(sim.waitForEvent(QStringLiteral("hangup"), 15000));
        const Window box = console.waitForBox();
        QVERIFY(box);
        QCOMPARE(console.boxText(box), QStringLiteral("Com port connection lost (win error code: 1167)"));
        QCOMPARE(console.quitPastBoxes(20000), std::optional<int>(0));

        const QList<Row> rows = readCsvRows(runsFile);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]["run"], "1");
        QCOMPARE(rows[0]["outcome"], "aborted");
        QCOMPARE(rows[0]["result"], "1000");
        QCOMPARE(rows[0]["shown_ipm"], "500"); // over the 2 minutes set, not the moments that passed
        VERIFY_WITHIN(rows[0]["elapsed_s"].toDouble(), 0.0, 3.0);
        QVERIFY(rows[0]["rate_ipm"].toDouble() > 20000);
        QCOMPARE(rows[1]["run"], "2");
        QCOMPARE(rows[1]["outcome"], "interrupted");
        QCOMPARE(rows[1]["link_lost"], "1");
        QCOMPARE(rows[1]["result"], "");
        QCOMPARE(rows[1]["count"], "");

        const QList<Row> polls = readCsvRows(dir.path() + QStringLiteral("/messungen-polls.csv"));
        QVERIFY(!polls.isEmpty());
        for (const Row &p : polls)
            QVERIFY(p["run"] == u"1" || p["run"] == u"2");
    }

    // The disk of the working directory is full: one box about the record,
    // the measurement goes on and shows its result, and the record is as it was.
    void recordDiskFull()
    {
        if (!SmallDisk::available())
            QSKIP("needs root to mount a small tmpfs");
        WorkDir dir;
        Simulator sim(dir, {QStringLiteral("--fixed-count"), QStringLiteral("1000")});
        QVERIFY(sim.isReady());
        SmallDisk disk(64);
        writeFile(disk.path() + QStringLiteral("/brenk.ini"), "[COM]\nPort=" + dir.link().toUtf8() + "\n");
        writeEarlierRecord(disk.path());
        const QByteArray runsBefore = fileBytes(disk.path() + QStringLiteral("/messungen.csv"));
        const QByteArray pollsBefore = fileBytes(disk.path() + QStringLiteral("/messungen-polls.csv"));
        QVERIFY(disk.fill());

        {
            Console console(disk.path());
            QVERIFY(sim.waitForEvent(Identification, 10000));
            QVERIFY(startMeasurement(console, sim));
            const Window box = console.waitForBox();
            QVERIFY(box);
            QCOMPARE(console.boxText(box),
                     QString::fromUtf8("Das Messprotokoll %1/messungen-polls.csv kann nicht geschrieben werden: kein "
                                       "Platz auf dem Datenträger.")
                         .arg(disk.path()));
            console.answerBox(box);
            QVERIFY(QTest::qWaitFor([&] { return console.boxes().isEmpty(); }, 3000));
            console.click(at::Abbruch);
            QCOMPARE(sim.waitForCommands(4, 5000).size(), 4); // the abort's "$S"
            QTest::qWait(1500); // the result, and the row that does not fit
            QVERIFY2(console.boxes().isEmpty(), "a second box about the record");
            // The settings file does not fit either: its own box, after the window.
            QCOMPARE(console.quitPastBoxes(20000), std::optional<int>(0));
        }
        QCOMPARE(fileBytes(disk.path() + QStringLiteral("/messungen.csv")), runsBefore);
        QCOMPARE(fileBytes(disk.path() + QStringLiteral("/messungen-polls.csv")), pollsBefore);
        QCOMPARE(readCsvRows(disk.path() + QStringLiteral("/messungen.csv")).size(), 1);
    }

    // The working directory becomes read-only while the console runs: one box
    // about the record, and the row written before stays as it was.
    void recordReadOnly()
    {
        if (!SmallDisk::available())
            QSKIP("needs root to mount a tmpfs (root writes to any directory it may not)");
        WorkDir dir;
        Simulator sim(dir, {QStringLiteral("--fixed-count"), QStringLiteral("1000")});
        QVERIFY(sim.isReady());
        SmallDisk disk(1024);
        writeFile(disk.path() + QStringLiteral("/brenk.ini"), "[COM]\nPort=" + dir.link().toUtf8() + "\n");
        const QString runsFile = disk.path() + QStringLiteral("/messungen.csv");
        {
            Console console(disk.path());
            QVERIFY(sim.waitForEvent(Identification, 10000));
            QVERIFY(startMeasurement(console, sim));
            console.click(at::Abbruch);
            QVERIFY(waitForRows(runsFile, 1, 5000));
            const QByteArray before = fileBytes(runsFile);
            QVERIFY(disk.makeReadOnly());

            QVERIFY(startMeasurement(console, sim));
            const Window box = console.waitForBox();
            QVERIFY(box);
            QCOMPARE(console.boxText(box),
                     QStringLiteral("Das Messprotokoll %1/messungen-polls.csv kann nicht geschrieben werden.")
                         .arg(disk.path()));
            console.answerBox(box);
            QVERIFY(QTest::qWaitFor([&] { return console.boxes().isEmpty(); }, 3000));
            console.click(at::Abbruch);
            QTest::qWait(1500);
            QVERIFY2(console.boxes().isEmpty(), "a second box about the record");
            QCOMPARE(console.quitPastBoxes(20000), std::optional<int>(0));
            QCOMPARE(fileBytes(runsFile), before);
        }
        const QList<Row> rows = readCsvRows(runsFile);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]["outcome"], "aborted");
    }

    // 1 MiB of random bytes at full speed during a measurement: the console
    // takes it without a crash or much memory, keeps polling and quits cleanly.
    void flood()
    {
        WorkDir dir;
        dir.writeIni();
        const int floodAfterMs = 3500;
        Simulator sim(dir, {QStringLiteral("--flood"), QStringLiteral("1048576"), QStringLiteral("--flood-after"),
                            QString::number(floodAfterMs)});
        QVERIFY(sim.isReady());
        Console console(dir);
        QVERIFY(sim.waitForEvent(Identification, 10000));
        const auto start = startMeasurement(console, sim);
        QVERIFY(start);
        QVERIFY2(start->ms < floodAfterMs - 500, "the console took too long to start a measurement");
        const qint64 memoryBefore = console.peakMemoryKiB();

        const auto end = sim.waitForEvent(QStringLiteral("tx flood end"), 30000);
        QVERIFY(end);
        // A poll after the flood shows that the console is not stuck in it.
        QVERIFY(QTest::qWaitFor([&] { return sim.commands().constLast().ms > end->ms; }, 10000));
        QVERIFY(console.running());
        const qint64 growth = console.peakMemoryKiB() - memoryBefore;
        qInfo("peak memory %lld KiB before the flood, %lld KiB more after it", memoryBefore, growth);
        VERIFY_WITHIN(growth, 0, PeakMemoryGrowthBoundKiB);
        QVERIFY(console.boxes().isEmpty());

        const qsizetype before = sim.commands().size();
        console.click(at::Ende);
        QCOMPARE(console.waitForExit(10000), std::optional<int>(0));
        QTest::qWait(200);
        QCOMPARE(namesFrom(sim.commands(), before), QStringList{"$R"});
    }
};

namespace {

// An X server of our own when there is none: Xvfb picks a free display and
// writes its number to the pipe given with -displayfd.
class OwnXServer {
public:
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = -1;
            return false;
        }
        std::string number;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            char c = 0;
            if (poll(&p, 1, 10000) <= 0 || read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty())
            return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    ~OwnXServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s GEIGER GEIGER-SIM [Qt Test arguments]\n", argv[0]);
        return 2;
    }
    // Absolute, as each console starts in a working directory of its own.
    programs() = {QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath(),
                  QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath()};

    OwnXServer ownServer;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !ownServer.start()) {
        std::fprintf(stderr, "no $DISPLAY, and Xvfb could not be started\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");

    std::vector<char *> args{argv[0]};
    args.insert(args.end(), argv + 3, argv + argc);
    int count = int(args.size());
    args.push_back(nullptr);
    QGuiApplication app(count, args.data());
    EndToEnd test;
    return QTest::qExec(&test, count, args.data());
}

#include "tst_e2e.moc"
