// geiger-measure's fits of recorded runs (--fit MODEL --from RECORD[:RUNS]):
// seeded counts written in the record's own form (messungen.csv and the count
// lines in messungen-polls.csv), fitted by the built program, whose results
// must find the truth the counts were drawn from; and bad input refused with
// a message and exit code 2.
#include "CommandRun.h"
#include "RecordWriter.h"

#include <QFile>
#include <QtEndian>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <QJsonArray>

#include <cmath>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <random>

namespace {

std::mt19937_64 random(20261216);

qint64 draw(double mu)
{
    return std::poisson_distribution<qint64>(mu)(random);
}

// One or two decaying sources over a background, counted in intervals of
// `poll` minutes: the cumulative counts. Rates in ipm at the start.
struct Source {
    double rate = 0, halfLife = 1;
};
std::vector<qint64> decayCounts(const std::vector<Source> &sources, double b, double poll, int intervals)
{
    std::vector<qint64> cumulative;
    qint64 sum = 0;
    for (int i = 0; i < intervals; ++i) {
        const double t0 = i * poll, t1 = t0 + poll;
        double mu = b * poll;
        for (const Source &s : sources) {
            const double lambda = std::log(2.0) / s.halfLife;
            mu += s.rate * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda;
        }
        sum += draw(mu);
        cumulative.push_back(sum);
    }
    return cumulative;
}

// A decaying source: 2000 ipm at the start, half-life 2.552 min, 30 ipm
// background, counted in 15 s intervals over 20 min.
std::vector<qint64> decayCounts()
{
    return decayCounts({{2000, 2.552}}, 30, 0.25, 80);
}

// geiger-measure run in a folder of its own; its first JSON line.
struct Measure : CommandRun {
    QJsonObject first() const { return json().value(0); }
};

// An interval as JSON: [low, high].
std::pair<double, double> interval(const QJsonObject &o, const char *key)
{
    const QJsonArray a = o.value(QLatin1String(key)).toArray();
    return {a.at(0).toDouble(qQNaN()), a.at(1).toDouble(qQNaN())};
}

// The likelihood χ² of Baker and Cousins, 2 Σ [μ − n + n ln(n/μ)].
double likelihoodChi2(const std::vector<std::pair<double, double>> &countsAndExpected)
{
    double chi2 = 0;
    for (const auto &[n, mu] : countsAndExpected)
        chi2 += 2 * (mu - n + (n > 0 ? n * std::log(n / mu) : 0));
    return chi2;
}

// A reference fit of one parameter, written here apart from the program's:
// the minimum of χ²(θ) by golden section over [low, high], and where χ² has
// risen by 1 on either side (the profile-likelihood interval, which for one
// free parameter is the likelihood's own), by bisection.
struct OneParameterFit {
    double value = 0, low = 0, high = 0;
};
OneParameterFit referenceFit(const std::function<double(double)> &chi2, double low, double high)
{
    const double g = (std::sqrt(5.0) - 1) / 2;
    double a = low, b = high;
    for (int i = 0; i < 200; ++i) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        (chi2(c) < chi2(d) ? b : a) = chi2(c) < chi2(d) ? d : c;
    }
    OneParameterFit f;
    f.value = (a + b) / 2;
    const double target = chi2(f.value) + 1;
    const auto crossing = [&](double inside, double outside) {
        for (int i = 0; i < 200; ++i) {
            const double middle = (inside + outside) / 2;
            (chi2(middle) < target ? inside : outside) = middle;
        }
        return (inside + outside) / 2;
    };
    f.low = crossing(f.value, low);
    f.high = crossing(f.value, high);
    return f;
}

// Whether a fitted figure lies within k of its σ of the truth.
bool near(const QJsonObject &o, const char *key, const char *sigmaKey, double truth, double k = 3)
{
    const double value = o.value(QLatin1String(key)).toDouble(), sigma = o.value(QLatin1String(sigmaKey)).toDouble();
    if (!(sigma > 0) || std::abs(value - truth) > k * sigma) {
        qWarning("%s = %g ± %g, the truth %g", key, value, sigma, truth);
        return false;
    }
    return true;
}

// A decay run's intervals as recorded: the cumulative count at the end of
// each, every `poll` minutes from the run's start.
struct Intervals {
    std::vector<qint64> cumulative;
    double poll = 0;
};

// 3 pulses a second falling to 0.3 over 1000 s: a tenth in 1000/60 min.
const double FaintHalfLife = 1000.0 / 60 * std::log(2.0) / std::log(10.0);

// A reference fit of a decay, written here apart from the program's: for a
// given λ the model A·u_i + B·t_i is linear in A and B and χ²_λ convex in
// them, so Newton's method with steps halved until χ²_λ falls, B held at 0
// where it would go below, finds their optimum (a background run of
// `background` pulses over `backgroundMinutes` counts towards B). The
// minimum over A and B at each λ is the profile of λ.
struct DecayReference {
    const Intervals &run;
    std::optional<qint64> background;
    double backgroundMinutes = 0;

