// The class's results: the weighted mean, the consistency χ² with its p, the
// Birge ratio and the pulls against the others' mean, worked by hand; rows
// without a figure left out of them; the σ of an asymmetric interval.
#include "experiment/ClassResults.h"

#include <QTest>

#include <cmath>

namespace {

// A decay's report whose half-life is value ± sigma, its interval given or
// ±σ about it.
FitReport decay(qint64 run, double value, double sigma, std::optional<std::pair<double, double>> interval = {})
{
    FitReport r;
    r.model = QStringLiteral("decay");
    r.subject = QStringLiteral("run %1").arg(run);
    r.runs = {run};
    r.chi2 = 70;
    r.ndf = 77;
    r.pValue = 0.7;
    FitFigure f{QStringLiteral("half-life"), QStringLiteral("half_life_min"), QStringLiteral("half_life_sigma_min"),
                QStringLiteral("min"), value, sigma};
    f.interval.low = interval ? interval->first : value - sigma;
    f.interval.high = interval ? interval->second : value + sigma;
    r.derived = {f};
    return r;
}

ExperimentRun run(qint64 number, const QString &label)
{
    ExperimentRun r;
    r.run = number;
    r.label = label;
    r.start = QDateTime::fromString(QStringLiteral("2027-01-14T09:05:00+01:00"), Qt::ISODate);
    r.counter = QStringLiteral("GZ-1 #10%1").arg(number);
    return r;
}

} // namespace

