// The counting uncertainty beside the counts the window shows: tooltips on the
// result and rate labels and on status panel 1. The texts themselves stay.
#include "FormFixture.h"

#include "window/SpinEdit.h"
#include "window/StatusBar.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

class UncertaintyTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // 1000 pulses in 5 minutes: the count and the rate with their σ and 95 %
    // interval, in the window's German number form whatever the locale.
    void endedRun_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("C") << QLocale::c();
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    }
    void endedRun()
    {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        FormFixture f;
        TForm1 &w = f.startMeasuring(5);
        f.advance(5000);
        f.receive("\n123\r");
        QCOMPARE(f.panel(1), QStringLiteral("C: 123"));
        QCOMPARE(w.StatusBar->panelToolTip(1), QString::fromUtf8("123 ± 11 Impulse (± 9,0 %)"));
        // Shown where the pointer rests on panel 1, and only there.
        const auto hover = [&](int x) {
            QHelpEvent help(QEvent::ToolTip, QPoint(x, 8), w.StatusBar->mapToGlobal(QPoint(x, 8)));
            QApplication::sendEvent(w.StatusBar, &help);
            return help.isAccepted();
        };
        QVERIFY(hover(120));
        QCOMPARE(QToolTip::text(), w.StatusBar->panelToolTip(1));
        QVERIFY(!hover(40));

        f.advance(295000);
        QCOMPARE(f.panel(1), QStringLiteral("C: ---"));
        QCOMPARE(w.StatusBar->panelToolTip(1), QString()); // went with its text
        f.receive("\n1000\r");
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("1000 Impulse"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("200 ipm"));
        QCOMPARE(w.MesswertLabel->toolTip(), QString::fromUtf8("1000 ± 32 Impulse (± 3,2 %)\n95 %: 939 … 1064"));
        QCOMPARE(w.IPMLabel->toolTip(), QString::fromUtf8("200,0 ± 6,3 ipm\n95 %: 187,8 … 212,8 ipm\n"
                                                          "über die gemessene Zeit von 5:00 min"));
        QCOMPARE(w.StatusBar->panelToolTip(1), QString());

        // The next start puts "---" back, without a tooltip.
        w.MessungStartenButton->click();
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("---"));
        QCOMPARE(w.MesswertLabel->toolTip(), QString());
        QCOMPARE(w.IPMLabel->toolTip(), QString());
    }

    // 300 pulses, 10 minutes aborted after 2: the label keeps its rate over the
    // full measuring time; the tooltip gives the rate over the time that passed
    // and says which is which.
    void abortedRun()
    {
        FormFixture f;
        TForm1 &w = f.startMeasuring(10);
        f.advance(2 * 60000);
        w.MessungAbbrechenButton->click();
        f.receive("\n300\r");
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("300 Impulse"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("30 ipm"));
        QCOMPARE(w.MesswertLabel->toolTip(), QString::fromUtf8("300 ± 17 Impulse (± 5,8 %)\n95 %: 267 … 336"));
        QCOMPARE(w.IPMLabel->toolTip(),
                 QString::fromUtf8("150,0 ± 8,7 ipm\n95 %: 133,5 … 168,0 ipm\nüber die gemessene Zeit von 2:00 min\n"
                                   "angezeigt: 30 ipm über die eingestellte Messzeit von 10 min"));
    }

    // Few pulses, none, a negative count and a line that is no number.
    void otherCounts_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("resultTip");
        QTest::addColumn<QString>("rateTip");
        QTest::newRow("10") << QByteArray("10") << QString::fromUtf8("10 ± 3,2 Impulse (± 32 %)\n95 %: 4,8 … 18,4")
                            << QString::fromUtf8("5,0 ± 1,6 ipm\n95 %: 2,4 … 9,2 ipm\n"
                                                 "über die gemessene Zeit von 2:00 min");
        QTest::newRow("0") << QByteArray("0") << QString::fromUtf8("0 ± 0,0 Impulse\n95 %: 0,0 … 3,7")
                           << QString::fromUtf8("0,0 ± 0,0 ipm\n95 %: 0,0 … 1,8 ipm\n"
                                                "über die gemessene Zeit von 2:00 min");
        QTest::newRow("negative") << QByteArray("0xFFFFFFFB")
                                  << QString::fromUtf8("Negativer Zählwert (-5): ohne Unsicherheit")
                                  << QString::fromUtf8("Negativer Zählwert (-5): ohne Unsicherheit");
    }
    void otherCounts()
    {
        QFETCH(QByteArray, line);
        FormFixture f;
        TForm1 &w = f.startMeasuring(2);
        f.advance(2 * 60000);
        f.receive("\n" + line + "\r");
        QTEST(w.MesswertLabel->toolTip(), "resultTip");
        QTEST(w.IPMLabel->toolTip(), "rateTip");
    }

    // A result that is no number: its label says nothing more, and the rate
    // label keeps its text and the tooltip that goes with it.
    void resultThatIsNoNumber()
    {
        FormFixture f;
        TForm1 &w = f.startMeasuring(2);
        f.advance(2 * 60000);
        f.receive("\n10\r");
        const QString rateTip = w.IPMLabel->toolTip();
        f.receive("\n12abc\r");
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("12abc Impulse"));
        QCOMPARE(w.MesswertLabel->toolTip(), QString());
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("5 ipm"));
        QCOMPARE(w.IPMLabel->toolTip(), rateTip);
        QVERIFY(!rateTip.isEmpty());
    }
};

QTEST_MAIN(UncertaintyTest)
#include "tst_uncertainty.moc"
