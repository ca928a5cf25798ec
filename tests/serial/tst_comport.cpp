// The port component: opening, sending, handing chunks to its receivers, and a
// real pseudo-terminal through the program's own device.
#include "FakeClock.h"
#include "FakeDevice.h"
#include "Pty.h"
#include "RecordingSink.h"

#include "serial/ComPort.h"
#include "serial/PortDiagnosis.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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

    void realPseudoTerminal()
    {
        Pty pty;
        QVERIFY(!pty.name.isEmpty());
        RecordingSink errors;
        TComPort port(&makeSerialDevice, errors);
        // The pseudo-terminal's number is handed to the next one opened, by
        // another suite running beside this one: the port must not take that
        // for its device coming back.
        port.ReopenWhenBack = false;
        QList<QByteArray> chunks;
        port.attachDataReceiver(this, [&](const QByteArray &chunk) { chunks.append(chunk); });
        port.setPort(pty.path());
        port.Open();
        QVERIFY(port.Connected());
        QVERIFY2(errors.shown.isEmpty(), qPrintable(errors.shown.join('\n')));

        port.WriteStr("$I");
        port.WriteStr("$R");
        QCOMPARE(pty.receive(4), QByteArray("$I$R"));

        QVERIFY(pty.send("\n123\r"));
        QTRY_COMPARE_WITH_TIMEOUT(chunks.join(), QByteArray("\n123\r"), 5000);

        // The far side goes away: the port closes and says so once.
        pty.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!port.Connected(), 5000);
        QTest::qWait(100);
        QVERIFY2(errors.shown == QStringList{"Com port connection lost (win error code: 1167)"},
                 qPrintable(errors.shown.join(" | ")));
    }

    // A command written just before the port closes reaches the counter: the
    // quit button's "$R" is followed at once by the closing at the program's end.
    void commandWrittenJustBeforeClosingArrives()
    {
        Pty pty;
        RecordingSink errors;
        TComPort port(&makeSerialDevice, errors);
        port.setPort(pty.path());
        QByteArray lost;
        for (int i = 0; i < 300; ++i) {
            port.Open();
            port.WriteStr("$R");
            port.Close();
            const QByteArray got = pty.receive(2);
            if (got != "$R")
                lost = got.isEmpty() ? QByteArray("nothing") : got;
        }
        QCOMPARE(lost, QByteArray());
        QVERIFY(errors.shown.isEmpty());
    }

    // The device refuses a send on an open port (the far side has gone and the
    // console has not noticed yet): the send fails with the system's code.
    void refusedSendFails()
    {
        Pty pty;
        RecordingSink errors;
        TComPort port(&makeSerialDevice, errors);
        port.setPort(pty.path());
        port.Open();
        pty.hangUp();
        try {
            port.WriteStr("$I");
            QFAIL("the send did not fail");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QStringLiteral("WriteFile function failed (win error code: %1)").arg(EIO));
        }
    }

    // Answers to terminal queries while the far side reads nothing: they never
    // hold the caller up, the queue stays bounded, and a command still goes out
    // within its write bound.
    void answersToAFarSideThatDoesNotRead()
    {
        Pty pty;
        RecordingSink errors;
        TComPort port(&makeSerialDevice, errors);
        port.setPort(pty.path());
        port.Open();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 100000; ++i) // 1 MB, far more than the line holds
            port.PostStr("\x1b[24;24R\x1b[0n");
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        clock.restart();
        port.WriteStr("$I"); // cut short by its bound of 1200 ms, not reported
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(errors.shown.isEmpty());

        // Once the far side reads again, the queued answers come first, then
        // what is written next; nothing beyond the queue's 1024 bytes piles up.
        QByteArray got;
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            const QByteArray more = pty.receive(1);
            got += more;
            if (more.isEmpty() || got.size() > 200000)
                break;
        }
        port.WriteStr("$R");
        got += pty.receive(1);
        QVERIFY2(got.endsWith("$R"), got.right(40).constData());
        QVERIFY2(got.size() < 100000, qPrintable(QString::number(got.size())));
    }

    // The system's error number for every failure that has one; codes 2 and 5
    // where the console has always shown them.
    void openFailureCodes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::newRow("missing device") << "ttyGEIGER-none" << 2;
        QTest::newRow("missing path") << "/nonexistent/ttyX" << 2;
        QTest::newRow("regular file") << "@file" << int(ENOTTY);
        QTest::newRow("/dev/null") << "/dev/null" << int(ENOTTY);
        QTest::newRow("null by name") << "null" << int(ENOTTY);
        QTest::newRow("directory") << "@dir" << int(EISDIR);
        QTest::newRow("empty name") << "" << int(EISDIR);
        QTest::newRow("10 kB name") << QString(10000, u'x') << int(ENAMETOOLONG);
    }
    void openFailureCodes()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        QTemporaryDir dir;
        if (name == "@file") {
            name = dir.filePath("brenk.ini");
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (name == "@dir") {
            name = dir.path();
        }
        RecordingSink errors;
        TComPort port(&makeSerialDevice, errors);
        port.setPort(name);
        try {
            port.Open();
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QStringLiteral("Unable to open com port (win error code: %1)").arg(code));
        }
        QVERIFY(!port.Connected());
    }

    // A name with "/" is a path, a relative one relative to the working
    // directory; the name's bytes reach the system unchanged, whatever they are.
    void namesAreOpenedAsWritten_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("relative path") << QByteArray("sub/ttyX");
        QTest::newRow("dot path") << QByteArray("./sub/ttyX");
        QTest::newRow("UTF-8 letter") << QByteArray("j\xc3\xb6rg/ttyX");
        QTest::newRow("Latin-1 letter") << QByteArray("j\xf6rg/ttyX");
    }
    void namesAreOpenedAsWritten()
    {
        QFETCH(QByteArray, name);
        Pty pty;
        QTemporaryDir dir;
        const QByteArray folder = dir.path().toLocal8Bit() + '/' + name.left(name.lastIndexOf('/'));
        QVERIFY(::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST);
        const QByteArray link = dir.path().toLocal8Bit() + '/' + name;
        QVERIFY(::symlink(pty.name.constData(), link.constData()) == 0);
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        RecordingSink errors;
        TComPort port(&makeSerialDevice, errors);
        port.setPort(QString::fromLatin1(name)); // a character for each byte, as the settings file gives it
        try {
            port.Open();
        } catch (const EFailure &e) {
            QDir::setCurrent(previous);
            QFAIL(qPrintable(e.message()));
        }
        QDir::setCurrent(previous);
        port.WriteStr("$I");
        QCOMPARE(pty.receive(2), QByteArray("$I"));
    }

    // A lock file whose process still runs keeps the port that program's,
    // in Qt's form and in the UUCP form ("%10d\n", no program name) alike; a
    // lock of a process that has ended is stale and taken over.
    void lockFilesOfOtherPrograms_data()
    {
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<bool>("alive");
        QTest::newRow("UUCP, running") << QByteArray("\n") << true;
        QTest::newRow("Qt, running") << QByteArray("\nsleep\nhost\n") << true;
        QTest::newRow("UUCP, ended") << QByteArray("\n") << false;
    }
    void lockFilesOfOtherPrograms()
    {
        QFETCH(QByteArray, rest);
        QFETCH(bool, alive);
        Pty pty;
        QProcess holder;
        holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(holder.waitForStarted());
        const qint64 pid = holder.processId();
        if (!alive) {
            holder.kill();
            holder.waitForFinished();
        }
        QFile lock(QFile::decodeName(portLockFile(pty.name)));
        lock.remove();
        QVERIFY2(lock.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(lock.fileName()));
        const auto removeLock = qScopeGuard([&] { lock.remove(); });
        const QByteArray content = QByteArray::number(pid).rightJustified(10, ' ') + rest;
        lock.write(content);
        lock.close();

        RecordingSink errors;
        TComPort port(&makeSerialDevice, errors);
        port.setPort(pty.path());
        if (alive) {
            try {
                port.Open();
                QFAIL("opened under another program's lock");
            } catch (const EFailure &e) {
                QCOMPARE(e.message(), QStringLiteral("Unable to open com port (win error code: 5)"));
            }
            QVERIFY(lock.open(QIODevice::ReadOnly));
            QCOMPARE(lock.readAll(), content); // the lock is left as the program wrote it
            lock.close();
        } else {
            port.Open();
            QVERIFY(port.Connected());
        }
        holder.kill();
        holder.waitForFinished();
    }

    void missingAndHeldPorts()
    {
        RecordingSink errors;
        TComPort port(&makeSerialDevice, errors);
        port.setPort("/dev/ttyGEIGER-none");
        try {
            port.Open();
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QStringLiteral("Unable to open com port (win error code: 2)"));
        }
        QVERIFY(!port.Connected());

        Pty pty;
        TComPort holder(&makeSerialDevice, errors);
        holder.setPort(pty.path());
        holder.Open();
        port.setPort(pty.path());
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
