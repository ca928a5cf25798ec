// The port after its device went away: one box that says what happened, a
// running measurement that keeps its schedule, and the port opened again by
// itself when the device comes back, with the handshake run anew.
#include "Files.h"
#include "FormFixture.h"
#include "Pty.h"

#include "window/SpinEdit.h"
#include "window/StatusBar.h"
#include "window/ComComboBox.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

// Boxes as the operator meets them: the first one stays open for a while
// (timers and reception go on under it), what is raised meanwhile waits.
class OperatorAway : public ErrorSink {
public:
    explicit OperatorAway(std::function<void()> whileOpen) : whileOpen_(std::move(whileOpen)) {}
    QStringList shown;
    QStringList details;

protected:
    void show(const QString &text) override { showDetailed(text, {}); }
    void showDetailed(const QString &text, const QString &more) override
    {
        shown.append(text);
        details.append(more);
        if (whileOpen_)
            std::exchange(whileOpen_, nullptr)();
    }

private:
    std::function<void()> whileOpen_;
};

QStringList commands(const FakeLine &line, qint64 from)
{
    QStringList found;
    for (const auto &w : line.writes)
        if (w.at >= from)
            found.append(QStringLiteral("%1 %2").arg(w.at).arg(QString::fromLatin1(w.bytes)));
    return found;
}

} // namespace

class ReconnectionTest : public QObject {
    Q_OBJECT

private slots:
    // A device that goes away twice before the window hears of it: the port
    // closes once, with one box.
    void deviceLostClosesThePortOnce()
    {
        FormFixture f;
        TForm1 &w = f.start();
        f.line.hangUp();
        f.line.hangUp();
        QVERIFY(!w.ComPort1.Connected());
        QCOMPARE(w.ComLed1->State(), lsOff);
        QCOMPARE(f.errors.shown, QStringList{"Com port connection lost (win error code: 1167)"});
    }