    double chi2(double a, double lambda, double b) const
    {
        std::vector<std::pair<double, double>> terms;
        qint64 before = 0;
        for (size_t i = 0; i < run.cumulative.size(); ++i) {
            const double t0 = double(i) * run.poll, t1 = t0 + run.poll;
            terms.push_back({double(run.cumulative[i] - before),
                             a * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda + b * run.poll});
            before = run.cumulative[i];
        }
        if (background)
            terms.push_back({double(*background), b * backgroundMinutes});
        return likelihoodChi2(terms);
    }

    // min over A ≥ 0, B ≥ 0 of χ²_λ at this λ, from a start near it.
    double profile(double lambda, double a, double b) const
    {
        for (int k = 0; k < 200; ++k) {
            double ga = 0, gb = 0, haa = 0, hab = 0, hbb = 0;
            qint64 before = 0;
            const auto add = [&](double n, double u, double t) {
                const double mu = a * u + b * t;
                ga += u * (1 - n / mu);
                gb += t * (1 - n / mu);
                haa += n * u * u / (mu * mu);
                hab += n * u * t / (mu * mu);
                hbb += n * t * t / (mu * mu);
            };
            for (size_t i = 0; i < run.cumulative.size(); ++i) {
                const double t0 = double(i) * run.poll, t1 = t0 + run.poll;
                add(double(run.cumulative[i] - before), (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda,
                    run.poll);
                before = run.cumulative[i];
            }
            if (background)
                add(double(*background), 0, backgroundMinutes);
            double da = 0, db = 0;
            const double det = haa * hbb - hab * hab;
            if (det > 0) {
                da = -(hbb * ga - hab * gb) / det;
                db = -(haa * gb - hab * ga) / det;
            }
            if (!(det > 0) || b + db < 0) { // B on its bound: A alone
                db = -b;
                da = -(ga + hab * db) / haa;
            }
            const double was = chi2(a, lambda, b);
            while (!(chi2(a + da, lambda, b + db) <= was) && std::abs(da) + std::abs(db) > 1e-300) {
                da /= 2;
                db /= 2;
            }
            a += da;
            b += db;
        }
        return chi2(a, lambda, b);
    }

    // Whether the program's A, λ and B are the likelihood's optimum: no
    // better A and B at its λ, and the profile higher a tenth of σ to
    // either side of it.
    bool optimum(const QJsonObject &o) const
    {
        const double a = o.value("A").toDouble(), lambda = o.value("lambda").toDouble(), b = o.value("B").toDouble();
        const double step = 0.1 * o.value("lambda_sigma").toDouble();
        const double at = chi2(a, lambda, b), best = profile(lambda, a, b);
        const double below = profile(lambda - step, a, b), above = profile(lambda + step, a, b);
        if (best < at - 1e-6 || below < at - 1e-6 || above < at - 1e-6) {
            qWarning("χ²_λ %.6f at the fit; the reference finds %.6f at its λ, %.6f and %.6f a tenth of σ aside", at,
                     best, below, above);
            return false;
        }
        return true;
    }
};

} // namespace

class ExperimentTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString record;
    std::vector<qint64> absorption; // runs 3 … 13: 0 … 10 mm
    qint64 backgroundCount = 0;     // run 1, 10 min
    std::map<int, Intervals> hard;  // runs 40 … 43, where fits used to break

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(qEnvironmentVariable("GEIGER_MEASURE")));
        record = dir.filePath(QStringLiteral("messungen.csv"));
        RecordWriter r(dir.path());
        // 1: background, 10 min; 2: the decay; 3 … 13: absorption 0 … 10 mm,
        // 2 min each; 14 … 19: inverse square 2 … 12 cm, 2 min each; 20 … 22:
        // the two sources; 23: a run without polls; 24: 40 s of 5-s polls; 25: 12 s.
        backgroundCount = draw(300);
        r.polledRun("background", 600, {backgroundCount}, 600);
        r.polledRun("Ba-137m <&> \"eluate\" 5%2", 1200, decayCounts(), 15);
        for (int mm = 0; mm <= 10; ++mm) {
            absorption.push_back(draw((1000 * std::exp(-0.2 * mm) + 30) * 2));
            r.polledRun("Sr-90", 120, {absorption.back()}, 120, "thickness/mm", mm);
        }
        for (int cm = 2; cm <= 12; cm += 2)
            r.polledRun("Co-60", 120, {draw((50000 / std::pow(cm + 1.5, 2) + 30) * 2)}, 120, "distance/cm", cm);
        // True rates 400 and 350 per second, 0.5 background, τ = 200 µs, 10 min each.
        const double tau = 200e-6;
        for (const double n : {400.5, 750.5, 350.5})
            r.polledRun(n == 750.5 ? "A+B" : n == 400.5 ? "A" : "B", 600, {draw(n / (1 + n * tau) * 600)}, 600);
        r.polledRun("sample", 300, {draw(150)}, 300);
        std::vector<qint64> few;
        for (int i = 1; i <= 8; ++i)
            few.push_back(i * 10);
        r.polledRun("sample", 40, few, 5);
        r.polledRun("sample", 12, {10, 20, 30}, 5);
        // 26: a half-life of 50 min watched for 60 min at 10 ipm over a 30-ipm
        // background, without a background run: the data cannot tell λ.
        r.polledRun("slow", 3600, decayCounts({{10, 50}}, 30, 1, 60), 60);
        // 27: a weak source, a few pulses in each 5-s interval: p by bootstrap.
        r.polledRun("weak", 600, decayCounts({{200, 3}}, 30, 5.0 / 60, 120), 5);
        // 28: activated silver, 24 s and 2.4 min, 5-s polls over 10 min.
        r.polledRun("Ag", 600, decayCounts({{20000, 0.4}, {3000, 2.4}}, 30, 5.0 / 60, 120), 5);
        // 29 … 39: runs 3 … 13 again, their thickness as a mass thickness of
        // aluminium (2.70 g/cm³: 1 mm = 270 mg/cm²).
        for (int mm = 0; mm <= 10; ++mm)
            r.polledRun("Sr-90", 120, {absorption[size_t(mm)]}, 120, "thickness/mg/cm2", 270 * mm);
        // 40: 1e5 ipm of half-life 10 min over 2000 ipm, 80 intervals of
        // 15 s, no background run; 41: a background run of 2 min that
        // counted nothing, 42: 300 ipm of half-life 2 min and no background
        // at all, 40 intervals of 15 s; 43: 1000 intervals of 1 s from 3 to
        // 0.3 pulses each.
        hard[40] = {decayCounts({{1e5, 10}}, 2000, 0.25, 80), 0.25};
        r.polledRun("hot", 1200, hard[40].cumulative, 15);
        r.polledRun("background", 120, {0}, 120);
        hard[42] = {decayCounts({{300, 2}}, 0, 0.25, 40), 0.25};
        r.polledRun("sample", 600, hard[42].cumulative, 15);
        hard[43] = {decayCounts({{180, FaintHalfLife}}, 0, 1.0 / 60, 1000), 1.0 / 60};
        r.polledRun("faint", 1000, hard[43].cumulative, 1);
    }

    void decay()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "decay", "--from", record + ":1,2", "--json"}), 0);
        const QJsonObject o = m.first();
        QCOMPARE(o.value("type").toString(), QString("fit"));
        QCOMPARE(o.value("method").toString(), QString("poisson-ml"));
        QVERIFY(near(o, "half_life_min", "half_life_sigma_min", 2.552));
        QVERIFY(near(o, "A", "A_sigma", 2000));
        QVERIFY(near(o, "B", "B_sigma", 30));
        // 80 intervals and the background: the start's answer bounds no interval.
        QCOMPARE(o.value("ndf").toInt(), 81 - 3);
        QVERIFY(o.value("p_value").toDouble() > 0.001);
        // The same data give the same bytes.
        Measure again;
        QCOMPARE(again.run({"--fit", "decay", "--from", record + ":1,2", "--json"}), 0);
        QCOMPARE(again.out, m.out);
        // The table: each figure as value ± σ, σ to two digits.
        Measure table;
        QCOMPARE(table.run({"--fit", "decay", "--from", record + ":1-2"}), 0);
        QVERIFY2(QRegularExpression("half-life +\\d\\.\\d{3} ± 0\\.0\\d\\d min").match(table.out).hasMatch(),
                 table.out.constData());
        QVERIFY(table.out.contains("χ²_λ/ndf"));
        // The label as it is, whatever it holds.
        QVERIFY(table.out.startsWith("fit decay: run 2 \"Ba-137m <&> \"eluate\" 5%2\", 80 intervals\n"));
    }

    // A fit the data cannot determine prints its warnings and no figures, and
    // the command ends with 2.
    void meaningless()
    {
        Measure table;
        QCOMPARE(table.run({"--fit", "decay", "--from", record + ":26"}), 2);
        QVERIFY2(table.out.contains("\n  no meaningful result: "), table.out.constData());
        QVERIFY2(!table.out.contains("±") && !table.out.contains("half-life"), table.out.constData());
        QVERIFY(table.err.contains("no meaningful result"));
        Measure json;
        QCOMPARE(json.run({"--fit", "decay", "--from", record + ":26", "--json"}), 2);
        const QJsonObject o = json.first();
        QCOMPARE(o.value("meaningful").toBool(true), false);
        QVERIFY(!o.value("warnings").toArray().isEmpty());
        QVERIFY(!o.contains("half_life_min") && !o.contains("lambda_sigma"));
        // A fit that means something has its warnings too, empty when none.
        Measure good;
        QCOMPARE(good.run({"--fit", "decay", "--from", record + ":1,2", "--json"}), 0);
        QVERIFY(good.first().value("warnings").isArray());
        QCOMPARE(good.first().value("meaningful").toBool(), true);
    }

    // Many runs, each its own decay: the ones that cannot be fitted say why
    // and the rest are fitted all the same; the code is 2 at the end.
    void manyRuns()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "decay", "--from", record + ":1,23,2,25,27", "--json"}), 2);
        const QList<QJsonObject> objects = m.json();
        QCOMPARE(objects.size(), 4);
        QStringList errors;
        for (const QJsonObject &o : objects) {
            QCOMPARE(o.value("type").toString(), QString("fit"));
            QVERIFY(o.value("warnings").isArray());
            errors << o.value("error").toString();
        }
        QVERIFY2(errors[0].contains("run 23 \"sample\" has no count lines of its intervals"), qPrintable(errors[0]));
        QVERIFY(errors[1].isEmpty() && errors[3].isEmpty());
        QVERIFY2(errors[2].contains("decay needs at least 4 intervals of a run; run 25 \"sample\" has 3"),
                 qPrintable(errors[2]));
        QVERIFY(near(objects[1], "half_life_min", "half_life_sigma_min", 2.552));
        QVERIFY(near(objects[3], "half_life_min", "half_life_sigma_min", 3));
        QVERIFY(m.err.contains("2 of 4 fits failed or mean nothing"));
        Measure table;
        QCOMPARE(table.run({"--fit", "decay", "--from", record + ":1,23,2,25,27"}), 2);
        QVERIFY2(table.out.contains("fit decay: run 23 \"sample\"\n  no fit: decay: run 23"), table.out.constData());
        QVERIFY(table.out.contains("fit decay: run 27 \"weak\", 120 intervals\n"));
    }

    // Where the fits used to break, in the record's form: at high counts
    // without a background run B stayed at its start of 0 and the half-life
    // was off; a background run that counted nothing made every fit
    // impossible; at a few pulses an interval p came from χ²(ndf), which
    // correct data fail far more often than its level. Each is fitted at its
    // likelihood's optimum (as a reference fit here finds it), near the
    // truth, and where the counts are few p comes from the bootstrap.
    void whereFitsBroke_data()
    {
        QTest::addColumn<QString>("runs");
        QTest::addColumn<int>("run");
        QTest::addColumn<double>("halfLife");
        QTest::addColumn<double>("b");
        QTest::addColumn<QString>("method");
        QTest::newRow("high counts without background") << "40" << 40 << 10.0 << 2000.0 << "chi2";
        QTest::newRow("a background of 0 pulses") << "41,42" << 42 << 2.0 << 0.0 << "parametric-bootstrap";
        QTest::newRow("1000 intervals at 3 to 0.3 pulses") << "43" << 43 << FaintHalfLife << 0.0 << "parametric-bootstrap";
    }
    void whereFitsBroke()
    {
        QFETCH(QString, runs);
        QFETCH(int, run);
        QFETCH(double, halfLife);
        QFETCH(double, b);
        QFETCH(QString, method);
        Measure m;
        QCOMPARE(m.run({"--fit", "decay", "--from", record + ':' + runs, "--json"}), 0);
        const QJsonObject o = m.first();
        QCOMPARE(o.value("meaningful").toBool(), true);
        const bool background = runs.contains(u',');
        const DecayReference reference{hard.at(run), background ? std::optional<qint64>(0) : std::nullopt, 2};
        QVERIFY(reference.optimum(o));
        QVERIFY(near(o, "half_life_min", "half_life_sigma_min", halfLife));
        if (b > 0) {
            QVERIFY(near(o, "B", "B_sigma", b, 2));
        } else {
            // B's interval starts at 0 where the data put it on its bound.
            const auto [low, high] = interval(o, "B_interval");
            QVERIFY(low >= 0 && low <= o.value("B").toDouble() && o.value("B").toDouble() < high);
        }
        QCOMPARE(o.value("p_method").toString(), method);
    }

    // How p was found, in words and in JSON: the χ² distribution where every
    // interval expects enough pulses, else the parametric bootstrap.
    void pMethod_data()
    {
        QTest::addColumn<QString>("runs");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("method");
        QTest::newRow("many pulses") << "1,2" << "(χ² distribution)" << "chi2";
        QTest::newRow("few pulses") << "1,27" << "(parametric bootstrap, 500 sets, seed 1)" << "parametric-bootstrap";
    }
    void pMethod()
    {
        QFETCH(QString, runs);
        QFETCH(QString, words);
        QFETCH(QString, method);
        Measure table;
        QCOMPARE(table.run({"--fit", "decay", "--from", record + ':' + runs}), 0);
        QVERIFY2(QRegularExpression("\n  χ²_λ/ndf +[0-9.]+/\\d+, p = [0-9.e-]+ " + QRegularExpression::escape(words) + "\n")
                     .match(QString::fromUtf8(table.out))
                     .hasMatch(),
                 table.out.constData());
        Measure json;
        QCOMPARE(json.run({"--fit", "decay", "--from", record + ':' + runs, "--json"}), 0);
        QCOMPARE(json.first().value("p_method").toString(), method);
        if (method != "chi2")
            QCOMPARE(json.first().value("p_sets").toInt(), 500);
    }

    // Each figure's profile-likelihood interval in JSON, the derived ones mapped
    // through ln 2/k; the table shows an interval's ends where they differ
    // from ±σ.
    void intervals()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "decay", "--from", record + ":1,27", "--json"}), 0);
        const QJsonObject o = m.first();
        for (const char *p : {"A", "lambda", "B"}) {
            const auto [low, high] = interval(o, (QByteArray(p) + "_interval").constData());
            const double value = o.value(p).toDouble();
            QVERIFY2(low < value && value < high, p);
        }
        const auto [lambdaLow, lambdaHigh] = interval(o, "lambda_interval");
        const auto [low, high] = interval(o, "half_life_interval_min");
        QVERIFY(std::abs(low - std::log(2.0) / lambdaHigh) < 1e-9 * low);
        QVERIFY(std::abs(high - std::log(2.0) / lambdaLow) < 1e-9 * high);
        QVERIFY(low < 3 && 3 < high + 2 * o.value("half_life_sigma_min").toDouble());
        Measure absorptionFit;
        QCOMPARE(absorptionFit.run({"--fit", "absorption", "--from", record + ":1,3-13", "--json"}), 0);
        QCOMPARE(absorptionFit.first().value("half_value_layer_interval").toArray().size(), 2);
        QCOMPARE(absorptionFit.first().value("mu_interval").toArray().size(), 2);
        // With the exponent free, A's interval is lopsided and the table shows
        // its ends; x0's is not, and keeps ±.
        Measure table;
        QCOMPARE(table.run({"--fit", "inverse-square", "--free-exponent", "--from", record + ":1,14-19"}), 0);
        QVERIFY2(QRegularExpression("\n  A +[0-9]+ \\(\\+[0-9]+ −[0-9]+\\) ipm·cm\\^n\n  x0 +[0-9.]+ ± [0-9.]+ cm\n")
                     .match(QString::fromUtf8(table.out))
                     .hasMatch(),
                 table.out.constData());
    }

    // --fix: the parameter held, shown as fixed, not counted in ndf. With R0
    // and B held, μ is the one free parameter: its value and interval are
    // checked against a fit of μ alone written here.
    void fixed()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "decay", "--from", record + ":1,2", "--fix", "B=30", "--json"}), 0);
        QCOMPARE(m.first().value("B_fixed").toBool(), true);
        QCOMPARE(m.first().value("B").toDouble(), 30.0);
        QCOMPARE(m.first().value("ndf").toInt(), 81 - 2);
        QVERIFY(!m.first().contains("B_interval"));
        Measure table;
        QCOMPARE(table.run({"--fit", "decay", "--from", record + ":1,2", "--fix", "B=30"}), 0);
        QVERIFY2(table.out.contains("\n  B                 30 ipm (fixed)\n"), table.out.constData());
        // The inverse square with its exponent held at 2 by name.
        Measure square;
        QCOMPARE(square.run({"--fit", "inverse-square", "--from", record + ":1,14-19", "--fix", "n=2"}), 0);
        QVERIFY2(square.out.contains("\n  n                 2 (fixed)\n"), square.out.constData());

        Measure one;
        QCOMPARE(one.run({"--fit", "absorption", "--from", record + ":1,3-13", "--fix", "R0=1000", "--fix", "B=30",
                          "--json"}), 0);
        const auto chi2 = [&](double mu) {
            std::vector<std::pair<double, double>> terms;
            for (size_t mm = 0; mm < absorption.size(); ++mm)
                terms.push_back({double(absorption[mm]), (1000 * std::exp(-mu * double(mm)) + 30) * 2});
            terms.push_back({double(backgroundCount), 30 * 10.0});
            return likelihoodChi2(terms);
        };
        const OneParameterFit reference = referenceFit(chi2, 0.01, 1);
        const QJsonObject o = one.first();
        const auto [low, high] = interval(o, "mu_interval");
        QVERIFY2(std::abs(o.value("mu").toDouble() / reference.value - 1) < 1e-5,
                 qPrintable(QString::number(reference.value, 'g', 10)));
        QVERIFY2(std::abs(low / reference.low - 1) < 1e-4 && std::abs(high / reference.high - 1) < 1e-4,
                 qPrintable(QStringLiteral("%1 … %2 against %3 … %4").arg(low).arg(high).arg(reference.low).arg(reference.high)));
        QCOMPARE(o.value("ndf").toInt(), 12 - 1);
    }

    // Activated silver: two half-lives together, the shorter first.
    void doubleDecay()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "double-decay", "--from", record + ":1,28", "--json"}), 0);
        const QJsonObject o = m.first();
        QVERIFY(near(o, "half_life_min", "half_life_sigma_min", 0.4));
        QVERIFY(near(o, "half_life_2_min", "half_life_2_sigma_min", 2.4));
        QVERIFY(near(o, "B", "B_sigma", 30));
        for (const char *key : {"half_life_interval_min", "half_life_2_interval_min"}) {
            const auto [low, high] = interval(o, key);
            QVERIFY2(low < high, key);
        }
        QCOMPARE(o.value("ndf").toInt(), 121 - 5);
        Measure table;
        QCOMPARE(table.run({"--fit", "double-decay", "--from", record + ":1,28"}), 0);
        QVERIFY2(QRegularExpression("\n  half-life 1 .* min\n  half-life 2 .* min\n").match(QString::fromUtf8(table.out)).hasMatch(),
                 table.out.constData());
    }

    // The mass attenuation coefficient μ/ρ in cm²/g: from mm with the density,
    // and from the same counts at their mass thickness in mg/cm².
    void massAttenuation()
    {
        Measure mm;
        QCOMPARE(mm.run({"--fit", "absorption", "--from", record + ":1,3-13", "--density", "2.70", "--absorber",
                         "aluminium", "--json"}), 0);
        const QJsonObject a = mm.first();
        // 0.2 per mm is 2 per cm; over 2.70 g/cm³, 0.7407 cm²/g.
        QVERIFY(near(a, "mass_attenuation_cm2_per_g", "mass_attenuation_sigma_cm2_per_g", 2 / 2.70));
        QCOMPARE(a.value("mass_attenuation_cm2_per_g").toDouble(), a.value("mu").toDouble() * 10 / 2.70);
        QCOMPARE(a.value("absorber").toString(), QString("aluminium"));
        Measure mass;
        QCOMPARE(mass.run({"--fit", "absorption", "--from", record + ":1,29-39", "--json"}), 0);
        const QJsonObject b = mass.first();
        QVERIFY2(std::abs(b.value("mass_attenuation_cm2_per_g").toDouble() / a.value("mass_attenuation_cm2_per_g").toDouble() - 1) < 1e-4,
                 mass.out.constData());
        QVERIFY(std::abs(b.value("mass_attenuation_sigma_cm2_per_g").toDouble() / a.value("mass_attenuation_sigma_cm2_per_g").toDouble() - 1) < 1e-3);
        Measure table;
        QCOMPARE(table.run({"--fit", "absorption", "--from", record + ":1,3-13", "--density", "2.7", "--absorber",
                            "aluminium"}), 0);
        QVERIFY2(table.out.contains("\n  absorber aluminium, 2.7 g/cm³: mass thickness = thickness in cm × density\n"),
                 table.out.constData());
        QVERIFY(QRegularExpression("\n  mass attenuation +0\\.7\\d+ ± 0\\.0\\d+ cm²/g\n").match(QString::fromUtf8(table.out)).hasMatch());
    }

    // With the exponent free, A's unit carries it.
    void freeExponentUnit()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "inverse-square", "--free-exponent", "--from", record + ":1,14-19"}), 0);
        QVERIFY2(QRegularExpression("\n  A +[0-9]+ .*ipm·cm\\^n\n").match(QString::fromUtf8(m.out)).hasMatch(),
                 m.out.constData());
    }

    void overQuantity_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<double>>("truths");
        QTest::newRow("absorption") << QStringList{"--fit", "absorption", "--from", record + ":1,3-13"}
                                    << QStringList{"mu", "R0", "B"} << QList<double>{0.2, 1000, 30};
        QTest::newRow("inverse square") << QStringList{"--fit", "inverse-square", "--from", record + ":1,14-19"}
                                        << QStringList{"A", "x0", "B"} << QList<double>{50000, 1.5, 30};
        QTest::newRow("inverse square, free exponent")
            << QStringList{"--fit", "inverse-square", "--free-exponent", "--from", record + ":1,14-19"}
            << QStringList{"n", "x0"} << QList<double>{2, 1.5};
    }

    void overQuantity()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, keys);
        QFETCH(QList<double>, truths);
        Measure m;
        QCOMPARE(m.run(arguments + QStringList{"--json"}), 0);
        const QJsonObject o = m.first();
        for (qsizetype i = 0; i < keys.size(); ++i)
            QVERIFY(near(o, keys[i].toLatin1(), (keys[i] + "_sigma").toLatin1(), truths[i]));
        if (o.value("model").toString() == "absorption")
            QVERIFY(near(o, "half_value_layer", "half_value_layer_sigma", std::log(2.0) / 0.2));
    }

    void deadTime()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "dead-time", "--from", record + ":20-22", "--background-from", record + ":1",
                        "--json"}), 0);
        const QJsonObject o = m.first();
        QCOMPARE(o.value("method").toString(), QString("two-source-exact"));
        QVERIFY(near(o, "dead_time_us", "dead_time_sigma_us", 200));
        // The profile-likelihood interval of τ: about ±σ where the counts are
        // many, the ends where the four counts' χ²_λ reaches 1.
        const double tau = o.value("dead_time_us").toDouble(), sigma = o.value("dead_time_sigma_us").toDouble();
        const auto [low, high] = interval(o, "dead_time_interval_us");
        QVERIFY(std::abs((tau - low) / sigma - 1) < 0.2 && std::abs((high - tau) / sigma - 1) < 0.2);
    }

    void poisson()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "poisson", "--from", record + ":2", "--json"}), 0);
        // A decaying source is no steady Poisson process: both tests say so.
        const QJsonObject o = m.first();
        QVERIFY(o.value("p_value").toDouble() < 1e-6);
        QCOMPARE(o.value("dispersion_passes").toBool(), false);
        QCOMPARE(o.value("intervals").toInt(), 79); // the tail after the last poll is no whole interval
        // The mean with its exact interval (Garwood on the total over the intervals).
        const double mean = o.value("mean").toDouble(), sigma = o.value("mean_sigma").toDouble();
        const auto [low, high] = interval(o, "mean_interval");
        QVERIFY(low < mean && mean < high);
        QVERIFY(std::abs((high - low) / (2 * sigma) - 1) < 0.05);
    }

    // Every run's rate corrected, n = m/(1 − mτ); both sources together lose
    // 13 % of their pulses at 200 µs, which is said.
    void deadTimeCorrection()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "dead-time", "--from", record + ":1,20-22", "--dead-time", "0.0002"}), 0);
        const QStringList lines = QString::fromUtf8(m.out).split(u'\n');
        const auto line = [&](const QString &start) {
            for (const QString &l : lines)
                if (l.trimmed().startsWith(start))
                    return l;
            return QString();
        };
        QVERIFY2(line("run 20 \"A\":").contains(QRegularExpression("ipm corrected for τ = 200 µs \\(loss 7\\.\\d %\\)$")),
                 m.out.constData());
        QVERIFY2(line("run 21 \"A+B\":").contains(QRegularExpression("\\(loss 13\\.\\d %\\): above 10 %")),
                 m.out.constData());
    }

    // The picture: well-formed SVG whatever the labels hold, with the data,
    // the curve, the pulls, the result and the method in words.
    void plot_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("decay") << QStringList{"--fit", "decay", "--from", record + ":1,2"}
                               << QStringList{"run 2 \"Ba-137m <&> \"eluate\" 5%2\", 80 intervals", "time since the run's start, min",
                                              "pull", "Baker–Cousins", "half-life = 2.", "its 68 % confidence band",
                                              "measured background, 68 % band", "fitted B", "distribution)"};
        QTest::newRow("absorption") << QStringList{"--fit", "absorption", "--from", record + ":1,3-13"}
                                    << QStringList{"thickness, mm", "rate, pulses per minute", "half-value layer = ",
                                                   // the sample, the day and the counter in the title
                                                   "\"Sr-90\" — 2026-12-16, Orvelt GZ-1"};
        QTest::newRow("poisson") << QStringList{"--fit", "poisson", "--from", record + ":2"}
                                 << QStringList{"pulses in an interval", "Gaussian, variance = mean", "Garwood 68 %"};
    }

    void plot()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, texts);
        const QString svg = dir.filePath(QStringLiteral("fit.svg"));
        QFile::remove(svg);
        Measure m;
        QCOMPARE(m.run(arguments + QStringList{"--plot", svg}), 0);
        QFile file(svg);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString shown;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::Characters)
                shown += xml.text();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        for (const QString &text : texts)
            QVERIFY2(shown.contains(text), qPrintable(text));
        // A picture that cannot be written: exit 1, the fit still shown.
        Measure unwritable;
        QCOMPARE(unwritable.run(arguments + QStringList{"--plot", dir.filePath("no/such/dir.svg")}), 1);
        QVERIFY(unwritable.err.contains("cannot write the plot"));
        QVERIFY(unwritable.out.startsWith("fit "));
    }

    // The picture for a report: the decay on a logarithmic rate axis unless
    // asked otherwise; PDF and PNG by the file's name.
    void plotScales_data()
    {
        QTest::addColumn<QStringList>("scale");
        QTest::addColumn<bool>("decades");
        QTest::newRow("decay, by default") << QStringList{} << true;
        QTest::newRow("--linear-y") << QStringList{"--linear-y"} << false;
        QTest::newRow("--log-y") << QStringList{"--log-y"} << true;
    }
    void plotScales()
    {
        QFETCH(QStringList, scale);
        QFETCH(bool, decades);
        const QString svg = dir.filePath(QStringLiteral("scale.svg"));
        Measure m;
        QCOMPARE(m.run(QStringList{"--fit", "decay", "--from", record + ":1,2", "--plot", svg} + scale), 0);
        QFile file(svg);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QStringList texts;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::Characters)
                texts << xml.text().toString().trimmed();
        // 10, 100, 1000 ipm: marks a power of ten apart.
        QCOMPARE(texts.contains("10") && texts.contains("100") && texts.contains("1000"), decades);
    }

    void plotFormats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("pdf") << "fit.pdf" << QByteArray("%PDF-");
        QTest::newRow("png") << "fit.png" << QByteArray("\x89PNG\r\n\x1a\n");
        QTest::newRow("svg") << "fit.svg" << QByteArray("<?xml");
    }
    void plotFormats()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, magic);
        const QString path = dir.filePath(name);
        QFile::remove(path);
        Measure m;
        QCOMPARE(m.run({"--fit", "absorption", "--from", record + ":1,3-13", "--plot", path}), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(bytes.startsWith(magic), bytes.left(16).toHex().constData());
        if (name.endsWith("png")) {
            // The IHDR's width and height, big-endian: twice 860 by 640.
            QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + 16), 1720u);
            QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + 20), 1280u);
        }
        QVERIFY(bytes.size() > 2000);
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such parameter") << QStringList{"--fit", "decay", "--from", record + ":1,2", "--fix", "mu=2"}
                                           << "--fix: decay has no parameter \"mu\"; its parameters are A, lambda, B";
        QTest::newRow("--fix without a number") << QStringList{"--fit", "decay", "--from", record + ":2", "--fix", "B"}
                                                << "\"B\" is not NAME=VALUE";
        QTest::newRow("--fix with the Poisson test")
            << QStringList{"--fit", "poisson", "--from", record + ":2", "--fix", "B=3"} << "--fix holds a parameter";
        QTest::newRow("density of a mass thickness")
            << QStringList{"--fit", "absorption", "--from", record + ":1,29-39", "--density", "2.7"}
            << "already a mass thickness";
        QTest::newRow("density without absorption")
            << QStringList{"--fit", "decay", "--from", record + ":2", "--density", "2.7"} << "go with --fit absorption";
        QTest::newRow("no such run") << QStringList{"--fit", "decay", "--from", record + ":2,99"}
                                     << record + " has no run 99";
        QTest::newRow("run list") << QStringList{"--fit", "decay", "--from", record + ":3-x"} << "is no list of runs";
        QTest::newRow("no such model") << QStringList{"--fit", "exponential", "--from", record}
                                       << "\"exponential\" is no model";
        QTest::newRow("too few intervals") << QStringList{"--fit", "decay", "--from", record + ":23"}
                                           << "run 23 \"sample\" has no count lines of its intervals";
        QTest::newRow("too few intervals for a decay") << QStringList{"--fit", "decay", "--from", record + ":25"}
                                                      << "decay needs at least 4 intervals of a run; run 25 \"sample\" has 3";
        QTest::newRow("too few for the test") << QStringList{"--fit", "poisson", "--from", record + ":24"}
                                              << "too few intervals";
        QTest::newRow("too few runs") << QStringList{"--fit", "absorption", "--from", record + ":1,3-4"}
                                      << "absorption needs runs at 3 values of the varied quantity at least";
        QTest::newRow("runs without a value") << QStringList{"--fit", "absorption", "--from", record + ":1,20-22"}
                                              << "run 20 \"A\" has no value of a varied quantity";
        QTest::newRow("dead time without background")
            << QStringList{"--fit", "dead-time", "--from", record + ":20-22"} << "and no background";
        QTest::newRow("dead time, wrong order") << QStringList{"--fit", "dead-time", "--from", record + ":1,21,20,22"}
                                                << "give no dead time";
        QTest::newRow("value list") << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--vary",
                                                   "thickness/mm=0,1,two"}
                                    << "\"two\" in \"thickness/mm=0,1,two\" is not a number";
        QTest::newRow("absorption without a varied quantity")
            << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--fit", "absorption"} << "give --vary NAME=V1,V2,...";
        QTest::newRow("dead time with two runs")
            << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--runs", "2", "--background-minutes", "1", "--fit",
                           "dead-time"}
            << "--fit dead-time needs three runs";
        QTest::newRow("--runs with --vary") << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--runs", "3",
                                                           "--vary", "distance/cm=5,10"}
                                            << "--runs and --vary";
        QTest::newRow("--runs-each without --vary")
            << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--runs-each", "3"} << "--vary, which is not given";
        QTest::newRow("--intervals 0") << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--intervals", "0"}
                                       << "not a whole number of seconds from 1 to 300";
        QTest::newRow("from with a port") << QStringList{"--fit", "decay", "--from", record, "--port", "ttyUSB0"}
                                          << "--port is for a session";
        QTest::newRow("no record") << QStringList{"--fit", "decay", "--from", dir.filePath("none.csv")}
                                   << "none.csv";
        // A FIFO of a record's name is read from by no one: refused, not waited on.
        const QString fifo = dir.filePath(QStringLiteral("fifo.csv"));
        QFile::remove(fifo);
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QTest::newRow("a FIFO") << QStringList{"--fit", "decay", "--from", fifo} << "is no regular file";
    }

    void badInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        Measure m;
        QCOMPARE(m.run(arguments), 2);
        QVERIFY2(QString::fromUtf8(m.err).contains(message), m.err.constData());
        // A run fitted on its own that does not suit the model is reported in
        // the output too, with the reason; anything else leaves it empty.
        if (m.out.contains("no fit: "))
            QVERIFY(QString::fromUtf8(m.out).contains(message));
        else
            QVERIFY2(m.out.isEmpty(), m.out.constData());
    }
};

QTEST_GUILESS_MAIN(ExperimentTest)
#include "tst_experiment.moc"
