// Choosing another port from the list.
#include "FormFixture.h"

#include "window/StatusBar.h"
#include "window/ComComboBox.h"

#include <QPushButton>
#include <QTest>

namespace {

// Picks a port the way the operator does. setCurrentIndex alone does not emit activated, which Qt
// reserves for user action, so the helper emits it itself. A failed QVERIFY leaves only this
// helper, and the calling test runs on.
void choose(TForm1 &w, const QString &name)
{
    // The default match is exact and case-sensitive, so the name has to be spelled as the list
    // shows it.
    const int index = w.ComComboBox1->findText(name);
    QVERIFY(index >= 0);
    w.ComComboBox1->setCurrentIndex(index);
    emit w.ComComboBox1->activated(index); // as a pick with the mouse or an arrow key
}

QStringList items(const TComComboBox *box)
{
    QStringList names;
    for (int i = 0; i < box->count(); ++i)
        names.append(box->itemText(i));
    return names;
}

} // namespace

// Keeps two sets of names apart: those passed to start() fill the list, those in line.ports can be
// opened. The tests pick an entry and then check which port was opened, what was sent and when,
// and what became of the panels, the ini file and a running measurement.
class PortSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void listOrderAndSelection_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("selected");
        // Compared as text, COM10 precedes COM2 because 1 sorts before 2.
        QTest::newRow("text order") << QStringList{"COM2", "COM10", "COM1"} << QStringList{"COM1", "COM10", "COM2"} << "COM1";
        QTest::newRow("linux names") << QStringList{"ttyS2", "ttyUSB0", "ttyS10", "ttyS1"}
                                     << QStringList{"ttyS1", "ttyS10", "ttyS2", "ttyUSB0"} << "";
        // Without a COM1 in the list the selection falls on COM4; the next row shows that this
        // name is also found as com4.
        QTest::newRow("case ignored") << QStringList{"com5", "COM4", "Com3"} << QStringList{"Com3", "COM4", "com5"} << "COM4";
        QTest::newRow("design name in other case") << QStringList{"com4"} << QStringList{"com4"} << "com4";
        QTest::newRow("empty") << QStringList{} << QStringList{} << "";
    }
    void listOrderAndSelection()
    {
        QFETCH(QStringList, ports);
        FormFixture f;
        f.line.ports.clear(); // the stored COM1 cannot be opened: the list keeps its selection
        TForm1 &w = f.start(ports);
        QTEST(items(w.ComComboBox1), "listed");
        QTEST(w.ComComboBox1->Text(), "selected");
    }

    void storedNameInOtherCase()
    {
        FormFixture f;
        f.writeIni("[COM]\nPort=com3\n");
        // Both spellings can be opened, so line.opened tells which one was used.
        f.line.ports = {"com3", "COM3"};
        TForm1 &w = f.start({"COM1", "COM3"});
        QCOMPARE(w.ComComboBox1->Text(), QStringLiteral("COM3"));
        QCOMPARE(f.line.opened, QStringList{"com3"}); // opened as written
        f.line.opened.clear();
        choose(w, "COM3"); // the names differ in case: the port is opened again
        QCOMPARE(f.line.opened, QStringList{"COM3"});
        QCOMPARE(w.ComPort1.Port(), QStringLiteral("COM3"));
    }

    void choiceSwitchesStoresAndProbes()
    {
        FormFixture f;
        f.line.ports = {"COM1", "COM4"};
        TForm1 &w = f.startConnected();
        f.advance(2000);
        w.MessungStartenButton->click();
        w.MessungAbbrechenButton->click();
        f.receive("\n7\r"); // a result, so that the change must clear the ended state
        f.line.clearWrites();
        f.clock.runUntil(3000);

        choose(w, "COM4");
        QCOMPARE(f.line.opened.last(), QStringLiteral("COM4"));
        QCOMPARE(f.line.timeline(), (QStringList{"3000 $i", "3100 $R"})); // no transmit flash
        QCOMPARE(w.TXLED->State(), lsOff);
        QVERIFY(f.readIni().contains("[COM]\nPort=COM4\n"));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.panel(i), QString());

        // The handshake runs again: the ended measurement no longer holds the dispatch.
        f.receive("\nReset\r\nGZ 4\r");
        QCOMPARE(f.panel(2), QStringLiteral("Verbunden"));
        QCOMPARE(f.panel(3), QStringLiteral("GZ 4"));
    }

    // The choice at 3000 leaves a running watchdog alone: its next tick comes at 5000, not at
    // 8000. Once the handshake has stopped it, the choice at 7000 starts it anew and the tick
    // comes at 7000 + 5000 = 12000.
    void watchdogEnabledWithoutRestartingItsPeriod()
    {
        FormFixture f;
        f.line.ports = {"COM1", "COM4"};
        TForm1 &w = f.start();
        f.clock.runUntil(3000);
        choose(w, "COM4");
        f.line.clearWrites();
        f.clock.runUntil(5100);
        QCOMPARE(f.line.timeline(), (QStringList{"5000 $I", "5020 $R"})); // the period begun at startup

        // Once stopped by a handshake, a choice starts a full period.
        f.receive("\nReset\r\nGZ\r");
        f.clock.runUntil(7000);
        choose(w, "COM1");
        f.line.clearWrites();
        f.clock.runUntil(12100);
        QCOMPARE(f.line.timeline(), (QStringList{"12000 $I", "12020 $R"}));
    }

    void choiceOfAHeldPort()
    {
        FormFixture f;
        f.line.ports = {"COM1", "COM4"};
        f.line.held = {"COM4"};
        TForm1 &w = f.startConnected();
        // Written after the start, so that anything stored by the failed choice would show in the
        // byte-for-byte comparison below.
        f.writeIni("[COM]\nPort=COM1\n");
        choose(w, "COM4");
        QCOMPARE(f.errors.shown, QStringList{"Unable to open com port (win error code: 5)"});
        QVERIFY(!w.ComPort1.Connected());
        QCOMPARE(w.ComLed1->State(), lsOff);
        QVERIFY(w.TXLED->isHidden()); // hidden by the closing, not shown again by a failed opening
        QCOMPARE(f.readIni(), QByteArray("[COM]\nPort=COM1\n"));
        // The panels are cleared only when the opening succeeds, so the old text stays although no
        // port is open.
        QCOMPARE(f.panel(2), QStringLiteral("Verbunden"));
        QVERIFY(f.line.writes.isEmpty());
    }

    void choiceAfterAFailedStartup()
    {
        FormFixture f;
        f.line.ports = {"COM4"};
        TForm1 &w = f.start();
        QCOMPARE(f.errors.shown.size(), 1);
        choose(w, "COM4");
        QVERIFY(w.ComPort1.Connected());
        // The writes were not cleared before, so this also shows that the failed startup sent no
        // probe.
        QCOMPARE(f.line.written(), QByteArray("$i$R"));
        QVERIFY(!w.TXLED->isHidden());
    }

    void choiceDuringAMeasurement()
    {
        FormFixture f;
        f.line.ports = {"COM1", "COM4"};
        TForm1 &w = f.startConnected();
        w.MessungStartenButton->click();
        f.advance(10500);
        choose(w, "COM4");
        QCOMPARE(f.panel(0), QString());
        f.receive("\nReset\r\nGZ 4\r"); // not looked for while a measurement runs
        QCOMPARE(f.panel(2), QString());
        QVERIFY(w.MessungAbbrechenButton->isEnabled());
        // The run began at 100 with 120 s to go. The choice itself took 100 ms, so this ends at
        // 11200, just after the tick at 11100: 11 ticks, 120 - 11 = 109.
        f.advance(500);
        QCOMPARE(f.panel(0), QStringLiteral("Messung: 109")); // the countdown goes on
    }

    // The unfinished line outlives the change of port: Res from COM1 and et from COM4 make Reset,
    // and the line after it becomes the identification.
    void halfLineJoinsTheNextPort()
    {
        FormFixture f;
        f.line.ports = {"COM1", "COM4"};
        TForm1 &w = f.start();
        f.receive("\nRes");
        choose(w, "COM4");
        f.receive("et\r\nGZ 4\r");
        QCOMPARE(f.panel(3), QStringLiteral("GZ 4"));
    }
};

QTEST_MAIN(PortSelectionTest)
#include "tst_portselection.moc"
