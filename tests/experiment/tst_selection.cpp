// The fits of a window's table: points left out of the fit and the fit
// limited to a range of x change what is fitted and say so; the plateau of
// a tube's counting rate over the voltage; the table of experiments, each
// entry whole and every figure a fit reports named for the lab.
#include "experiment/Experiment.h"
#include "experiment/ExperimentTable.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <random>

namespace {

// A decay run of 40 intervals of 15 s, its polls cumulative: 2000 ipm at
// the start, half-life 2.5 min, 30 ipm background, drawn from a seeded generator.
ExperimentRun decayRun(std::uint64_t seed = 3)
{
    std::mt19937_64 random(seed);
    const double lambda = std::log(2.0) / 2.5;
    ExperimentRun run;
    run.run = 7;
    run.label = QStringLiteral("Ba-137m");
    run.outcome = QStringLiteral("ended");
    qint64 total = 0;
    for (int i = 1; i <= 40; ++i) {
        const double t0 = (i - 1) * 0.25, t1 = i * 0.25;
        const double mu = 2000 * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda + 30 * 0.25;
        total += std::poisson_distribution<qint64>(mu)(random);
        run.polls.push_back({i * 15.0, total});
    }
    run.minutes = 10;
    run.count = total;
    return run;
}

// Runs at voltages over a plateau of 1800 ipm at 480 V rising 4.5 % per 100 V.
QList<ExperimentRun> plateauRuns()
{
    QList<ExperimentRun> runs;
    std::mt19937_64 random(11);
    for (int v = 360; v <= 600; v += 40) {
        ExperimentRun run;
        run.run = runs.size() + 1;
        run.outcome = QStringLiteral("ended");
        run.minutes = 2;
        run.quantity = QStringLiteral("voltage/V");
        run.value = v;
        run.count = std::poisson_distribution<qint64>(1800 * (1 + 4.5 * (v - 480) / 1e4) * 2)(random);
        runs.append(run);
    }
    return runs;
}

// Runs of a count each at the values of a quantity, expecting rate(x) ipm
// over 2 minutes, and a background of 30 ipm over 10 minutes.
QList<ExperimentRun> quantityRuns(const QString &quantity, const QList<double> &values,
                                  const std::function<double(double)> &rate)
{
    QList<ExperimentRun> runs;
    std::mt19937_64 random(17);
    for (const double x : values) {
        ExperimentRun run;
        run.run = runs.size() + 1;
        run.outcome = QStringLiteral("ended");
        run.minutes = 2;
        run.quantity = quantity;
        run.value = x;
        run.count = std::poisson_distribution<qint64>(rate(x) * 2)(random);
        runs.append(run);
    }
    ExperimentRun background;
    background.run = runs.size() + 1;
    background.background = true;
    background.label = QStringLiteral("background");
    background.outcome = QStringLiteral("ended");
    background.minutes = 10;
    background.count = std::poisson_distribution<qint64>(300)(random);
    runs.append(background);
    return runs;
}

// Source 1, both, source 2 at a dead time of 200 µs, and a background.
QList<ExperimentRun> twoSourceRuns()
{
    QList<ExperimentRun> runs;
    const auto measured = [](double ipm) { return ipm / (1 + ipm / 60 * 2e-4); };
    for (const double ipm : {20000.0, 38000.0, 18000.0, 30.0}) {
        ExperimentRun run;
        run.run = runs.size() + 1;
        run.outcome = QStringLiteral("ended");
        run.minutes = 5;
        run.count = qint64(measured(ipm) * 5);
        run.background = ipm < 100;
        runs.append(run);
    }
    return runs;
}

const FitFigure &named(const FitReport &report, const QString &name)
{
    for (const QList<FitFigure> *list : {&report.parameters, &report.derived})
        for (const FitFigure &f : *list)
            if (f.name == name)
                return f;
    static const FitFigure none;
    QTest::qFail(qPrintable(QStringLiteral("no figure %1").arg(name)), __FILE__, __LINE__);
    return none;
}

using Excluded = QSet<QPair<int, int>>;
using Range = std::optional<std::pair<double, double>>;

} // namespace

Q_DECLARE_METATYPE(Range)

