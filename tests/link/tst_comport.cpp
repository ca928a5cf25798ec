// The port component: opening, sending, handing chunks to its receivers, and a
// real pseudo-terminal through the program's own device.
#include "FormFixture.h"

#include "link/ComPort.h"

#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pseudo-terminal pair: the console opens the slave by its path, the test
// plays the counter on the master.
struct Pty {
    // -1 marks an end that is not open. If openpty fails, both stay -1 and path stays empty, which
    // a test can check before it goes on.
    int master = -1, slave = -1;
    QString path;
    Pty()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = QString::fromLocal8Bit(name);
            // Raw mode switches off echo, line buffering and the CR/LF translations. Without it
            // the "\r" ending a count could reach the port as "\n", and bytes sent to the port
            // could come back on the master.
            termios raw{};
            tcgetattr(master, &raw);
            cfmakeraw(&raw);
            tcsetattr(master, TCSANOW, &raw);
            // With O_NONBLOCK a read on an idle master returns at once, so receive() can keep to
            // its deadline.
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty() { hangUp(); }
    // Each descriptor is set to -1 as it is closed, so a test may hang up early and the
    // destructor's second call does nothing.
    void hangUp()
    {
        if (slave >= 0)
            ::close(std::exchange(slave, -1));
        if (master >= 0)
            ::close(std::exchange(master, -1));
    }
    void send(const QByteArray &bytes) const { QCOMPARE(::write(master, bytes.data(), bytes.size()), bytes.size()); }
    // Polls for up to 5 s. The qWait between reads runs the event loop, so a device that writes
    // from it can make progress. On a timeout the bytes so far are returned, and the caller's
    // comparison shows what is missing.
    QByteArray receive(int atLeast) const
    {
        QByteArray got;
        QDeadlineTimer deadline(5000);
        while (got.size() < atLeast && !deadline.hasExpired()) {
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else
                QTest::qWait(5);
        }
        return got;
    }
};

} // namespace

// The tests over FakeLine compare right after each call, so they also require that bytes and
// errors are handed on before the call returns. With the real pseudo-terminal, data and hang-up
// arrive through the event loop and have to be waited for.
class ComPortTest : public QObject {
    Q_OBJECT

private slots:
    void sameNameChangesNothing()
    {
        FakeClock clock;
        FakeLine line(clock);
        RecordingSink errors;
        TComPort port(fakeDeviceFactory(line), errors);
        port.setPort("COM1");
        port.Open();
        port.setPort("COM1");
        QCOMPARE(line.opened, QStringList{"COM1"});
        // A new name given while the port is open moves the connection: COM2 is opened with no
        // second call to Open().
        line.ports.insert("COM2");
        port.setPort("COM2");
        QCOMPARE(line.opened, (QStringList{"COM1", "COM2"}));
        QVERIFY(port.Connected());
    }

    void sendingOnAClosedPort()
    {
        FakeClock clock;
        FakeLine line(clock);
        RecordingSink errors;
        TComPort port(fakeDeviceFactory(line), errors);
        try {
            port.WriteStr("$I");
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QStringLiteral("WriteFile function failed (win error code: 6)"));
        }
        QVERIFY(line.writes.isEmpty());
    }

    void failingReceiverKeepsTheChunkForTheOthers()
    {
        FakeClock clock;
        FakeLine line(clock);
        RecordingSink errors;
        TComPort port(fakeDeviceFactory(line), errors);
        QList<QByteArray> second;
        // -1 would show that the second receiver never ran. It sees 0 errors during "abc" and 1
        // during "def"; the error for "def" brings the total to 2 afterwards.
        int errorsDuringDelivery = -1;
        port.attachDataReceiver(this, [](const QByteArray &) { throw EFailure("first failed"); });
        port.attachDataReceiver(&second, [&](const QByteArray &chunk) {
            second.append(chunk);
            errorsDuringDelivery = int(errors.shown.size());
        });
        port.setPort("COM1");
        port.Open();
        line.receive("abc");
        line.receive("def");
        QCOMPARE(second, (QList<QByteArray>{"abc", "def"}));
        QCOMPARE(errorsDuringDelivery, 1);   // the first chunk's box came after its delivery
        QCOMPARE(errors.shown.size(), 2);
    }

    void deviceLostClosesThePortOnce()
    {
        FormFixture f;
        TForm1 &w = f.start();
        f.line.hangUp();
        // The repeated hang-up finds the port already closed and must not add a second message.
        f.line.hangUp();
        QVERIFY(!w.ComPort1.Connected());
        QCOMPARE(w.ComLed1->State(), lsOff);
        QCOMPARE(f.errors.shown, QStringList{"Com port connection lost (win error code: 1167)"});
    }

    void realPseudoTerminal()
    {
        Pty pty;
        QVERIFY(!pty.path.isEmpty());
        RecordingSink errors;
        TComPort port(&makeQtSerialDevice, errors);
        QList<QByteArray> chunks;
        port.attachDataReceiver(this, [&](const QByteArray &chunk) { chunks.append(chunk); });
        port.setPort(pty.path);
        port.Open();
        QVERIFY(port.Connected());
        QVERIFY2(errors.shown.isEmpty(), qPrintable(errors.shown.join('\n')));

        port.WriteStr("$I");
        port.WriteStr("$R");
        QCOMPARE(pty.receive(4), QByteArray("$I$R"));

        pty.send("\n123\r");
        // The bytes may arrive split over several chunks, so only their concatenation is compared.
        QTRY_COMPARE_WITH_TIMEOUT(chunks.join(), QByteArray("\n123\r"), 5000);

        // The far side goes away: the port closes and says so once.
        pty.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 5000);
        // Leaves time for a wrongly repeated message to turn up before the list is compared.
        QTest::qWait(100);
        QCOMPARE(errors.shown, QStringList{"Com port connection lost (win error code: 1167)"});
    }

    void missingAndHeldPorts()
    {
        RecordingSink errors;
        TComPort port(&makeQtSerialDevice, errors);
        // A name that does not exist gives code 2, file not found; a port already held by another
        // TComPort gives code 5, access denied.
        port.setPort("/dev/ttyGEIGER-none");
        try {
            port.Open();
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QStringLiteral("Unable to open com port (win error code: 2)"));
        }
        QVERIFY(!port.Connected());

        Pty pty;
        TComPort holder(&makeQtSerialDevice, errors);
        holder.setPort(pty.path);
        holder.Open();
        // The same object is used again after its failed Open(), so a failure must leave it able
        // to take a new name.
        port.setPort(pty.path);
        try {
            port.Open();
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QStringLiteral("Unable to open com port (win error code: 5)"));
        }
    }
};

QTEST_MAIN(ComPortTest)
#include "tst_comport.moc"
