// The running count in the status bar and, after the end, the result and its rate.
#include "FormFixture.h"

#include "window/SpinEdit.h"
#include "window/StatusBar.h"
#include "statistics/Rate.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// Starts a measurement and moves the fake clock over its whole length, so a count line received
// next is taken as the result. The product is formed in 64 bits.
TForm1 &ended(FormFixture &f, int minutes)
{
    TForm1 &w = f.startMeasuring(minutes);
    f.advance(qint64(minutes) * 60000);
    return w;
}

} // namespace

// Each test feeds raw bytes to a fresh form, a count line standing between "\n" and "\r", and
// compares the status panel, the result label and the rate label.
class CountDisplayTest : public QObject {
    Q_OBJECT

private slots:
    void resultAndRate_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("ipm");
        // 5 counts in 2 minutes are 2.5, halfway between 2 and 3, and the even neighbour wins.
        // Rounding halves up would give 3 here, but would pass the 3.5 row below.
        QTest::newRow("2.5 to even 2") << QByteArray("5") << 2 << "2 ipm";
        QTest::newRow("3.5 to even 4") << QByteArray("7") << 2 << "4 ipm";
        QTest::newRow("0.5 to even 0") << QByteArray("1") << 2 << "0 ipm";
        QTest::newRow("1.5 to even 2") << QByteArray("3") << 2 << "2 ipm";
        QTest::newRow("4.5 to even 4") << QByteArray("45") << 10 << "4 ipm";
        QTest::newRow("5.5 to even 6") << QByteArray("55") << 10 << "6 ipm";
        QTest::newRow("333.33") << QByteArray("1000") << 3 << "333 ipm";
        QTest::newRow("333.67") << QByteArray("1001") << 3 << "334 ipm";
        QTest::newRow("leading zeros") << QByteArray("00123") << 5 << "25 ipm";
        QTest::newRow("nothing") << QByteArray("0") << 300 << "0 ipm";
        QTest::newRow("largest count") << QByteArray("2147483647") << 1 << "2147483647 ipm";
        // 2147483647 / 2 is 1073741823.5; the even neighbour is 1073741824.
        QTest::newRow("largest count, tie") << QByteArray("2147483647") << 2 << "1073741824 ipm";
        QTest::newRow("hex form") << QByteArray("0x10") << 4 << "4 ipm";
        // As a 32-bit two's complement number 0xFFFFFFFB is -5, and the tie at -2.5 goes to -2.
        QTest::newRow("negative pattern") << QByteArray("0xFFFFFFFB") << 2 << "-2 ipm"; // -5 / 2
    }
    void resultAndRate()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, minutes);
        FormFixture f;
        TForm1 &w = ended(f, minutes);
        f.receive("\n" + line + "\r");
        // Panel and label repeat the line as received, so "00123" keeps its zeros and "0x10" its
        // prefix; only the rate needs the number.
        QCOMPARE(f.panel(1), QStringLiteral("C: ") + QString::fromLatin1(line));
        QCOMPARE(w.MesswertLabel->text(), QString::fromLatin1(line) + QStringLiteral(" Impulse"));
        QTEST(w.IPMLabel->text(), "ipm");
        QVERIFY(f.errors.shown.isEmpty());
    }

    void rateAgainstExactRounding()
    {
        // Ties to even over the whole range, negative counts included.
        const auto exact = [](qint64 c, int m) {
            const long double q = static_cast<long double>(c) / m;
            return static_cast<qint64>(std::nearbyintl(q)); // the default rounding mode: ties to even
        };
        for (int m = 1; m <= 300; ++m)
            for (qint64 c : {0LL, 1LL, -1LL, 5LL, -5LL, -7LL, 149LL, 150LL, 151LL, 2147483647LL, -2147483648LL,
                             1073741823LL, -1073741825LL, 123456789LL})
                for (qint64 d = -3; d <= 3; ++d) {
                    // Steps of half the measuring time land on ties when m is even: c = 0, d = 1,
                    // m = 300 gives 150 counts, a rate of 0.5. The clamp keeps the count within
                    // qint32, which the cast below relies on.
                    const qint64 count = std::clamp<qint64>(c + d * m / 2, -2147483648LL, 2147483647LL);
                    QCOMPARE(pulsesPerMinute(qint32(count), m), exact(count, m));
                }
        // -2.5 goes to -2 and -3.5 to -4, written out so that they do not depend on the lambda
        // above.
        QCOMPARE(pulsesPerMinute(-5, 2), -2);
        QCOMPARE(pulsesPerMinute(-7, 2), -4);
    }

    void countWhileRunning()
    {
        FormFixture f;
        TForm1 &w = f.startMeasuring(5);
        // "12abc" replaces "123" in the panel. It raises no error here, though the same line does
        // after the end, because the count is not converted during the measurement.
        f.receive("\n123\r\n12abc\r");
        QCOMPARE(f.panel(1), QStringLiteral("C: 12abc"));
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("---"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("---"));
        QVERIFY(f.errors.shown.isEmpty());
    }

    void notACount_data()
    {
        // None of these lines begins with a digit, which sets them apart from "12abc", a line that
        // is shown as a count.
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("blank in front") << QByteArray(" 12");
        QTest::newRow("sign in front") << QByteArray("-12");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("word") << QByteArray("Reset");
    }
    void notACount()
    {
        QFETCH(QByteArray, line);
        FormFixture f;
        TForm1 &w = ended(f, 1);
        f.receive("\n" + line + "\r");
        // Such a line is passed over without a message, even after the end, when a count would be
        // converted.
        QCOMPARE(f.panel(1), QStringLiteral("C: ---"));
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("---"));
        QVERIFY(f.errors.shown.isEmpty());
    }

    void invalidCountAfterTheEnd()
    {
        FormFixture f;
        TForm1 &w = ended(f, 1);
        f.receive("\n5\r");
        // 2147483648 is one more than a signed 32-bit number holds, so it fails just as the
        // letters do.
        f.receive("\n12abc\r\n2147483648\r\n8\r"); // the failures do not stop the chunk
        QCOMPARE(f.errors.shown, (QStringList{QString::fromUtf8("'12abc' ist kein gültiger Integerwert."),
                                              QString::fromUtf8("'2147483648' ist kein gültiger Integerwert.")}));
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("8 Impulse"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("8 ipm"));

        // The result label takes the text even though it cannot be converted; only the rate is
        // left alone.
        f.receive("\n9x\r");
        QCOMPARE(f.panel(1), QStringLiteral("C: 9x"));
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("9x Impulse"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("8 ipm")); // keeps its earlier text
    }

    void rateUsesTheSpinBoxAtThatMoment()
    {
        FormFixture f;
        TForm1 &w = f.startMeasuring(5);
        // The running measurement still ends after its 5 minutes, but the rate divides by the new
        // value: 1000 / 10 is 100, not 200.
        w.MesszeitEdit->setValue(10);
        f.advance(5 * 60000);
        f.receive("\n1000\r");
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("100 ipm"));
    }

    void abortUsesTheFullMeasuringTime()
    {
        FormFixture f;
        TForm1 &w = f.startMeasuring(10);
        // Stopped after 2 of 10 minutes, the rate still divides by 10: 300 / 10 is 30, not 150.
        f.advance(2 * 60000);
        w.MessungAbbrechenButton->click();
        f.receive("\n300\r");
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("300 Impulse"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("30 ipm"));
    }

    void lastCountLineWins()
    {
        FormFixture f;
        TForm1 &w = ended(f, 1);
        f.receive("\n10\r");
        // Later lines replace the result, whether they come in a chunk of their own or share one.
        f.receive("\n20\r\n30\r");
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("30 Impulse"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("30 ipm"));
    }

    void highBytesShowAsLatin1()
    {
        FormFixture f;
        TForm1 &w = f.startMeasuring(1);
        // The byte 0xB5 is µ in Latin-1 but no valid UTF-8 by itself, so decoding the line as
        // UTF-8 would fail this test.
        f.receive("\n1\xb5\r");
        QCOMPARE(f.panel(1), QString::fromUtf8("C: 1µ"));
        Q_UNUSED(w);
    }
};

QTEST_MAIN(CountDisplayTest)
#include "tst_countdisplay.moc"