    void deviceBackRunsTheHandshakeAgain()
    {
        FormFixture f;
        TForm1 &w = f.startConnected();
        f.advance(1000);
        f.line.hangUp();
        QVERIFY(!w.ComPort1.Connected());
        QVERIFY(w.ComPort1.Reconnecting());
        QCOMPARE(f.errors.shown, QStringList{"Com port connection lost (win error code: 1167)"});
        QVERIFY(!f.errors.details.first().isEmpty()); // the plain-words reason comes with the box

        // Nothing is sent to a port that is gone; the watchdog stays quiet.
        f.advance(20000);
        QVERIFY(f.line.writes.isEmpty());

        f.line.replug();
        QVERIFY(w.ComPort1.Connected());
        QVERIFY(!w.ComPort1.Reconnecting());
        QCOMPARE(w.ComLed1->State(), lsOn);
        QVERIFY(!w.TXLED->isHidden());
        QCOMPARE(f.line.timeline(), (QStringList{"21100 $i", "21200 $R"})); // the startup probe took 100 ms
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.panel(i), QString());
        f.receive("\nReset\r\nGZ 2.0\r");
        QCOMPARE(f.panel(2), QStringLiteral("Verbunden"));
        QCOMPARE(f.panel(3), QStringLiteral("GZ 2.0"));
        QVERIFY(w.MessungStartenButton->isEnabled());
        QCOMPARE(f.line.opened, (QStringList{"COM1", "COM1"}));
        QCOMPARE(f.errors.shown.size(), 1);
    }

    // A 30-second loss during a measurement with the loss's box left open:
    // one box for the loss and one for the failing polls, not one every 5 s;
    // the polls resume on their grid and the measurement ends on time.
    void measurementAcrossALoss()
    {
        FormFixture f;
        OperatorAway boxes([&] { f.advance(30000); }); // the operator comes back after 30 s
        f.sink = &boxes;
        TForm1 &w = f.startConnected();
        w.MesszeitEdit->setValue(1);
        const qint64 start = f.clock.nowMs();
        w.MessungStartenButton->click();
        f.clock.at(start + 3000, [&] { f.line.hangUp(); });  // unplugged 3 s after the start
        f.clock.at(start + 23000, [&] { f.line.replug(); }); // back 20 s later, the box still open
        f.advance(61000);

        QCOMPARE(boxes.shown, (QStringList{"Com port connection lost (win error code: 1167)",
                                           "WriteFile function failed (win error code: 6)"}));
        // The probe went out on the return, as after a port choice (and with it
        // the watchdog, whose probes a running measurement does not answer).
        const QStringList sent = commands(f.line, start + 1);
        QVERIFY(sent.contains(QStringLiteral("%1 $i").arg(start + 23000)));
        QVERIFY(sent.contains(QStringLiteral("%1 $R").arg(start + 23100)));
        // Polls on the 5-second grid from the start: those while the port was
        // gone failed, the others went out; the end came on time.
        for (qint64 at = start + 5000; at < start + 60000; at += 5000)
            QCOMPARE(sent.contains(QStringLiteral("%1 $I").arg(at)), at > start + 23000);
        QCOMPARE(sent.filter("$S"), QStringList{QStringLiteral("%1 $S").arg(start + 60000)});
        QVERIFY(w.MessungStartenButton->isEnabled());
        f.receive("\n250\r");
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("250 Impulse"));
        f.release(); // while its sink is still there
    }

    // The operator's own choices end the wait: another port, or the port
    // closed by a failed choice.
    void aChoiceEndsTheWait()
    {
        FormFixture f;
        f.line.ports = {"COM1", "COM4"};
        TForm1 &w = f.startConnected();
        f.line.hangUp();
        QVERIFY(w.ComPort1.Reconnecting());
        const int index = w.ComComboBox1->findText("COM4");
        w.ComComboBox1->setCurrentIndex(index);
        emit w.ComComboBox1->activated(index);
        QVERIFY(!w.ComPort1.Reconnecting());
        QCOMPARE(w.ComPort1.Port(), QStringLiteral("COM4"));
        QVERIFY(w.ComPort1.Connected());
        f.line.clearWrites();
        f.line.replug(); // COM1 back: nothing happens to the port on COM4
        QCOMPARE(w.ComPort1.Port(), QStringLiteral("COM4"));
        QVERIFY(f.line.writes.isEmpty());
    }

    // The real device on a pseudo-terminal behind a link, as the simulator and
    // /dev/serial/by-id give them: the far side goes away with its link, a new
    // one appears at the same path, and the console opens it and probes.
    void realLinkComesBack()
    {
        QTemporaryDir dir;
        const QByteArray link = QFile::encodeName(dir.filePath("ttyGEIGER"));
        auto pty = std::make_unique<Pty>();
        QVERIFY(pty->isOpen());
        QVERIFY(::symlink(pty->name.constData(), link.constData()) == 0);

        FakeClock clock;
        RecordingSink errors;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        writeFile(dir.filePath("brenk.ini"), "[COM]\nPort=" + link + "\n");
        const TForm1Platform platform{clock, errors, &makeSerialDevice, [] { return QStringList(); }, [] {}};
        auto form = std::make_unique<TForm1>(platform);
        QVERIFY(form->ComPort1.Connected());

        // Unplugged: the far side closes and the link goes with it.
        pty.reset();
        ::unlink(link.constData());
        QTRY_VERIFY_WITH_TIMEOUT(form->ComPort1.Reconnecting(), 5000);
        QCOMPARE(errors.shown, QStringList{"Com port connection lost (win error code: 1167)"});

        // Plugged in again: a new pseudo-terminal at the same path.
        pty = std::make_unique<Pty>();
        QVERIFY(::symlink(pty->name.constData(), link.constData()) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(form->ComPort1.Connected(), 5000);
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += pty->read()) == "$i$R", 5000);
        QCOMPARE(errors.shown.size(), 1);
        form.reset();
        QDir::setCurrent(previous);
    }
};

QTEST_MAIN(ReconnectionTest)
#include "tst_reconnection.moc"
