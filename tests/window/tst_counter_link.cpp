// The real window on the real serial device against the counter simulator on a
// pseudo-terminal: the wire is real, the timers run on virtual time.
#include "FormFixture.h"
#include "SimulatorProcess.h"

#include "window/StatusBar.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Serves only the check in initTestCase(); SimulatorProcess reads GEIGER_SIM itself.
QString simulatorPath;

// The simulator on a link in a temporary folder, and the window pointed at it.
struct SimulatedCounter {
    SimulatorProcess sim;
    // Refers into sim, so sim has to be declared before it.
    QString &link = sim.link;
    FakeClock clock;
    RecordingSink errors;
    std::unique_ptr<TForm1> form;
    // Taken before the constructor's body changes the directory, so the destructor can go back.
    QString previousDir = QDir::currentPath();

    explicit SimulatedCounter(const QStringList &switches)
    {
        sim.start(switches);
        // The simulator must be ready, the directory changed and the ini file closed before the
        // window is made, since the window finds its port and the measuring time of 1 minute
        // there.
        QDir::setCurrent(sim.dir.path());
        QFile ini(sim.dir.filePath(QStringLiteral("brenk.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[COM]\nPort=" + link.toLocal8Bit() + "\n[Messung]\nMesszeit=1\n");
        ini.close();
        const TForm1Platform platform{clock, errors, &makeSerialDevice, [] { return QStringList(); }, [] {}};
        form = std::make_unique<TForm1>(platform);
    }
    ~SimulatedCounter()
    {
        // The window goes first, while the simulator still runs and its folder is still the
        // current one.
        form.reset();
        QDir::setCurrent(previousDir);
    }
    QString panel(int index) const { return form->StatusBar->panelText(index); }
};

} // namespace

class CounterLinkTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        simulatorPath = qEnvironmentVariable("GEIGER_SIM");
        QVERIFY2(QFile::exists(simulatorPath), "GEIGER_SIM names the simulator");
    }

    void handshakeShowsTheIdentification()
    {
        SimulatedCounter counter({QStringLiteral("--id"), QStringLiteral("GZ-1 Test")});
        QVERIFY(counter.form->ComPort1.Connected());
        // The identification crosses the real wire, so it is waited for in real time; once it is
        // there, the rest is compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(counter.panel(3), QStringLiteral("GZ-1 Test"), 5000);
        QCOMPARE(counter.panel(2), QStringLiteral("Verbunden"));
        QCOMPARE(counter.panel(0), QStringLiteral("Bereit..."));
        QVERIFY(counter.form->MessungStartenButton->isEnabled());
        QVERIFY(counter.errors.shown.isEmpty());
    }

    void oneMinuteMeasurement()
    {
        SimulatedCounter counter({QStringLiteral("--fixed-count"), QStringLiteral("123")});
        TForm1 &w = *counter.form;
        QTRY_VERIFY_WITH_TIMEOUT(w.MessungStartenButton->isEnabled(), 5000);
        w.MessungStartenButton->click();
        // The running count must have arrived before the clock moves on, as advancing takes no
        // real time and would end the measurement before the simulator could answer.
        QTRY_COMPARE_WITH_TIMEOUT(counter.panel(1), QStringLiteral("C: 123"), 5000);
        // One virtual minute, the Messzeit of the ini file, ends the measurement; the result then
        // comes over the wire and is waited for again. 123 counts in 1 minute give 123 ipm.
        counter.clock.advance(60000);
        QCOMPARE(counter.panel(0), QStringLiteral("Bereit..."));
        QTRY_COMPARE_WITH_TIMEOUT(w.MesswertLabel->text(), QStringLiteral("123 Impulse"), 5000);
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("123 ipm"));
        QVERIFY(counter.errors.shown.isEmpty());
    }

    void floodKeepsTheWindowResponsive()
    {
        // 1 MiB of random bytes at the pseudo-terminal's full speed during a
        // measurement: a 50 ms heartbeat on the GUI thread keeps beating.
        QTemporaryDir logDir;
        // The folder is declared before the counter, so it outlives the simulator that logs into
        // it.
        const QString logPath = logDir.filePath(QStringLiteral("wire.log"));
        SimulatedCounter counter({QStringLiteral("--flood"), QStringLiteral("1048576"), QStringLiteral("--flood-after"),
                                  QStringLiteral("500"), QStringLiteral("--seed"), QStringLiteral("3"),
                                  QStringLiteral("--log"), logPath});
        TForm1 &w = *counter.form;
        QTRY_VERIFY_WITH_TIMEOUT(w.MessungStartenButton->isEnabled(), 5000);
        w.MessungStartenButton->click();

        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, largestGap = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            // The longest time between two beats: beats at 50, 100 and 400 ms give 300. It grows
            // when the GUI thread is too busy to serve the timer.
            largestGap = std::max(largestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        heartbeat.start(50);
        // The log tells when the simulator has finished sending. qWaitFor() handles events between
        // its checks, so the window and the heartbeat go on meanwhile.
        const auto floodDone = [&] {
            QFile log(logPath);
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("flood end");
        };
        QVERIFY(QTest::qWaitFor(floodDone, 30000));
        QTest::qWait(500); // what the line still holds
        qInfo("flood of 1 MiB: largest heartbeat gap %lld ms", largestGap);
        // 2000 ms is forty beats of 50 ms, wide enough that a slow machine's short delays do not
        // fail the test.
        QVERIFY2(largestGap < 2000, "the window stalled under the flood");
        QVERIFY(w.ComPort1.Connected());
        QVERIFY(counter.errors.shown.isEmpty()); // no count is converted while the measurement runs
    }

    void garbageOnTheLine()
    {
        // Whatever the line brings, the window keeps working and stays unconnected.
        SimulatedCounter counter({QStringLiteral("--garbage"), QStringLiteral("--seed"), QStringLiteral("7")});
        // Six steps cover 30 virtual seconds. The 50 ms of real time after each one lets bytes
        // arrive and events run, which advancing the clock does not do by itself.
        for (int tick = 0; tick < 6; ++tick) {
            counter.clock.advance(5000);
            QTest::qWait(50);
        }
        // The port stays open, as the next check shows, but without a valid answer the panel must
        // not report a connection.
        QCOMPARE(counter.panel(2), QStringLiteral("keine Verbindung"));
        QVERIFY(counter.form->ComPort1.Connected());
    }
};

QTEST_MAIN(CounterLinkTest)
#include "tst_counter_link.moc"
