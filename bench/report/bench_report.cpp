// The lab report of a class: three groups' decays, each 80 intervals of 15 s
// (2000 ipm at the start, one of them another half-life), fitted one by one
// with their profile intervals and p, and together; their class's table; the
// PDF of A4 pages written and renamed into place. Timed whole, from the runs
// to the file, the median and slowest of several; and the PDF alone. The aim
// is under 2 s. Meant for a Release build, on the offscreen platform.
//
// bench_report [repeats]   (default 7)
// Prints tab-separated rows: what, median ms, slowest ms.
#include "experiment/Experiment.h"
#include "experiment/JointFit.h"
#include "report/ReportPages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace {

// A run counted in 80 intervals of 15 s, its polls as the record keeps them.
ExperimentRun decayRun(qint64 number, double halfLife, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    ExperimentRun run;
    run.run = number;
    run.label = QStringLiteral("Gruppe %1").arg(number);
    run.minutes = 20;
    run.outcome = QStringLiteral("ended");
    run.start = QDateTime::fromString(QStringLiteral("2027-01-14T09:05:00+01:00"), Qt::ISODate).addSecs(2100 * number);
    run.counter = QStringLiteral("Orvelt GZ-1 #10%1").arg(number);
    const double lambda = std::log(2.0) / halfLife;
    qint64 sum = 0;
    run.polls.push_back({0.002, 0});
    for (int i = 0; i < 80; ++i) {
        const double t0 = i * 0.25, t1 = t0 + 0.25;
        sum += std::poisson_distribution<qint64>(2000 * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda
                                                 + 30 * 0.25)(random);
        if (i < 79)
            run.polls.push_back({(i + 1) * 15.0, sum});
    }
    run.count = sum;
    return run;
}

struct Times {
    double median = 0, slowest = 0;
};

Times timed(int repeats, const std::function<void()> &work)
{
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QList<ExperimentRun> runs{decayRun(1, 2.552, 1), decayRun(2, 2.552, 2), decayRun(3, 3.8, 3)};
    ExperimentOptions options;
    options.fitModel = QStringLiteral("decay");
    options.fromRecord = QStringLiteral("messungen.csv");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    bool ok = true;
    LabReport report;
    const auto whole = [&](bool joint) {
        QString error;
        const auto fits = fitExperiment(options, runs, std::nullopt, error);
        std::optional<FitReport> together;
        if (joint)
            together = fitJointDecay(options, runs, std::nullopt, error);
        report = labReport(options, runs, std::nullopt, fits.value_or(QList<FitReport>{}), together);
        ok = ok && fits && writeReport(path, report, error);
    };
    const Times plain = timed(repeats, [&] { whole(false); });
    const Times joint = timed(repeats, [&] { whole(true); });
    const Times pages = timed(repeats, [&] {
        QString error;
        ok = ok && writeReport(path, report, error);
    });
    if (!ok) {
        std::fprintf(stderr, "bench_report: the report could not be made\n");
        return 1;
    }
    std::printf("report of three runs: fits, class, PDF\t%.1f ms\t%.1f ms\n", plain.median, plain.slowest);
    std::printf("report of three runs with the joint fit\t%.1f ms\t%.1f ms\n", joint.median, joint.slowest);
    std::printf("report of three runs: the PDF alone\t%.1f ms\t%.1f ms\n", pages.median, pages.slowest);
    return 0;
}
