// Figures as every output shows them: σ to two significant digits, the value
// to the same place; a fitted figure with its interval where that says more.
#include "experiment/Experiment.h"
#include "experiment/Figures.h"

#include <QTest>

#include <cmath>
#include <limits>

class FiguresTest : public QObject {
    Q_OBJECT

private slots:
    void plusMinus_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("sigma");
        QTest::addColumn<QString>("shown");
        QTest::newRow("decimals") << 0.05123 << 0.00312 << QString::fromUtf8("0.0512 ± 0.0031");
        QTest::newRow("whole") << 1234.4 << 35.0 << QString::fromUtf8("1234 ± 35");
        QTest::newRow("tens") << 200012.0 << 200.0 << QString::fromUtf8("200010 ± 200");
        QTest::newRow("hundreds") << 123456.0 << 1234.0 << QString::fromUtf8("123500 ± 1200");
        QTest::newRow("9.96 rounds to 10") << 51.234 << 9.96 << QString::fromUtf8("51 ± 10");
        QTest::newRow("0.0996 rounds to 0.10") << 1.23456 << 0.0996 << QString::fromUtf8("1.23 ± 0.10");
        // Without a σ above 0 (a fixed figure, a count of 0) the value keeps its digits.
        QTest::newRow("sigma 0") << 12.3456 << 0.0 << QString::fromUtf8("12.3456 ± 0");
        QTest::newRow("count 0") << 0.0 << 0.0 << QString::fromUtf8("0 ± 0");
        QTest::newRow("no sigma") << 2.5 << std::numeric_limits<double>::quiet_NaN() << QString::fromUtf8("2.5 ± nan");
    }
    void plusMinus()
    {
        QFETCH(double, value);
        QFETCH(double, sigma);
        QFETCH(QString, shown);
        QCOMPARE(::plusMinus(value, sigma), shown);
    }

    // A fitted figure in the table: ±σ, or its interval's ends where they
    // differ from ±σ; one on its bound 0 has no σ, only the interval from 0,
    // shown to its upper end's two digits.
    void figureText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("sigma");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<QString>("shown");
        const double none = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("symmetric") << 30.7 << 1.6 << 29.1 << 32.3 << QString::fromUtf8("30.7 ± 1.6 ipm");
        QTest::newRow("lopsided") << 37.0 << 13.0 << 21.0 << 48.0 << QString::fromUtf8("37 (+11 −16) ipm");
        QTest::newRow("on the bound, a narrow interval") << 0.0 << none << 0.0 << 0.35
                                                         << QString::fromUtf8("0.00 (+0.35 −0) ipm");
        QTest::newRow("on the bound, a wide interval") << 0.0 << none << 0.0 << 463.5
                                                       << QString::fromUtf8("0 (+460 −0) ipm");
        QTest::newRow("on the bound, no interval sought") << 0.0 << none << none << none
                                                          << QString::fromUtf8("0 ipm (on its bound)");
    }
    void figureText()
    {
        QFETCH(double, value);
        QFETCH(double, sigma);
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(QString, shown);
        FitFigure f{QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("B_sigma"), QStringLiteral("ipm"), value,
                    sigma};
        f.interval = {low, high, low == 0, false};
        QCOMPARE(::figureText(f), shown);
    }

    void widthAligns()
    {
        QCOMPARE(::plusMinus(22.9, 1.5, 9), QString::fromUtf8("     22.9 ± 1.5"));
        QCOMPARE(::plusMinus(0, 0, 4), QString::fromUtf8("   0 ± 0"));
    }
};

QTEST_GUILESS_MAIN(FiguresTest)
#include "tst_figures.moc"