class SelectionTest : public QObject {
    Q_OBJECT

private slots:
    // An interval left out, and a range, take points out of the decay's fit:
    // the subject counts what is fitted and what was left out, and the
    // figures move; the same selection gives the same figures.
    void decayIntervalsLeftOut_data()
    {
        QTest::addColumn<Excluded>("excluded");
        QTest::addColumn<Range>("range");
        QTest::addColumn<QString>("subject");
        QTest::newRow("one interval") << Excluded{{0, 3}} << Range()
                                      << "run 7 \"Ba-137m\", 39 intervals, 1 left out";
        QTest::newRow("the second half") << Excluded{} << std::optional(std::pair(5.0, 10.0))
                                        << "run 7 \"Ba-137m\", 20 intervals, 20 left out";
        QTest::newRow("both") << Excluded{{0, 39}} << std::optional(std::pair(5.0, 10.0))
                              << "run 7 \"Ba-137m\", 19 intervals, 21 left out";
    }
    void decayIntervalsLeftOut()
    {
        QFETCH(Excluded, excluded);
        QFETCH(Range, range);
        QFETCH(QString, subject);
        ExperimentOptions options;
        options.fitModel = QStringLiteral("decay");
        QString error;
        const auto all = fitExperiment(options, {decayRun()}, std::nullopt, error);
        QVERIFY2(all && all->size() == 1, qPrintable(error));
        QCOMPARE(all->first().subject, QStringLiteral("run 7 \"Ba-137m\", 40 intervals"));
        options.excluded = excluded;
        options.range = range;
        const auto some = fitExperiment(options, {decayRun()}, std::nullopt, error);
        QVERIFY2(some && some->size() == 1 && some->first().error.isEmpty(), qPrintable(error));
        QCOMPARE(some->first().subject, subject);
        QCOMPARE(some->first().problem->data.size(), size_t(subject.section(' ', 3, 3).toInt()));
        QVERIFY(named(some->first(), "half-life").value != named(all->first(), "half-life").value);
        const auto again = fitExperiment(options, {decayRun()}, std::nullopt, error);
        QCOMPARE(named(again->first(), "half-life").value, named(some->first(), "half-life").value);
    }

    // A run left out of a fit over a quantity is not among its runs; left
    // out as the background, the background is gone from the fit.
    void runsLeftOut()
    {
        QList<ExperimentRun> runs = plateauRuns();
        ExperimentOptions options;
        options.fitModel = QStringLiteral("plateau");
        options.excluded = {{2, -1}};
        QString error;
        const auto reports = fitExperiment(options, runs, std::nullopt, error);
        QVERIFY2(reports, qPrintable(error));
        QVERIFY(!reports->first().runs.contains(3));
        QCOMPARE(reports->first().runs.size(), runs.size() - 1);

        ExperimentRun background;
        background.run = 20;
        background.background = true;
        background.minutes = 10;
        background.count = 300;
        background.outcome = QStringLiteral("ended");
        QList<ExperimentRun> absorption;
        for (int i = 0; i < 6; ++i) {
            ExperimentRun run;
            run.run = i + 1;
            run.outcome = QStringLiteral("ended");
            run.minutes = 2;
            run.quantity = QStringLiteral("thickness/mm");
            run.value = 2.0 * i;
            run.count = qint64((1000 * std::exp(-0.2 * 2.0 * i) + 30) * 2);
            absorption.append(run);
        }
        absorption.append(background);
        options = {};
        options.fitModel = QStringLiteral("absorption");
        QVERIFY(fitExperiment(options, absorption, std::nullopt, error)->first().background);
        options.excluded = {{6, -1}};
        const auto without = fitExperiment(options, absorption, std::nullopt, error);
        QVERIFY2(without, qPrintable(error));
        QVERIFY(!without->first().background);
        QVERIFY(without->first().notes.first().startsWith("no background"));
    }

    // The plateau's rate at its middle voltage and its slope in % per 100 V,
    // within 3σ of the truth; limited to the plateau's range, the runs
    // outside it are left out.
    void plateau()
    {
        ExperimentOptions options;
        options.fitModel = QStringLiteral("plateau");
        QString error;
        auto reports = fitExperiment(options, plateauRuns(), std::nullopt, error);
        QVERIFY2(reports && reports->first().error.isEmpty(), qPrintable(error));
        const FitReport &r = reports->first();
        QVERIFY2(fitMeansSomething(r), qPrintable(r.warnings.join("; ")));
        const FitFigure &rate = named(r, "rate at 480 V");
        QVERIFY(std::abs(rate.value - 1800) < 3 * rate.sigma);
        const FitFigure &slope = named(r, "slope");
        QCOMPARE(slope.unit, QStringLiteral("%/100 V"));
        QVERIFY(std::abs(slope.value - 4.5) < 3 * slope.sigma);
        QVERIFY(fitTable(r).contains("slope"));
        QVERIFY(fitJson(r).contains("\"slope\""));

        options.range = std::pair(400.0, 560.0);
        reports = fitExperiment(options, plateauRuns(), std::nullopt, error);
        QVERIFY2(reports, qPrintable(error));
        QCOMPARE(reports->first().runs.size(), 5);
        QVERIFY(reports->first().subject.endsWith("voltage"));
    }

