// geiger-lab --open RECORD:RUNS --fit MODEL --report FILE.pdf, the built
// program without a window: the same lab report as geiger-measure's, its
// half-lives as geiger-measure prints them, in the system's language; and
// the files it will not write over.
#include "CommandRun.h"
#include "Files.h"
#include "Pdf.h"
#include "RecordWriter.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Lab : CommandRun {
    // The offscreen platform lets the GUI program start where there is no display.
    Lab() : CommandRun(qEnvironmentVariable("GEIGER_LAB")) { environment.insert("QT_QPA_PLATFORM", "offscreen"); }
};

} // namespace

// The class record is written once and read by all rows, so no test may change it. What a test
// writes goes to the folder of its own Lab, which starts empty for each row.
class LabReportTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString record;

private slots:
    void initTestCase()
    {
        // An unset variable gives an empty path, which does not exist. When initTestCase fails, Qt
        // Test runs none of the tests, so a wrong setup shows up here and not as a failed report.
        QVERIFY(QFile::exists(qEnvironmentVariable("GEIGER_LAB")));
        QVERIFY(QFile::exists(qEnvironmentVariable("GEIGER_MEASURE")));
        writeClassRecord(dir.path());
        record = dir.filePath(QStringLiteral("messungen.csv"));
    }

    void report_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("English") << "C.UTF-8";
        QTest::newRow("German") << "de_DE.UTF-8";
    }

    void report()
    {
        QFETCH(QString, locale);
        const bool german = locale.startsWith(QLatin1String("de"));
        Lab lab;
        lab.environment.insert("LANG", locale);
        // LC_ALL outranks LANG and the single LC_ variables, so the caller's own locale settings
        // can't decide the language.
        lab.environment.insert("LC_ALL", locale);
        const QString pdf = lab.file(QStringLiteral("r.pdf"));
        QCOMPARE(lab.run({"--open", record + ":1-3", "--fit", "decay", "--report", pdf}), 0);
        // A4 upright in points: 210 mm / 25.4 * 72 is about 595, and 297 mm gives about 842.
        QCOMPARE(pdfPageSize(pdf), QSizeF(595, 842));
        const QString text = pdfText(pdf);
        // Turns the English output of the command into what the report should show: "1.5 min"
        // becomes "1,5 min" in German. The text is taken by value because replace() changes it in
        // place.
        const auto local = [german](QString s) { return german ? s.replace(u'.', u',') : s; };
        // Captures from the first character after the padding up to "min" at the end of the line,
        // so an uncertainty between them is compared as well.
        static const QRegularExpression halfLife(QStringLiteral("half-life +(\\S.* min)\n"));
        for (int n = 1; n <= 3; ++n) {
            CommandRun measure;
            QCOMPARE(measure.run({"--fit", "decay", "--from", record + ':' + QString::number(n)}), 0);
            const QString printed = halfLife.match(QString::fromUtf8(measure.out)).captured(1);
            // Without this a failed match would go unnoticed, since every text contains the empty
            // string.
            QVERIFY(!printed.isEmpty());
            QVERIFY2(text.contains(local(printed)), qPrintable(local(printed) + u'\n' + text));
        }
        // The weighted mean and p come from the runs taken together, so they need one more call
        // over 1-3.
        CommandRun all;
        QCOMPARE(all.run({"--fit", "decay", "--from", record + ":1-3"}), 0);
        const QString out = QString::fromUtf8(all.out);
        const QString mean = QRegularExpression(QStringLiteral("weighted mean +(\\S+ ± \\S+ min)")).match(out).captured(1);
        const QString p = QRegularExpression(QStringLiteral("degrees of freedom, p = (\\S+);")).match(out).captured(1);
        QVERIFY(text.contains(local(mean)));
        QVERIFY(text.contains(QStringLiteral("p = ") + local(p)));
        QVERIFY(text.contains(QLocale(locale).toString(QDate(2027, 1, 14), QLocale::LongFormat)));
        QVERIFY(text.contains(QStringLiteral("Orvelt GZ-1 #103")));
        QVERIFY2(text.contains(german ? QStringLiteral("Gruppe 3 liegt ") : QStringLiteral("Gruppe 3 lies ")),
                 qPrintable(text));
        // Exactly one mark is expected: none fails, and so does a second one.
        QCOMPARE(text.count(QStringLiteral(" !")), 1);
        // Hidden files are listed too, so a temporary file left beside the report fails the test
        // even if its name starts with a dot.
        QCOMPARE(QDir(lab.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"r.pdf"});
    }

    // The record itself, a name that is no PDF's, a folder: refused, the
    // record as it was.
    void refused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        QTest::newRow("no PDF") << "r.txt" << "--report writes a PDF: give it a name ending in .pdf";
        QTest::newRow("the record by a link") << "link.pdf" << "is a file this command reads";
        QTest::newRow("a folder") << "folder.pdf" << "is no regular file";
    }

    void refused()
    {
        QFETCH(QString, target);
        QFETCH(QString, message);
        Lab lab;
        // Both the link and the folder have names ending in .pdf, so they pass the rule on names
        // and have to be refused for what they are.
        QVERIFY(QFile::link(record, lab.file(QStringLiteral("link.pdf"))));
        QVERIFY(QDir(lab.dir.path()).mkdir(QStringLiteral("folder.pdf")));
        // Taken before the run, because writing through link.pdf would change the record itself.
        // The comparison at the end would show that even if the exit code and message were right.
        const QByteArray before = fileBytes(record);
        QCOMPARE(lab.run({"--open", record + ":1-3", "--fit", "decay", "--report", lab.file(target)}), 2);
        QVERIFY2(lab.err.contains(message.toUtf8()), lab.err.constData());
        QCOMPARE(fileBytes(record), before);
    }
};

// The windowed program is a child process, so the test itself gets by with a core application and
// needs no display.
QTEST_GUILESS_MAIN(LabReportTest)
#include "tst_labreport.moc"
