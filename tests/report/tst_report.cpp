// The lab report through the library: laid out in points, so a paged device
// of 72, 300 or 1200 dpi gets the same pages and text; a fit
// that failed or means nothing says so without figures; an absorption shows
// its absorber, density and thicknesses; a report that cannot be written
// leaves the one in place as it was; under German with the lab's
// translation the fits' warnings and reasons are German. Pages and text as
// poppler reads them.
#include "Files.h"
#include "Pdf.h"
#include "SmallDisk.h"

#include "experiment/Experiment.h"
#include "experiment/FitTexts.h"
#include "experiment/JointFit.h"
#include "report/ReportPages.h"

#include <QApplication>
#include <QDir>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <cmath>
#include <random>

namespace {

// A decay counted in 80 intervals of 15 s, its polls as the record keeps them.
ExperimentRun decayRun(qint64 number, double halfLife)
{
    std::mt19937_64 random(number);
    ExperimentRun run;
    run.run = number;
    run.label = QStringLiteral("Gruppe %1").arg(number);
    run.minutes = 20;
    run.start = QDateTime::fromString(QStringLiteral("2027-01-14T09:05:00+01:00"), Qt::ISODate);
    run.counter = QStringLiteral("GZ-1 #%1").arg(number);
    const double lambda = std::log(2.0) / halfLife;
    qint64 sum = 0;
    run.polls.push_back({0.002, 0});
    for (int i = 0; i < 80; ++i) {
        const double t0 = i * 0.25, t1 = t0 + 0.25;
        sum += std::poisson_distribution<qint64>(2000 * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda
                                                 + 7.5)(random);
        if (i < 79)
            run.polls.push_back({(i + 1) * 15.0, sum});
    }
    run.count = sum;
    return run;
}

LabReport classReport()
{
    ExperimentOptions options;
    options.fitModel = QStringLiteral("decay");
    const QList<ExperimentRun> runs{decayRun(1, 2.552), decayRun(2, 2.552), decayRun(3, 3.8)};
    QString error;
    const auto fits = fitExperiment(options, runs, std::nullopt, error);
    return labReport(options, runs, std::nullopt, fits.value_or(QList<FitReport>{}));
}

// A run of sources of (ipm at the start, half-life in min) over b ipm, in n
// intervals of 15 s, with a poll at the end of each but the last.
ExperimentRun drawnRun(qint64 number, const std::vector<std::pair<double, double>> &sources, double b, int n)
{
    std::mt19937_64 random(number);
    ExperimentRun run;
    run.run = number;
    run.label = QStringLiteral("Gruppe %1").arg(number);
    run.minutes = n * 0.25;
    qint64 sum = 0;
    for (int i = 0; i < n; ++i) {
        const double t0 = i * 0.25, t1 = t0 + 0.25;
        double mu = b * 0.25;
        for (const auto &[a, halfLife] : sources) {
            const double lambda = std::log(2.0) / halfLife;
            mu += a * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda;
        }
        sum += std::poisson_distribution<qint64>(mu)(random);
        if (i + 1 < n)
            run.polls.push_back({(i + 1) * 15.0, sum});
    }
    run.count = sum;
    return run;
}

// What a fit says: its warnings, or why it could not be made.
QStringList saidBy(const FitReport &fit)
{
    return fit.error.isEmpty() ? fit.warnings : QStringList{fit.error};
}

QString withoutSpaces(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

} // namespace

class ReportTest : public QObject {
    Q_OBJECT

private slots:
    // The pages on a device of any resolution: the same count, the same text.
    void anyDevice_data()
    {
        QTest::addColumn<QString>("device");
        QTest::newRow("PDF writer, 72 dpi") << "72";
        QTest::newRow("PDF writer, 1200 dpi") << "1200";
        QTest::newRow("PDF writer, 300 dpi") << "300";
    }

    void anyDevice()
    {
        QFETCH(QString, device);
        const LabReport report = classReport();
        QTemporaryDir dir;
        const QString reference = dir.filePath(QStringLiteral("reference.pdf"));
        QString error;
        QVERIFY2(writeReport(reference, report, error), qPrintable(error));
        const QString path = dir.filePath(QStringLiteral("device.pdf"));
        {
            QPdfWriter pdf(path);
            pdf.setPageSize(QPageSize(QPageSize::A4));
            pdf.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
            pdf.setResolution(device.toInt());
            QVERIFY2(paintReport(report, pdf, error), qPrintable(error));
        }
        QCOMPARE(pdfPageSize(path), QSizeF(595, 842));
        QCOMPARE(pdfPages(path), pdfPages(reference));
        const QStringList lines = pdfText(path, false).split(u'\n'), expected = pdfText(reference, false).split(u'\n');
        for (qsizetype i = 0; i < std::max(lines.size(), expected.size()); ++i)
            QCOMPARE(lines.value(i), expected.value(i));
    }

    // A fit that failed says why, one that means nothing shows no figures;
    // neither enters the class's mean.
    void fitsWithoutFigures()
    {
        LabReport report = classReport();
        report.fits[0].meaningful = false;
        report.fits[1] = FitReport{};
        report.fits[1].model = QStringLiteral("decay");
        report.fits[1].runs = {2};
        report.fits[1].error = QStringLiteral("decay needs at least 4 intervals of a run; run 2 has 3");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.pdf"));
        QString error;
        QVERIFY2(writeReport(path, report, error), qPrintable(error));
        const QString text = pdfText(path).simplified();
        QVERIFY2(text.contains(QStringLiteral("No fit: decay needs at least 4 intervals of a run; run 2 has 3")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("No meaningful result")));
        QVERIFY(text.contains(QStringLiteral("No mean: 1 of the groups gave a result.")));
    }

