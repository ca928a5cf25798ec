// The settings file: integer forms, names without regard to case, what a write
// keeps, and the refusal of a file that may not be written.
#include "app/IniFile.h"
#include "app/Failure.h"
#include "app/StrToInt.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// One directory lives as long as the test object and is shared by the test functions, so cleanup()
// removes the settings file after each of them and the next one starts without a file. write() and
// read() go past TIniFile to the raw bytes.
class SettingsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("brenk.ini")); }
    void write(const QByteArray &content)
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // A file that cannot be opened reads as empty, so comparing with an expected text also fails
    // when the file is missing.
    QByteArray read() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void cleanup()
    {
        // Gives back the write permission that readOnlyFileIsRefused() takes away; Windows refuses
        // to delete a read-only file.
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(path());
    }

    void integerForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -999 for no integer
        QTest::newRow("decimal") << "30" << 30;
        QTest::newRow("plus") << "+7" << 7;
        QTest::newRow("minus") << "-4" << -4;
        QTest::newRow("leading zeros") << "00123" << 123;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        // 2147483648 does not fit an int, so the smallest value is built as -2147483647 - 1.
        QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
        QTest::newRow("one above largest") << "2147483648" << -999;
        QTest::newRow("one below smallest") << "-2147483649" << -999;
        QTest::newRow("0x") << "0x1E" << 30;
        QTest::newRow("0X") << "0X1e" << 30;
        QTest::newRow("x") << "x1E" << 30;
        QTest::newRow("X") << "X1E" << 30;
        QTest::newRow("dollar") << "$1E" << 30;
        // Hex digits are taken as a 32-bit pattern: 0x80000000 is the sign bit alone, hence
        // -2147483648, and all ones are -1.
        QTest::newRow("hex pattern") << "0x80000000" << int(-2147483647 - 1);
        QTest::newRow("hex all ones") << "$FFFFFFFF" << -1;
        // Nine digits whose value still fits are accepted; the next row, 2^32, needs a 33rd bit
        // and is not.
        QTest::newRow("hex leading zeros") << "0x000000001" << 1;
        QTest::newRow("nine hex digits") << "0x100000000" << -999;
        QTest::newRow("hex with sign") << "-$1E" << -999;
        QTest::newRow("bare prefix") << "0x" << -999;
        QTest::newRow("word after number") << "30 abc" << -999;
        QTest::newRow("blank in front") << " 12" << -999;
        QTest::newRow("empty") << "" << -999;
        QTest::newRow("lone sign") << "-" << -999;
        QTest::newRow("decimal separator") << "5,5" << -999;
        QTest::newRow("eleven nines") << "99999999999" << -999;
        QTest::newRow("letters after digit") << "12abc" << -999;
    }
    void integerForms()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        // -999 marks an empty optional, so no row may use the text "-999" itself.
        QCOMPARE(toInt32(text).value_or(-999), value);
    }

    void conversionFailureText()
    {
        try {
            strToInt(QStringLiteral("12abc"));
            // Reached when strToInt() returns without throwing; QFAIL records the failure and
            // leaves the function.
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QString::fromUtf8("'12abc' ist kein gültiger Integerwert"));
        }
    }

    void readingMesszeit_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("value");
        QTest::newRow("hex") << QByteArray("[Messung]\nMesszeit=0x1E\n") << 30;
        // An unusable number gives the caller's default, 2 here, not the 30 at its front. A row
        // that expects 2 expects the default, so no row stores a 2.
        QTest::newRow("word after number") << QByteArray("[Messung]\nMesszeit=30 abc\n") << 2;
        QTest::newRow("empty value") << QByteArray("[Messung]\nMesszeit=\n") << 2;
        QTest::newRow("blanks around") << QByteArray("[Messung]\n  Messzeit =  17  \n") << 17;
        QTest::newRow("names in other case") << QByteArray("[mESSUNG]\nMESSZEIT=9\n") << 9;
        QTest::newRow("CR LF lines") << QByteArray("[Messung]\r\nMesszeit=8\r\n") << 8;
        QTest::newRow("key in another section") << QByteArray("[COM]\nMesszeit=9\n[Messung]\nx=1\n") << 2;
        QTest::newRow("missing section") << QByteArray("[COM]\nPort=COM3\n") << 2;
        QTest::newRow("first of two keys") << QByteArray("[Messung]\nMesszeit=4\nMesszeit=5\n") << 4;
    }
    void readingMesszeit()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, value);
        write(file);
        QCOMPARE(TIniFile(path()).ReadInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), 2), value);
    }

    void readingPort()
    {
        // The one object is kept while the file changes below, and its answers must follow the
        // file's present content.
        TIniFile ini(path());
        QCOMPARE(ini.ReadString("COM", "Port", "COM1"), QStringLiteral("COM1")); // no file
        write("[COM]\nPort=\n");
        QCOMPARE(ini.ReadString("COM", "Port", "COM1"), QString()); // present but empty
        write("[COM]\nPort=" + QByteArray(3000, 'A') + "\n");
        // A long value is cut, not refused: 2047 of the 3000 characters come back.
        QCOMPARE(ini.ReadString("COM", "Port", "COM1").size(), 2047);
        write("[COM]\nPort=\xC4rger\n"); // 8-bit text of the ANSI code page
        QCOMPARE(ini.ReadString("COM", "Port", "COM1"), QString::fromUtf8("Ärger"));
    }

    void writingKeepsTheRest()
    {
        write("; notes\r\n[COM]\r\nport=COM3\r\nBaud=4800\r\n\r\n[Other]\r\nx=1\r\n");
        TIniFile ini(path());
        ini.WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), 12);
        ini.WriteString(QStringLiteral("COM"), QStringLiteral("Port"), QStringLiteral("ttyUSB0"));
        ini.WriteString(QStringLiteral("Other"), QStringLiteral("y"), QStringLiteral("2"));
        // The matched line stays in place but takes the caller's spelling (port becomes Port), a
        // new key goes to the end of its section, and a missing section to the end of the file.
        QCOMPARE(read(), QByteArray("; notes\r\n[COM]\r\nPort=ttyUSB0\r\nBaud=4800\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n"
                                    "[Messung]\r\nMesszeit=12\r\n"));
    }

    void lastLineWithoutLineEndKeepsItsBytes()
    {
        // Without a line feed the two CRs are no line end: they stay as bytes and a line feed is
        // added before the new section, yet the value reads as COM4 without them.
        write("[COM]\nPort=COM4\r\r");
        TIniFile(path()).WriteString(QStringLiteral("Messung"), QStringLiteral("Messzeit"), QStringLiteral("5"));
        QCOMPARE(read(), QByteArray("[COM]\nPort=COM4\r\r\n[Messung]\nMesszeit=5\n"));
        QCOMPARE(TIniFile(path()).ReadString("COM", "Port", ""), QStringLiteral("COM4"));
    }

    void writingCreatesTheFile()
    {
        TIniFile ini(path());
        ini.WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), -7);
        // With no earlier line to copy a line end from, a plain line feed is used.
        QCOMPARE(read(), QByteArray("[Messung]\nMesszeit=-7\n"));
    }

    void readOnlyFileIsRefused()
    {
        write("[Messung]\nMesszeit=3\n");
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        try {
            TIniFile(path()).WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), 5);
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QStringLiteral("In %1 kann nicht geschrieben werden").arg(path()));
        }
        // The refusal must not have emptied or shortened the file.
        QCOMPARE(read(), QByteArray("[Messung]\nMesszeit=3\n"));
    }

    void missingDirectoryIsRefused()
    {
        const QString name = dir.filePath(QStringLiteral("gone/brenk.ini"));
        // A write creates a missing file but not a missing directory.
        QVERIFY_THROWS_EXCEPTION(EFailure, TIniFile(name).WriteString("COM", "Port", "COM2"));
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