    // Each entry holds what its runs' shape needs: the fit's problem and
    // figures, the fewest intervals, help lines that fit beside --fit's
    // names; the forms' places make one list, and a model without a form
    // is chosen by a box one form shows. A figure's key has one name for
    // the lab whichever model reports it.
    void tableEntriesAreWhole()
    {
        QSet<QString> names;
        QHash<QString, QString> words;
        QList<int> places;
        for (const ExperimentModel &m : experimentTable()) {
            QVERIFY2(!names.contains(m.name), qPrintable(m.name));
            names.insert(m.name);
            QCOMPARE(experimentModel(m.name), &m);
            if (m.shape == RunShape::Intervals || m.shape == RunShape::Quantity)
                QVERIFY2(m.problem && m.reportFigures && m.fitted(), qPrintable(m.name));
            if (m.shape == RunShape::Intervals)
                QVERIFY2(m.leastIntervals > 0, qPrintable(m.name));
            if (!m.exponent.isEmpty())
                QVERIFY2(m.parameters.contains(m.exponent), qPrintable(m.name));
            for (const QString &line : QString::fromUtf8(m.help).split(u'\n'))
                QVERIFY2(!line.isEmpty() && line.size() <= 34, qPrintable(m.name + QStringLiteral(": ") + line));
            for (const FigureName &f : m.figures) {
                const QString key = QString::fromLatin1(f.key);
                QVERIFY2(words.value(key, QString::fromUtf8(f.words)) == QString::fromUtf8(f.words), f.key);
                words.insert(key, QString::fromUtf8(f.words));
            }
            if (m.form.name) {
                places << m.form.place;
                continue;
            }
            QVERIFY2(m.form.chosenBy, qPrintable(m.name));
            const auto showsTheBox = [&](const ExperimentModel &o) {
                return o.form.name && (o.form.fields & m.form.chosenBy);
            };
            QCOMPARE(std::count_if(experimentTable().begin(), experimentTable().end(), showsTheBox), 1);
        }
        std::sort(places.begin(), places.end());
        for (int i = 0; i < places.size(); ++i)
            QCOMPARE(places.at(i), i);
        QVERIFY(!experimentModel(QStringLiteral("counting-series")));
        QCOMPARE(unknownModel(QStringLiteral("x")), QStringLiteral("\"x\" is no model; the models are ")
                                                      + fitModels().join(QStringLiteral(", ")));
    }

    // Every figure a fit reports, of every model, has its name for the lab
    // in its entry.
    void reportedFiguresHaveNames_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QList<ExperimentRun>>("runs");
        QTest::addColumn<bool>("freeExponent");
        const QList<double> thicknesses{0, 1, 2, 3, 4, 6, 8};
        for (const ExperimentModel &m : experimentTable())
            switch (m.shape) {
            case RunShape::Intervals:
            case RunShape::Distribution:
                QTest::newRow(qPrintable(m.name)) << m.name << QList<ExperimentRun>{decayRun()} << false;
                break;
            case RunShape::TwoSources:
                QTest::newRow(qPrintable(m.name)) << m.name << twoSourceRuns() << false;
                break;
            case RunShape::Quantity:
                // A mass thickness, for the absorption's μ/ρ.
                QTest::newRow(qPrintable(m.name))
                    << m.name
                    << quantityRuns(QStringLiteral("thickness/g/cm²"), thicknesses,
                                    [](double x) { return 3000 * std::exp(-0.3 * x) + 30; })
                    << false;
                if (!m.exponent.isEmpty())
                    QTest::newRow(qPrintable(m.name + QStringLiteral(", the exponent free")))
                        << m.name
                        << quantityRuns(QStringLiteral("distance/cm"), {2, 3, 4, 5, 6, 8, 10},
                                        [](double x) { return 50000 / std::pow(x + 0.8, 2) + 30; })
                        << true;
                break;
            }
    }
    void reportedFiguresHaveNames()
    {
        QFETCH(QString, model);
        QFETCH(QList<ExperimentRun>, runs);
        QFETCH(bool, freeExponent);
        ExperimentOptions options;
        options.fitModel = model;
        options.freeExponent = freeExponent;
        QString error;
        const auto reports = fitExperiment(options, runs, std::nullopt, error);
        QVERIFY2(reports && !reports->isEmpty(), qPrintable(error));
        const FitReport &r = reports->first();
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY(!r.parameters.isEmpty() || !r.derived.isEmpty());
        const ExperimentModel &entry = *experimentModel(model);
        for (const QList<FitFigure> *list : {&r.parameters, &r.derived})
            for (const FitFigure &f : *list)
                QVERIFY2(std::any_of(entry.figures.begin(), entry.figures.end(),
                                     [&](const FigureName &n) { return f.key == QLatin1String(n.key); }),
                         qPrintable(f.key));
    }
};

QTEST_GUILESS_MAIN(SelectionTest)
#include "tst_selection.moc"