    // An absorption: its absorber and density in the set-up, the runs'
    // thicknesses as points.
    void absorption()
    {
        ExperimentOptions options;
        options.fitModel = QStringLiteral("absorption");
        options.absorber = QStringLiteral("aluminium");
        options.densityGramsPerCm3 = 2.70;
        QList<ExperimentRun> runs;
        std::mt19937_64 random(5);
        for (int mm = 0; mm <= 6; ++mm) {
            ExperimentRun run;
            run.run = mm + 1;
            run.label = QStringLiteral("Sr-90");
            run.minutes = 2;
            run.quantity = QStringLiteral("thickness/mm");
            run.value = mm;
            run.count = std::poisson_distribution<qint64>((1000 * std::exp(-0.2 * mm) + 30) * 2)(random);
            runs << run;
        }
        QString error;
        const auto fits = fitExperiment(options, runs, std::nullopt, error);
        QVERIFY2(fits, qPrintable(error));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.pdf"));
        QVERIFY2(writeReport(path, labReport(options, runs, std::nullopt, *fits), error), qPrintable(error));
        const QString text = pdfText(path);
        QVERIFY2(text.contains(QStringLiteral("Absorption")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("aluminium")));
        // In the locale's decimal sign, the digits as they are.
        QVERIFY2(text.contains(QStringLiteral("2") + QLocale().decimalPoint() + QStringLiteral("7 g/cm³")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("thickness/mm: 0; 1; 2; 3; 4; 5; 6")));
    }

    // Under German with the lab's translation (as geiger-lab and
    // geiger-measure write it), the fits' warnings, the reasons a fit or the
    // joint fit could not be made and a class's groups without a figure are
    // German in the report: none is left in English.
    void warningsInGerman()
    {
        ExperimentOptions options;
        options.fitModel = QStringLiteral("decay");
        ExperimentRun noIntervals = decayRun(3, 2.552);
        noIntervals.polls.clear();
        // One half-life fitted to two, a few pulses without a background run,
        // a run without intervals, and the guide's decay.
        const QList<ExperimentRun> runs{drawnRun(1, {{20000, 0.4}, {3000, 2.4}}, 30, 80),
                                        drawnRun(2, {{80, 0.6}}, 0.1, 24), noIntervals, decayRun(4, 2.552)};
        QString error;
        const auto fits = fitExperiment(options, runs, std::nullopt, error);
        QVERIFY2(fits, qPrintable(error));
        ExperimentOptions held = options;
        held.fixed = {{QStringLiteral("B"), -1, QStringLiteral("-1")}};
        const auto joint = fitJointDecay(held, runs, std::nullopt, error);
        QVERIFY2(joint, qPrintable(error));
        const LabReport report = labReport(options, runs, std::nullopt, *fits, joint);
        QStringList english = saidBy(*joint);
        for (const FitReport &fit : *fits)
            english << saidBy(fit);
        const std::optional<ClassResults> groups = reportClass(report);
        QVERIFY(groups);
        for (const ClassRow &row : groups->rows)
            if (!row.error.isEmpty())
                english << row.error;
        for (const QString &words : {QStringLiteral("try the double decay"), QStringLiteral("count a background run"),
                                     QStringLiteral("has no count lines"), QStringLiteral("lies below its bound")})
            QVERIFY2(english.join(u'\n').contains(words), qPrintable(english.join(u'\n')));

        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/i18n/geiger-lab_de.qm")));
        QCoreApplication::installTranslator(&translator);
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.pdf"));
        const bool written = writeReport(path, report, error);
        QStringList german;
        for (const QString &e : std::as_const(english))
            german << localFitText(e);
        QLocale::setDefault(before);
        QCoreApplication::removeTranslator(&translator);
        QVERIFY2(written, qPrintable(error));
        const QString text = withoutSpaces(pdfText(path, false));
        for (qsizetype i = 0; i < english.size(); ++i) {
            QVERIFY2(!german[i].isEmpty() && german[i] != english[i], qPrintable(english[i]));
            QVERIFY2(!text.contains(withoutSpaces(english[i])), qPrintable(english[i]));
            QVERIFY2(text.contains(withoutSpaces(german[i])), qPrintable(german[i] + u'\n' + pdfText(path, false)));
        }
    }

    // A report that cannot be written whole (a full disk) leaves the one in
    // place as it was, and nothing beside it.
    void failedWriteKeepsTheReport()
    {
        if (!SmallDisk::available())
            QSKIP("needs root to mount a small tmpfs");
        SmallDisk disk(48);
        const QString path = QDir(disk.path()).filePath(QStringLiteral("r.pdf"));
        writeFile(path, "an earlier report");
        QString error;
        QVERIFY(!writeReport(path, classReport(), error));
        QVERIFY2(error.startsWith(path + QStringLiteral(": ")), qPrintable(error));
        QCOMPARE(fileBytes(path), QByteArray("an earlier report"));
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"r.pdf"});
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ReportTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_report.moc"