class ClassResultsTest : public QObject {
    Q_OBJECT

private slots:
    // x̄ = Σx/σ² / Σ1/σ², σ = (Σ1/σ²)^−½, χ² on n − 1, R_B = √(χ²/(n − 1)),
    // pull = (x − x̄₋ᵢ)/√(σ² + σ₋ᵢ²).
    void byHand_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<double>>("sigmas");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("meanSigma");
        QTest::addColumn<double>("chi2");
        QTest::addColumn<double>("p");
        QTest::addColumn<QList<double>>("pulls");
        QTest::addColumn<QList<bool>>("marked");
        // Two: the pull is their difference over the root of their σ²s.
        QTest::newRow("two") << QList<double>{10, 12} << QList<double>{1, 1} << 11.0 << std::sqrt(0.5) << 2.0
                             << 0.157299207050285 << QList<double>{-std::sqrt(2.0), std::sqrt(2.0)}
                             << QList<bool>{false, false};
        // Weights 1/σ²: 4 and 1; mean (40 + 14)/5.
        QTest::newRow("weights") << QList<double>{10, 14} << QList<double>{0.5, 1} << 10.8 << std::sqrt(0.2)
                                 << (0.8 * 0.8 * 4 + 3.2 * 3.2) << 0.000346619351134667 << QList<double>{-4 / std::sqrt(1.25), 4 / std::sqrt(1.25)}
                                 << QList<bool>{true, true};
        QTest::newRow("agree") << QList<double>{2.55, 2.55, 2.55} << QList<double>{0.05, 0.06, 0.04} << 2.55
                               << 1 / std::sqrt(400 + 1 / 0.0036 + 625) << 0.0 << 1.0 << QList<double>{0, 0, 0}
                               << QList<bool>{false, false, false};
        // The third far off: it is marked, and the others, whose reference
        // (the third and one more) disagrees within itself, are not.
        QTest::newRow("one far off") << QList<double>{10, 10.2, 20} << QList<double>{1, 1, 1} << (40.2 / 3)
                                     << 1 / std::sqrt(3.0) << qQNaN() << qQNaN() << QList<double>{}
                                     << QList<bool>{false, false, true};
    }

    void byHand()
    {
        QFETCH(QList<double>, values);
        QFETCH(QList<double>, sigmas);
        QFETCH(double, mean);
        QFETCH(double, meanSigma);
        QFETCH(double, chi2);
        QFETCH(double, p);
        QFETCH(QList<double>, pulls);
        QFETCH(QList<bool>, marked);
        QList<FitReport> reports;
        QList<ExperimentRun> runs;
        for (int i = 0; i < values.size(); ++i) {
            reports << decay(i + 1, values[i], sigmas[i]);
            runs << run(i + 1, QStringLiteral("Gruppe %1").arg(i + 1));
        }
        const ClassResults c = classResults(reports, runs);
        QCOMPARE(c.key, QString("half_life_min"));
        QCOMPARE(c.used, int(values.size()));
        QVERIFY(c.mean);
        QVERIFY(std::abs(*c.mean - mean) < 1e-12);
        QVERIFY(std::abs(c.meanSigma - meanSigma) < 1e-12);
        QCOMPARE(c.ndf, int(values.size()) - 1);
        if (!std::isnan(chi2)) {
            QVERIFY2(std::abs(*c.chi2 - chi2) < 1e-9, qPrintable(QString::number(*c.chi2)));
            QVERIFY2(std::abs(c.pValue - p) < 1e-6, qPrintable(QString::number(c.pValue, 'g', 9)));
            QVERIFY(std::abs(c.birge - std::sqrt(chi2 / c.ndf)) < 1e-12);
        }
        for (int i = 0; i < pulls.size(); ++i)
            QVERIFY2(std::abs(*c.rows[i].pull - pulls[i]) < 1e-9, qPrintable(QString::number(*c.rows[i].pull)));
        for (int i = 0; i < marked.size(); ++i)
            QCOMPARE(c.rows[i].marked, marked[i]);
        QCOMPARE(c.rows[0].label, QString("Gruppe 1"));
        QCOMPARE(c.rows[0].counter, QString("GZ-1 #101"));
        QVERIFY(!c.asymmetric);
    }

    // A fit that failed or means nothing is a row with its reason, outside
    // the mean; one figure alone makes no mean.
    void rowsWithoutAFigure()
    {
        FitReport failed;
        failed.model = QStringLiteral("decay");
        failed.runs = {2};
        failed.error = QStringLiteral("decay needs at least 4 intervals of a run; run 2 has 3");
        FitReport doubtful = decay(3, 40, 30);
        doubtful.meaningful = false;
        doubtful.warnings = {QStringLiteral("the data do not determine lambda")};
        const ClassResults c = classResults({decay(1, 2.5, 0.05), failed, doubtful}, {});
        QVERIFY(isClass(c));
        QCOMPARE(c.used, 1);
        QVERIFY(!c.mean);
        QCOMPARE(c.rows[1].error, failed.error);
        QCOMPARE(c.rows[1].label, QString("run 2"));
        QCOMPARE(c.rows[2].error, QString("no meaningful result"));
        QCOMPARE(c.rows[2].warnings, doubtful.warnings);
        const QByteArray table = classTable(c);
        QVERIFY2(table.contains("no result: decay needs at least 4 intervals"), table.constData());
        QVERIFY2(table.contains("      warning: the data do not determine lambda"), table.constData());
        QVERIFY2(table.contains("no mean: 1 of the groups gave a half-life"), table.constData());
        QVERIFY(!isClass(classResults({decay(1, 2.5, 0.05)}, {})));
    }

    // An interval that differs from ±σ weighs with half its width, and the
    // table says so; the shown figure keeps its interval's form.
    void asymmetricInterval()
    {
        const ClassResults c = classResults({decay(1, 2.562, 0.045, std::pair{2.493, 2.591}), decay(2, 2.55, 0.05)}, {});
        QVERIFY(c.asymmetric);
        QVERIFY(std::abs(c.rows[0].sigma - 0.049) < 1e-12);
        QCOMPARE(c.rows[1].sigma, 0.05);
        const QByteArray table = classTable(c);
        QVERIFY2(table.contains("2.562 (+0.029 −0.069) min"), table.constData());
        QVERIFY2(table.contains("2.493 … 2.591"), table.constData());
        QVERIFY2(table.contains("half the width of its 68 % profile interval"), table.constData());
        const QByteArray json = classJson(c);
        QVERIFY2(json.contains("\"sigma_rule\":\"interval-half-width\""), json.constData());
    }

    // The workbook's rows: a cell for every title in a group's row, numbers as numbers.
    void sheetRows()
    {
        const QList<ExperimentRun> runs{run(1, QStringLiteral("A")), run(2, QStringLiteral("B"))};
        const SheetRows sheet = classRows(classResults({decay(1, 2.5, 0.05), decay(2, 2.6, 0.05)}, runs));
        QCOMPARE(sheet.rows.size(), 2 + 4);
        QCOMPARE(sheet.rows[0].size(), sheet.titles.size());
        QCOMPARE(sheet.rows[0][2].typeId(), QMetaType::QDateTime);
        QCOMPARE(sheet.rows[1][4].typeId(), QMetaType::Double);
        QCOMPARE(sheet.rows[1][4].toDouble(), 2.6);
        QVERIFY(!sheet.rows[2].value(0).isValid());
        QCOMPARE(sheet.rows[3][4].toDouble(), 2.55);
    }

    // The figure a class compares, by model.
    void figureByModel_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("key");
        QTest::newRow("decay") << "decay" << "half_life_min";
        QTest::newRow("double decay") << "double-decay" << "half_life_min";
        QTest::newRow("absorption") << "absorption" << "half_value_layer";
        QTest::newRow("dead time") << "dead-time" << "dead_time_us";
        QTest::newRow("poisson") << "poisson" << "mean";
    }

    void figureByModel()
    {
        QFETCH(QString, model);
        QFETCH(QString, key);
        QCOMPARE(classFigureKey(model), key);
    }
};

QTEST_GUILESS_MAIN(ClassResultsTest)
#include "tst_classresults.moc"
