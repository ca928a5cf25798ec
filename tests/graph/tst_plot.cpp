// The pictures as files: well-formed SVG whatever the labels and names hold.
#include "experiment/Experiment.h"
#include "graph/FitPlot.h"
#include "graph/SessionPlot.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include "XmlProblem.h"
#include <QXmlStreamReader>

#include <cmath>

namespace {


// An absorption curve: six runs of a minute, R0 = 5000 ipm, μ = 0.3 per unit.
QList<ExperimentRun> absorptionRuns(const QString &quantity, const QString &label)
{
    QList<ExperimentRun> runs;
    for (int i = 0; i < 6; ++i) {
        ExperimentRun r;
        r.run = i + 1;
        r.label = label;
        r.minutes = 1;
        // The counts are the rounded curve itself, with no random scatter, so each test run fits
        // the same data: i = 0 gives 5050, i = 1 gives 3754 and i = 5 gives 1166. The 50 is a
        // constant part that does not fall with the value.
        r.count = qint64(std::llround(5000 * std::exp(-0.3 * i) + 50));
        r.outcome = QStringLiteral("ended");
        r.quantity = quantity;
        r.value = i;
        runs << r;
    }
    return runs;
}

// A decay of a weak source, polled every 5 s: most intervals count 0 or 1.
ExperimentRun sparseDecay(qint64 number)
{
    ExperimentRun r;
    r.run = number;
    r.label = QStringLiteral("weak");
    r.outcome = QStringLiteral("ended");
    qint64 count = 0;
    for (int i = 1; i <= 60; ++i) {
        // The count is cumulative. The first nine intervals add 2 each, and each third one adds 1
        // more, which makes 21 after i = 9. From then on an interval adds 1 if i is a multiple of
        // 3 and otherwise 0, so the total ends at 38.
        count += (i % 3 == 0) + (i < 10 ? 2 : 0);
        r.polls.push_back({5.0 * i, count});
    }
    // The last poll is at 5.0 * 60 = 300 s, so the length has to stay at 5 minutes to agree with
    // the polls.
    r.minutes = 5;
    r.count = count;
    return r;
}

// The picture's height from the SVG's viewBox.
double svgHeight(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QXmlStreamReader xml(&file);
    // atEnd() also turns true on a parse error, so a broken file ends the loop and gives 0, as
    // does one that can't be opened.
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("svg"))
            return xml.attributes().value(QLatin1String("viewBox")).toString().split(u' ').value(3).toDouble();
    return 0;
}

} // namespace

// The tests share one temporary folder, which goes with the object. Each picture has its own file
// name there, except that the rows of fitPictureIsWellFormed write fit.svg again in turn.
class PlotTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void fitPictureIsWellFormed_data()
    {
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << "thickness/mm" << "lead";
        // XML 1.0 forbids these control characters even as character references, so escaping alone
        // can't make them valid. The last literal is split because "\x02ad" would be read as one
        // longer hex escape.
        QTest::newRow("control characters") << QStringLiteral("thick\x01ness/m\x1bm") << QStringLiteral("le\x02" "ad");
        // The quantity already holds "&amp;", and the label has quotes, which could end an
        // attribute early.
        QTest::newRow("markup") << "<b>&amp;/mm" << "\"lead\" & <tin>";
    }
    void fitPictureIsWellFormed()
    {
        QFETCH(QString, quantity);
        QFETCH(QString, label);
        ExperimentOptions options;
        options.fitModel = QStringLiteral("absorption");
        QString error;
        const auto reports = fitExperiment(options, absorptionRuns(quantity, label), std::nullopt, error);
        // A failed check returns from the test here, so the optional is not dereferenced below
        // when it is empty.
        QVERIFY2(reports, qPrintable(error));
        const QString path = dir.filePath(QStringLiteral("fit.svg"));
        QVERIFY2(writeFitPlot(path, *reports, FitPlotStyle{}, error), qPrintable(error));
        const QString problem = xmlProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Counts of 0 on a logarithmic axis, and a run that could not be fitted:
    // one panel, for the run that was, in each of the three formats.
    void sparseDecayOnALogAxis_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("svg") << "decay.svg";
        QTest::newRow("pdf") << "decay.pdf";
        QTest::newRow("png") << "decay.png";
    }
    void sparseDecayOnALogAxis()
    {
        QFETCH(QString, name);
        ExperimentOptions options;
        options.fitModel = QStringLiteral("decay");
        ExperimentRun unpolled = sparseDecay(2);
        // Run 2 keeps its minutes and total count but loses the series of polls that the decay fit
        // works on.
        unpolled.polls.clear();
        QString error;
        const auto reports = fitExperiment(options, {sparseDecay(1), unpolled}, std::nullopt, error);
        QVERIFY2(reports && reports->size() == 2, qPrintable(error));
        // The failure belongs to the one report: the call as a whole succeeds and the first run's
        // fit stands beside it.
        QVERIFY(reports->at(0).error.isEmpty() && !reports->at(1).error.isEmpty());
        const QString path = dir.filePath(name);
        QVERIFY2(writeFitPlot(path, *reports, FitPlotStyle{}, error), qPrintable(error));
        // A missing file has size 0 and fails too. For PDF and PNG this is the only check of what
        // was written.
        QVERIFY(QFileInfo(path).size() > 1000);
        if (name.endsWith(QLatin1String(".svg"))) {
            const QString problem = xmlProblem(path);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QCOMPARE(svgHeight(path), 640.0);
        }
    }

    void sessionPictureIsWellFormed()
    {
        RunReport run;
        run.index = 1;
        run.label = QStringLiteral("soil\x01 <A> & \"B\"");
        run.minutes = 5;
        run.count = 120;
        run.outcome = RunOutcome::Ended;
        run.rate = rateStatistics(120, 5);
        const QString path = dir.filePath(QStringLiteral("session.svg"));
        QString error;
        // The title holds a terminal escape sequence, ESC to BEL, whose two control characters may
        // not reach the XML.
        QVERIFY2(writeSessionPlot(path, QStringLiteral("Orvelt\x1b]0;x\x07 on ttyUSB0"), {run}, {},
                                  Background{60, 10, QStringLiteral("counted")}, error),
                 qPrintable(error));
        const QString problem = xmlProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

// QTEST_MAIN creates the application object before the tests, which Qt needs for drawing text with
// fonts.
QTEST_MAIN(PlotTest)
#include "tst_plot.moc"
