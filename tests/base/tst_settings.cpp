// The settings file: integer forms, names without regard to case, what a write
// keeps (other lines, their line ends, a byte-order mark, the file itself with
// its inode, owner, mode, links), failing writes that leave the file as it was,
// and the refusal of a file that may not be written or is no settings file.
#include "Files.h"
#include "SmallDisk.h"

#include "base/IniFile.h"
#include "base/Failure.h"
#include "base/StrToInt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>

#include <memory>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// With followLinks the result describes the file a link leads to, otherwise the link itself. A
// path that cannot be examined gives an all-zero struct instead of a failure, so the identity
// comparisons below mean something only for a path that exists.
struct stat statOf(const QString &path, bool followLinks = true)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if ((followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        st = {};
    return st;
}

// Runs the write in a child process as an ordinary user: "nobody" when the test
// runs as root (root writes anywhere), else the test's own user. Returns what
// the child ended with: 0 written, 1 refused with the failure, else a crash.
int writeAsOrdinaryUser(const QString &file, int measuringTime)
{
    // The account is looked up before the fork, so the child only has to switch to it. 65534
    // stands in where the system has no such entry.
    const passwd *nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    const pid_t child = fork();
    if (child == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Emptying the supplementary groups keeps root's from granting access the ordinary
        // user lacks. Exit code 3 keeps a failed switch apart from a refused write, which is 1.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(3);
        try {
            TIniFile(file).WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), measuringTime);
        } catch (const EFailure &) {
            _exit(1);
        }
        // The child is a copy of the whole test process. _exit ends it on the spot; returning
        // would carry on with the tests a second time, and exit would run the parent's exit
        // handlers and flush its copied output buffers.
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    // A child ended by a signal gives 128 plus the signal's number, for example 139 for signal 11,
    // so a crash cannot be taken for 0 or 1. The -1 above means there was no child or no status to
    // report.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

// Runs TIniFile against real files and compares the resulting bytes, or the values read back. init
// gives each test function, and each row of a data table, a fresh temporary directory, so path()
// names a file that does not exist until the test writes it. Most tests put a known content there
// with write(), act through TIniFile and look at the outcome with read(), which bypasses TIniFile.
// Tests about owners, devices or a full disk do more when run as root and skip or use a substitute
// otherwise.
class SettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString path() const { return dir->filePath(QStringLiteral("brenk.ini")); }
    // Replaces the whole content. The file object closes at the end of the function, so the bytes
    // are in place for TIniFile when it returns. A failed QVERIFY leaves only this helper, not the
    // test that called it.
    void write(const QByteArray &content)
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QByteArray read() const { return fileBytes(path()); }
    static QString cannotWrite(const QString &name)
    {
        return QStringLiteral("In %1 kann nicht geschrieben werden").arg(name);
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    void cleanup()
    {
        // Undoes the read-only mode that readOnlyFileIsRefused sets. The result is ignored because
        // some tests never create a file under this name.
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
        dir.reset();
    }

    void integerForms_data()
    {
        QTest::addColumn<QString>("text");
        // The marker works because no row expects -999 as a real value; a new row must not use it
        // as one.
        QTest::addColumn<int>("value"); // -999 for no integer
        QTest::newRow("decimal") << "30" << 30;
        QTest::newRow("plus") << "+7" << 7;
        QTest::newRow("minus") << "-4" << -4;
        QTest::newRow("leading zeros") << "00123" << 123;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        // Written as a difference because 2147483648 does not fit an int, so negating it would not
        // give an int constant.
        QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
        QTest::newRow("one above largest") << "2147483648" << -999;
        QTest::newRow("one below smallest") << "-2147483649" << -999;
        QTest::newRow("0x") << "0x1E" << 30;
        QTest::newRow("0X") << "0X1e" << 30;
        QTest::newRow("x") << "x1E" << 30;
        QTest::newRow("X") << "X1E" << 30;
        QTest::newRow("dollar") << "$1E" << 30;
        // Hexadecimal digits are a 32-bit pattern, not a magnitude: 0x80000000 sets only the sign
        // bit and is the smallest integer, while the same number in decimal, 2147483648, is out of
        // range above.
        QTest::newRow("hex pattern") << "0x80000000" << int(-2147483647 - 1);
        QTest::newRow("hex all ones") << "$FFFFFFFF" << -1;
        // Leading zeros do not count towards the eight digits that fit: these nine digits are
        // still 1, whereas 0x100000000 in the next row needs 33 bits and is refused.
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
        QCOMPARE(toInt32(text).value_or(-999), value);
    }

    // strToInt reports by an exception what toInt32 reports by an empty result, and its message
    // quotes the offending text.
    void conversionFailureText()
    {
        try {
            strToInt(QStringLiteral("12abc"));
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QString::fromUtf8("'12abc' ist kein gültiger Integerwert"));
        }
    }

    // The test reads with a default of 2, which no row stores as its value, so an expected 2 means
    // the default was used. "30 abc" therefore shows that a number with something after it is not
    // read as 30.
    void readingMesszeit_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("value");
        QTest::newRow("hex") << QByteArray("[Messung]\nMesszeit=0x1E\n") << 30;
        QTest::newRow("word after number") << QByteArray("[Messung]\nMesszeit=30 abc\n") << 2;
        QTest::newRow("empty value") << QByteArray("[Messung]\nMesszeit=\n") << 2;
        QTest::newRow("blanks around") << QByteArray("[Messung]\n  Messzeit =  17  \n") << 17;
        QTest::newRow("names in other case") << QByteArray("[mESSUNG]\nMESSZEIT=9\n") << 9;
        QTest::newRow("CR LF lines") << QByteArray("[Messung]\r\nMesszeit=8\r\n") << 8;
        QTest::newRow("key in another section") << QByteArray("[COM]\nMesszeit=9\n[Messung]\nx=1\n") << 2;
        QTest::newRow("missing section") << QByteArray("[COM]\nPort=COM3\n") << 2;
        QTest::newRow("first of two keys") << QByteArray("[Messung]\nMesszeit=4\nMesszeit=5\n") << 4;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[Messung]\r\nMesszeit=9\r\n") << 9;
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
        // One object serves all the reads while the file changes underneath it, so this also pins
        // that a read sees the file's present content and not that of the construction.
        TIniFile ini(path());
        QCOMPARE(ini.ReadString("COM", "Port", "COM1"), QStringLiteral("COM1")); // no file
        write("[COM]\nPort=\n");
        // Unlike ReadInteger, which falls back to its default for an empty value, ReadString gives
        // the empty text: only a missing key takes the default.
        QCOMPARE(ini.ReadString("COM", "Port", "COM1"), QString()); // present but empty
        write("[COM]\nPort=" + QByteArray(3000, 'A') + "\n");
        // Longer values are cut to 2047 characters, here from 3000, without a failure.
        QCOMPARE(ini.ReadString("COM", "Port", "COM1").size(), 2047);
        write("[COM]\nPort=\xC4rger\n"); // 8-bit text of the ANSI code page
        QCOMPARE(ini.ReadString("COM", "Port", "COM1"), QString::fromUtf8("Ärger"));
    }

    void writingKeepsTheRest()
    {
        write("; notes\r\n[COM]\r\nport=COM3\r\nBaud=4800\r\n\r\n[Other]\r\nx=1\r\n");
        TIniFile ini(path());
        // The new section goes to the end of the file. The key y, written later, still lands
        // behind x=1 inside [Other], ahead of [Messung], and the replaced line takes the caller's
        // spelling, so port becomes Port.
        ini.WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), 12);
        ini.WriteString(QStringLiteral("COM"), QStringLiteral("Port"), QStringLiteral("ttyUSB0"));
        ini.WriteString(QStringLiteral("Other"), QStringLiteral("y"), QStringLiteral("2"));
        QCOMPARE(read(), QByteArray("; notes\r\n[COM]\r\nPort=ttyUSB0\r\nBaud=4800\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n"
                                    "[Messung]\r\nMesszeit=12\r\n"));
    }

    void lastLineWithoutLineEndKeepsItsBytes()
    {
        // Only the line feed ends a line. The two carriage returns after COM4 belong to an
        // unfinished last line, so appending a section completes it with the line feed of the
        // first line and leaves both in place. Reading drops them from the value.
        write("[COM]\nPort=COM4\r\r");
        TIniFile(path()).WriteString(QStringLiteral("Messung"), QStringLiteral("Messzeit"), QStringLiteral("5"));
        QCOMPARE(read(), QByteArray("[COM]\nPort=COM4\r\r\n[Messung]\nMesszeit=5\n"));
        QCOMPARE(TIniFile(path()).ReadString("COM", "Port", ""), QStringLiteral("COM4"));
    }

    // A program killed at any system call of a rewrite leaves the file with
    // the old value or the new one, never a mixture, also where the last line
    // has no line end and the value changes its length.
    void killedWhileRewriting_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("longer, no final line end") << QByteArray("[Messung]\nMesszeit=9") << "Messung" << "Messzeit" << "10";
        QTest::newRow("much longer, no final line end") << QByteArray("[Messung]\r\nMesszeit=5") << "Messung" << "Messzeit" << "120";
        QTest::newRow("shorter, no final line end") << QByteArray("[Messung]\nMesszeit=120") << "Messung" << "Messzeit" << "5";
        QTest::newRow("port, no final line end") << QByteArray("[Messung]\nMesszeit=2\n[COM]\nPort=/tmp/pty")
                                                 << "COM" << "Port" << "/tmp/ptyUSB";
        QTest::newRow("longer, line end") << QByteArray("[COM]\nPort=COM1\n[Messung]\nMesszeit=9\n") << "Messung" << "Messzeit" << "300";
        QTest::newRow("new key") << QByteArray("[COM]\nPort=COM4") << "Messung" << "Messzeit" << "7";
    }
    void killedWhileRewriting()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QStringList keys{QStringLiteral("COM/Port"), QStringLiteral("Messung/Messzeit")};
        const auto values = [this, &keys] {
            QStringList v;
            const TIniFile ini(path());
            for (const QString &k : keys)
                v.append(ini.ReadString(k.section(u'/', 0, 0), k.section(u'/', 1), QStringLiteral("<none>")));
            return v;
        };
        write(content);
        const QStringList before = values();
        QStringList after = before;
        // Each row's section and key must spell one of the entries in keys exactly; otherwise
        // indexOf gives -1 and there is no element to assign to.
        after[keys.indexOf(section + u'/' + key)] = value;

        int killed = 0;
        for (const char *when : {"before", "after"}) {
            // Each round kills the writer one call later, until it gets through unharmed because
            // it makes fewer than n calls on the file. That way the loop reaches each of the
            // intercepted calls without knowing their number.
            for (int n = 1;; ++n) {
                // The old content is put back each round, since the run before may have been
                // killed after the new value was already in place.
                write(content);
                QProcess writer;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(GEIGER_KILLAT));
                env.insert(QStringLiteral("KILLAT_FILE"), path());
                env.insert(QStringLiteral("KILLAT_N"), QString::number(n));
                env.insert(QStringLiteral("KILLAT_WHEN"), QString::fromLatin1(when));
                // The address sanitizer stops a program when its runtime is not the first library
                // loaded, and the preloaded library comes before it. The option turns that check
                // off, appended so that options already set stay in force.
                env.insert(QStringLiteral("ASAN_OPTIONS"),
                           env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
                writer.setProcessEnvironment(env);
                writer.start(QStringLiteral(GEIGER_INI_WRITER), {path(), section, key, value});
                QVERIFY(writer.waitForFinished(20000));
                const QStringList found = values();
                QVERIFY2(found == before || found == after,
                         qPrintable(QStringLiteral("killed %1 call %2: %3 in\n%4")
                                        .arg(QString::fromLatin1(when))
                                        .arg(n)
                                        .arg(found.join(u','), QString::fromLatin1(read()))));
                // SIGKILL shows up as a crash exit, so a normal exit means that the n-th call was
                // never reached. The write then has to have succeeded completely, with the new
                // value and not merely either one.
                if (writer.exitStatus() == QProcess::NormalExit) {
                    QCOMPARE(writer.exitCode(), 0);
                    QCOMPARE(found, after);
                    break;
                }
                ++killed;
                // Keeps the loop finite should the writer be killed in each round: the test fails
                // at the twentieth kill.
                QVERIFY(n < 20);
            }
        }
        // If the preloaded library had no effect, both passes would end at n = 1 with nothing
        // killed and the checks above would pass all the same. A single intercepted call, killed
        // once before and once after, already makes two.
        QVERIFY(killed >= 2); // the rewrite was really cut somewhere
    }

    void writingCreatesTheFile()
    {
        TIniFile ini(path());
        ini.WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), -7);
        // With no first line to copy a line end from, the new file gets plain line feeds.
        QCOMPARE(read(), QByteArray("[Messung]\nMesszeit=-7\n"));
    }

    void readOnlyFileIsRefused()
    {
        write("[Messung]\nMesszeit=3\n");
        // Root may open a file for writing whatever its mode, so when the tests run as root this
        // passes only if TIniFile heeds the mode itself.
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        try {
            TIniFile(path()).WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), 5);
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QStringLiteral("In %1 kann nicht geschrieben werden").arg(path()));
        }
        QCOMPARE(read(), QByteArray("[Messung]\nMesszeit=3\n"));
    }

    void byteOrderMarkBeforeTheFirstSection()
    {
        // A file saved by an editor that puts a UTF-8 mark in front: the first
        // section is still found.
        write("\xEF\xBB\xBF[COM]\r\nPort=COM4\r\n");
        QCOMPARE(TIniFile(path()).ReadString("COM", "Port", "COM1"), QStringLiteral("COM4"));
    }

    void writingKeepsLineEndsAndMark_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("mixed line ends") << QByteArray("[COM]\r\nPort=COM3\nBaud=4800\r\n[Messung]\nMesszeit=3\n")
                                         << "COM" << "Port" << "COM5"
                                         << QByteArray("[COM]\r\nPort=COM5\nBaud=4800\r\n[Messung]\nMesszeit=3\n");
        QTest::newRow("new lines take the first line's end")
            << QByteArray("[COM]\nPort=COM3\r\n") << "Messung" << "Messzeit" << "5"
            << QByteArray("[COM]\nPort=COM3\r\n[Messung]\nMesszeit=5\n");
        // The new line goes behind Baud, whose own end is a bare line feed, yet takes CR LF from
        // the first line; Baud's line is not touched.
        QTest::newRow("new key in a CR LF file") << QByteArray("[COM]\r\nBaud=4800\n") << "COM" << "Port" << "COM2"
                                                 << QByteArray("[COM]\r\nBaud=4800\nPort=COM2\r\n");
        // Replacing the last line adds no line end, whereas appending behind such a line has to
        // complete it first.
        QTest::newRow("last line keeps having no end") << QByteArray("[Messung]\r\nMesszeit=3") << "Messung"
                                                       << "Messzeit" << "12"
                                                       << QByteArray("[Messung]\r\nMesszeit=12");
        QTest::newRow("byte-order mark kept")
            << QByteArray("\xEF\xBB\xBF[COM]\r\nPort=COM4\r\n") << "Messung" << "Messzeit" << "5"
            << QByteArray("\xEF\xBB\xBF[COM]\r\nPort=COM4\r\n[Messung]\r\nMesszeit=5\r\n");
        QTest::newRow("mark on a key of the first section")
            << QByteArray("\xEF\xBB\xBF[COM]\nPort=COM4\n") << "com" << "port" << "ttyUSB0"
            << QByteArray("\xEF\xBB\xBF[COM]\nport=ttyUSB0\n");
        QTest::newRow("mark alone") << QByteArray("\xEF\xBB\xBF") << "Messung" << "Messzeit" << "2"
                                    << QByteArray("\xEF\xBB\xBF[Messung]\nMesszeit=2\n");
    }
    void writingKeepsLineEndsAndMark()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        write(before);
        TIniFile(path()).WriteString(section, key, value);
        QCOMPARE(read(), after);
    }

    void portNamesAreBytes()
    {
        // A device name is bytes: one stored as UTF-8 reads as those bytes, one
        // character each, and is written back unchanged.
        const QByteArray name = "/dev/serial/by-id/usb-M\xC3\xBCller_Z\xC3\xA4hler-if00\xFF\x80";
        write("[COM]\nPort=" + name + "\n");
        TIniFile ini(path());
        const QString read = ini.ReadString("COM", "Port", "COM1");
        QCOMPARE(read, QString::fromLatin1(name));
        QCOMPARE(read.size(), name.size());

        // Without the old file the line must be built from the text alone, so equal bytes show
        // that the characters turned back into the same bytes.
        QVERIFY(QFile::remove(path()));
        ini.WriteString(QStringLiteral("COM"), QStringLiteral("Port"), read);
        QCOMPARE(this->read(), "[COM]\nPort=" + name + "\n");

        // A text that cannot be one byte a character is written as its UTF-8
        // bytes, and reads back as those bytes.
        ini.WriteString(QStringLiteral("COM"), QStringLiteral("Port"), QString::fromUtf8("ttyZ\xE2\x82\xAC\xC3\xBC"));
        // The euro sign does not fit one byte, so the whole value goes out as UTF-8, including the
        // ü, which alone would have been a single byte. The six characters written take 4 + 3 + 2
        // = 9 bytes and read back as nine characters.
        QCOMPARE(this->read(), QByteArray("[COM]\nPort=ttyZ\xE2\x82\xAC\xC3\xBC\n"));
        QCOMPARE(ini.ReadString("COM", "Port", "COM1"), QString::fromLatin1("ttyZ\xE2\x82\xAC\xC3\xBC"));
    }

    void fullFileSystem_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("fits");
        // The file fills a whole block of the tmpfs: a value of the same length
        // is written in the blocks the file already has; a longer one needs a
        // block that is not there.
        QTest::newRow("same length") << 5 << true;
        QTest::newRow("needs another block") << 300 << false;
    }
    void fullFileSystem()
    {
        QFETCH(int, value);
        QFETCH(bool, fits);
        if (!SmallDisk::available())
            QSKIP("no full file system to test on: mounting a small tmpfs needs root");
        SmallDisk fs(256);
        const QString name = fs.path() + QStringLiteral("/brenk.ini");
        const QByteArray head = "[COM]\nPort=ttyUSB0\n;", tail = "\n[Messung]\nMesszeit=7\n";
        // The comment line is padded with dashes until the file is exactly 4096 bytes long.
        // Writing 5 for 7 keeps that length, while 300 makes it 4098 and spills into a second
        // block.
        const QByteArray before = head + QByteArray(4096 - head.size() - tail.size(), '-') + tail;
        {
            // The inner scope closes the file, so its bytes have reached the disk before fill()
            // uses up the remaining room.
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(before), before.size());
        }
        QVERIFY(fs.fill());

        TIniFile ini(name);
        if (fits) {
            ini.WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), value);
            QCOMPARE(fileBytes(name), QByteArray(before).replace("Messzeit=7", "Messzeit=" + QByteArray::number(value)));
            return;
        }
        try {
            ini.WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), value);
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), cannotWrite(name));
            QCOMPARE(e.kind(), QStringLiteral("EIniFileException"));
            QVERIFY2(e.details().contains(QStringLiteral("No space left on device")), qPrintable(e.details()));
        }
        // A write that ran out of room halfway must not show: neither a cut-off file nor a longer
        // value partly written is accepted.
        QCOMPARE(fileBytes(name), before); // byte for byte
        QCOMPARE(ini.ReadString("COM", "Port", "COM1"), QStringLiteral("ttyUSB0"));
    }

    void writableFileInUnwritableDirectory()
    {
        // Only the file needs to be writable: the directory may belong to
        // someone else. The file keeps its inode, owner and mode.
        write("[COM]\nPort=ttyUSB0\n[Messung]\nMesszeit=3\n");
        QVERIFY(::chmod(QFile::encodeName(path()).constData(), 0666) == 0);
        // The child may enter the directory but not create, rename or remove anything in it, so a
        // write by way of a temporary file renamed over the old one would fail here.
        QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0555) == 0);
        const struct stat before = statOf(path());

        const int result = writeAsOrdinaryUser(path(), 42);
        // The mode is restored before the first comparison, because a failed comparison leaves the
        // function at once and an ordinary user could then not empty the directory in cleanup.
        QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0);
        QCOMPARE(result, 0);
        QCOMPARE(read(), QByteArray("[COM]\nPort=ttyUSB0\n[Messung]\nMesszeit=42\n"));
        const struct stat after = statOf(path());
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_mode, before.st_mode);
    }

    void fileKeepsItsIdentity()
    {
        // brenk.ini is a link to a file elsewhere, which has a second name and
        // an owner of its own: the link stays a link, the file it points at is
        // written, and that file keeps its inode, owner, mode and both names.
        const QString data = dir->filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        const QString target = data + QStringLiteral("/settings.ini"), second = data + QStringLiteral("/copy.ini");
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Messung]\nMesszeit=3\n");
        }
        // The second name tells writing in place from replacing: a new file renamed over the first
        // name would leave this one with the old value and lower the link count to 1.
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) == 0);
        // The link's text is relative and is resolved from the directory holding the link, not
        // from the working directory of the test.
        QVERIFY(::symlink("data/settings.ini", QFile::encodeName(path()).constData()) == 0);
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
        if (geteuid() == 0)
            QVERIFY(::chown(QFile::encodeName(target).constData(), 65534, 65534) == 0);
        // Taken only after the owner and mode are set, since those are what the write has to
        // preserve.
        const struct stat before = statOf(target);

        TIniFile(path()).WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), 250);

        QCOMPARE(QFileInfo(path()).symLinkTarget(), target);
        const QByteArray expected = "[Messung]\nMesszeit=250\n";
        QCOMPARE(fileBytes(target), expected);
        QCOMPARE(fileBytes(second), expected);
        const struct stat after = statOf(target);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_nlink, nlink_t(2));
    }

    void notASettingsFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("explained"); // a phrase the failure's details hold
        QTest::newRow("named pipe") << "fifo" << "named pipe";
        QTest::newRow("device node") << "device" << "device";
        QTest::newRow("link to a device node") << "link to device" << "device";
        QTest::newRow("directory") << "directory" << "directory";
        QTest::newRow("far too large") << "large" << "larger than";
    }
    void notASettingsFile()
    {
        // Something under the settings file's name that is no settings file is
        // neither read (it could block or never end) nor replaced: it reads as
        // missing, and a write fails, saying why, and leaves it as it was.
        QFETCH(QString, kind);
        QFETCH(QString, explained);
        const QByteArray name = QFile::encodeName(path());
        const QByteArray node = QFile::encodeName(dir->filePath(QStringLiteral("node")));
        const QByteArray large = "[COM]\nPort=COM9\n";
        if (kind == "fifo") {
            QVERIFY(::mkfifo(name.constData(), 0666) == 0);
        } else if (kind == "device" || kind == "link to device") {
            // A node of its own for the null device, so nothing in /dev is at
            // stake; without root, a link to /dev/null, which the user cannot
            // replace anyway.
            const bool made = ::mknod(node.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
            if (kind == "device") {
                if (!made)
                    QSKIP("making a device node needs root");
                // The node is made under another name and then renamed, so the same mknod call
                // serves this row and the one that links to the node.
                QVERIFY(::rename(node.constData(), name.constData()) == 0);
            } else {
                QVERIFY(::symlink(made ? node.constData() : "/dev/null", name.constData()) == 0);
            }
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(path()));
        } else {
            write(large);
            // One byte more than 16 MiB. The file keeps its valid first lines, so reading COM1
            // instead of COM9 below shows that it was refused for its size and not for its
            // content.
            QVERIFY(::truncate(name.constData(), 16 * 1024 * 1024 + 1) == 0); // sparse, costs no room
        }
        // Follows a link, so for the "link to device" row these are the numbers of the device. A
        // regular file put in the link's place would show a different inode and mode.
        const struct stat before = statOf(path());

        TIniFile ini(path());
        QCOMPARE(ini.ReadString("COM", "Port", "COM1"), QStringLiteral("COM1"));
        try {
            ini.WriteString(QStringLiteral("COM"), QStringLiteral("Port"), QStringLiteral("COM2"));
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), cannotWrite(path()));
            QVERIFY2(e.details().contains(explained), qPrintable(e.details()));
        }

        const struct stat after = statOf(path());
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_rdev, before.st_rdev);
        QCOMPARE(after.st_size, before.st_size);
        // Only this row has content to compare, and reading a pipe here could block. The size is
        // already checked, so the leading bytes are enough; the rest is the hole made by truncate.
        if (kind == "large")
            QCOMPARE(read().left(large.size()), large);
    }

    void missingDirectoryIsRefused()
    {
        const QString name = dir->filePath(QStringLiteral("gone/brenk.ini"));
        // A write creates a missing file but not a missing directory: "gone" is never made, and
        // the failure has to reach the caller.
        QVERIFY_THROWS_EXCEPTION(EFailure, TIniFile(name).WriteString("COM", "Port", "COM2"));
    }
};

// Starts the tests without a GUI application object, so they need no display.
QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
