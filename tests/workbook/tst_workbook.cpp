// geiger-measure --export, the built command, on records written here: what
// becomes of a workbook already in place when the export fails, and of text
// longer than a workbook's cell holds.
#include "CommandRun.h"
#include "Files.h"
#include "SmallDisk.h"
#include "WorkbookCells.h"

#include "record/Record.h"
#include "workbook/Workbook.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A record of one run, labelled so.
QByteArray record(const QByteArray &label)
{
    return MeasurementRecord::RunHeader + "\r\n1," + label
           + ",2024-05-02T09:00:00+02:00,2024-05-02T09:01:00+02:00,ttyUSB0,GZ-1,1,60.000,ended,0,"
             "123,123,,,,,,,sample,,,,,,,,time,,\r\n";
}

// The texts of a workbook's sheet by cell ("B2").
QHash<QString, QString> sheetTexts(const QString &workbook, int sheet)
{
    QHash<QString, QString> texts;
    const auto cells = sheetCells(workbook, sheet);
    for (auto it = cells.cbegin(); it != cells.cend(); ++it)
        texts.insert(it.key(), it.value().second);
    return texts;
}

} // namespace

class WorkbookTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(qEnvironmentVariable("GEIGER_MEASURE")), "GEIGER_MEASURE names geiger-measure");
    }

    // An export that fails leaves the workbook in place as it was, and
    // nothing beside it: not for a record that cannot be read, not on a full
    // disk (where the workbook would be cut off).
    void failedExportKeepsTheWorkbook_data()
    {
        QTest::addColumn<QString>("record"); // "missing", "damaged", "fifo", "full disk"
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no record") << "missing" << 2 << "%1: No such file or directory";
        QTest::newRow("no record's header") << "damaged" << 2 << "%1 is no measurement record";
        QTest::newRow("a FIFO as the record") << "fifo" << 2 << "%1 is no regular file";
        QTest::newRow("a full disk") << "full disk" << 1 << "cannot write the workbook %2: ";
    }
    void failedExportKeepsTheWorkbook()
    {
        QFETCH(QString, record);
        QFETCH(int, code);
        QFETCH(QString, message);
        CommandRun m;
        std::unique_ptr<SmallDisk> disk;
        QString folder = m.dir.path();
        if (record == QLatin1String("full disk")) {
            if (!SmallDisk::available())
                QSKIP("needs root to mount a small tmpfs");
            disk = std::make_unique<SmallDisk>(64);
            folder = disk->path();
        }
        const QString keep = QDir(folder).filePath(QStringLiteral("keep.xlsx"));
        const QByteArray earlier = "an earlier workbook, kept";
        writeFile(keep, earlier);
        const QString from = m.file(QStringLiteral("bad.csv"));
        if (record == QLatin1String("damaged"))
            writeFile(from, "run;label\r\n1;x\r\n");
        else if (record == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(from).constData(), 0600), 0);
        else if (record == QLatin1String("full disk"))
            writeFile(from, ::record("soil A"));
        if (disk)
            QVERIFY(disk->fill());
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        QCOMPARE(m.run({"--export", keep, "--from", from}, 20000), code);
        // (libxlsxwriter says more of a full disk before.)
        const QByteArray said = "geiger-measure: " + QString(message).replace("%1", from).replace("%2", keep).toUtf8();
        QVERIFY2(m.err.startsWith(said) || m.err.contains("\n" + said), m.err.constData());
        QCOMPARE(fileBytes(keep), earlier);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    // An export that works replaces the workbook whole: its mode kept, and
    // through a symbolic link the file it names, the link staying a link.
    void exportReplacesTheWorkbook()
    {
        CommandRun m;
        writeFile(m.file(QStringLiteral("messungen.csv")), record("soil A"));
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("shared.xlsx"));
        writeFile(target, "an earlier workbook");
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        QVERIFY(QFile::link(target, m.file(QStringLiteral("link.xlsx"))));

        QCOMPARE(m.run({"--export", "link.xlsx"}), 0);
        QVERIFY2(m.err.isEmpty(), m.err.constData());
        QVERIFY(QFileInfo(m.file(QStringLiteral("link.xlsx"))).isSymLink());
        QCOMPARE(sheetTexts(target, 1).value(QStringLiteral("B2")), QStringLiteral("soil A"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("shared.xlsx")});
    }

    // A cell holds at most 32,767 characters; a longer text would leave it
    // empty. It is cut to fit, ending in a mark, and the export says so.
    void longTextCut_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("cell"); // empty: the label whole
        QTest::addColumn<bool>("said");
        const QString mark = QStringLiteral("…[cut]");
        QTest::newRow("40,000 characters") << QString(40000, u'x') << QString(32767 - mark.size(), u'x') + mark << true;
        QTest::newRow("32,767 characters, a cell's") << QString(32767, u'x') << QString() << false;
        QTest::newRow("32,768 characters") << QString(32768, u'x') << QString(32767 - mark.size(), u'x') + mark << true;
        // Two bytes a character in UTF-8: cut by characters, not bytes.
        QTest::newRow("20,000 umlauts") << QString(20000, u'ä') << QString() << false;
        // A character beyond 16 bits is not cut in half.
        const QString clefs = QString(32758, u'x') + QString::fromUtf8("𝄞𝄞𝄞𝄞𝄞𝄞");
        QTest::newRow("a cut through a character beyond 16 bits")
            << clefs << QString(32758, u'x') + QString::fromUtf8("𝄞") + mark << true;
    }
    void longTextCut()
    {
        QFETCH(QString, label);
        QFETCH(QString, cell);
        QFETCH(bool, said);
        CommandRun m;
        writeFile(m.file(QStringLiteral("messungen.csv")), record(label.toUtf8()));
        QCOMPARE(m.run({"--export", "record.xlsx"}), 0);
        QCOMPARE(sheetTexts(m.file(QStringLiteral("record.xlsx")), 1).value(QStringLiteral("B2")),
                 cell.isEmpty() ? label : cell);
        if (said)
            QVERIFY2(m.err.startsWith("geiger-measure: ./messungen.csv: a text longer than a workbook cell holds "
                                      "(32767 characters), first in row 2, column 2 (label): cut, ending in "
                                      "\"…[cut]\"\n"),
                     m.err.constData());
        else
            QVERIFY2(m.err.isEmpty(), m.err.constData());
    }

    // A session's runs only: the rows of the runs asked for, in both sheets.
    void onlyTheRunsAsked()
    {
        QTemporaryDir dir;
        const QByteArray row = record("soil").split('\n').at(1);
        QByteArray runs = MeasurementRecord::RunHeader + "\r\n";
        for (const char *n : {"1", "2", "3"})
            runs += QByteArray(row).replace(0, 1, n) + "\n";
        writeFile(dir.filePath("messungen.csv"), runs);
        writeFile(dir.filePath("messungen-polls.csv"),
                  MeasurementRecord::PollHeader + "\r\n1,5.000,10\r\n2,5.000,20\r\n3,5.000,30\r\n");
        QString error;
        QStringList warnings;
        const QString book = dir.filePath("session.xlsx");
        QCOMPARE(exportWorkbook(exportSource(dir.path()), book, error, warnings, {2, 3}), 0);
        const QHash<QString, QString> sheet = sheetTexts(book, 1);
        QCOMPARE(sheet.value("A2"), QString("2"));
        QCOMPARE(sheet.value("A3"), QString("3"));
        QVERIFY(!sheet.contains("A4"));
        const QHash<QString, QString> polls = sheetTexts(book, 2);
        QCOMPARE(polls.value("C2"), QString("20"));
        QVERIFY(!polls.contains("A4"));
    }
};

QTEST_GUILESS_MAIN(WorkbookTest)
#include "tst_workbook.moc"
