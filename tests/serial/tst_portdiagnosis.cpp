// What the port's error details say about a device that cannot be opened or
// went away, against real files, links, pseudo-terminals and processes. Each
// opening is a real open() whose error number goes into the diagnosis; checks
// as another user run this program again under setpriv.
#include "Pty.h"

#include "serial/PortDiagnosis.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

// Opens the device as the port does: 0, or the error number of open(), or of
// tcgetattr() for a node that opens but is no terminal.
int openError(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    termios settings{};
    const int error = ::tcgetattr(fd, &settings) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

QString diagnosedOpening(const QByteArray &path)
{
    const int error = openError(path);
    return error ? diagnoseOpenFailure(path, error) : QStringLiteral("(opened)");
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// The same opening as another user: this program again, under setpriv.
QString diagnosedOpeningAs(uid_t uid, gid_t gid, const QByteArray &path)
{
    QProcess child;
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                 QStringLiteral("--clear-groups"), QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--open"), QFile::decodeName(path)});
    if (!child.waitForFinished(30000))
        return QStringLiteral("(setpriv did not finish)");
    // Anything on its error output (a sanitizer's report) stands in place of the text.
    const QByteArray errors = child.readAllStandardError();
    if (!errors.isEmpty() || child.exitCode() != 0)
        return QStringLiteral("(exit code %1) %2").arg(child.exitCode()).arg(QString::fromUtf8(errors));
    return QString::fromUtf8(child.readAllStandardOutput());
}

// A program left running for the test, ended and reaped with the fixture.
struct Child {
    pid_t pid = -1;
    explicit Child(const QList<QByteArray> &argv)
    {
        std::vector<char *> args;
        for (const QByteArray &a : argv)
            args.push_back(const_cast<char *>(a.constData()));
        args.push_back(nullptr);
        if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
            pid = -1;
    }
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    QString name() const
    {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : QString();
    }
};

void verifyMentions(const QString &text, const QStringList &fragments)
{
    for (const QString &fragment : fragments) {
        if (!text.contains(fragment))
            QFAIL(qPrintable(QStringLiteral("\"%1\" not in:\n%2").arg(fragment, text)));
    }
}

} // namespace

class TestPortDiagnosis : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QByteArray at(const char *name) const { return QFile::encodeName(dir_.filePath(QString::fromLatin1(name))); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QFile file(dir_.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(QFile::link(QStringLiteral("/dev/ttyUSB97"), dir_.filePath(QStringLiteral("usb-adapter"))));
    }

    void notThere_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("says");
        QTest::newRow("no such device") << QByteArray("/dev/ttyGEIGER7")
                                        << QStringList{"/dev/ttyGEIGER7 does not exist.", "Plug the adapter in"};
        QTest::newRow("Windows name") << QByteArray("/dev/COM1")
                                      << QStringList{"/dev/COM1 does not exist.", "\"COM1\" is a Windows port name"};
        QTest::newRow("unplugged adapter's link")
            << at("usb-adapter")
            << QStringList{dir_.filePath("usb-adapter") + " is a link to /dev/ttyUSB97, which does not exist",
                           "Plug the adapter in again"};
        QTest::newRow("regular file") << at("plain")
                                      << QStringList{dir_.filePath("plain") + " is a regular file, not a serial device"};
        QTest::newRow("folder") << at("folder")
                                << QStringList{dir_.filePath("folder") + " is a folder, not a serial device"};
        QTest::newRow("device of another kind")
            << QByteArray("/dev/null") << QStringList{"/dev/null is a device of another kind", "not a serial device"};
    }
    void notThere()
    {
        QFETCH(QByteArray, path);
        QFETCH(QStringList, says);
        const QString text = diagnosedOpening(path);
        verifyMentions(text, says);
        // Which devices there are instead, whether or not this machine has any.
        QVERIFY2(text.contains(QLatin1String("Serial devices present: /dev/"))
                     || text.contains(QLatin1String("No serial device is present")),
                 qPrintable(text));
    }

    // A program holding the port for itself alone (TIOCEXCL, as terminal
    // programs do) is named with its process id. Root is never kept out, so
    // as root both sides run as "nobody".
    void heldByAnotherProgram()
    {
        Pty pty;
        QVERIFY(!pty.name.isEmpty());
        QVERIFY(::ioctl(pty.slave, TIOCEXCL) == 0);
        QVERIFY(::fchmod(pty.slave, 0666) == 0);
        const bool root = isRoot();
        if (root && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("as root, the holder and the opener must be another user: setpriv is missing");
        QList<QByteArray> argv{"sleep", "60"};
        if (root)
            argv = QList<QByteArray>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"} + argv;
        Child holder(argv);
        QVERIFY(holder.pid > 0);
        QTRY_COMPARE(holder.name(), QStringLiteral("sleep"));
        pty.closeSlave();

        const QString text = root ? diagnosedOpeningAs(65534, 65534, pty.name) : diagnosedOpening(pty.name);
        verifyMentions(text, {QStringLiteral("%1 is in use by another program: sleep (process %2).")
                                  .arg(QString::fromLatin1(pty.name))
                                  .arg(holder.pid),
                              QStringLiteral("kill %1").arg(holder.pid)});
    }

    // The lock file of another program, in the forms programs write it, found
    // also when the port is named by a link to the device.
    void lockTaken_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("Qt") << 0 << QByteArray("\nsleep\nhost\n");
        QTest::newRow("UUCP") << 10 << QByteArray("\n");
    }
    void lockTaken()
    {
        QFETCH(int, width);
        QFETCH(QByteArray, rest);
        Pty pty;
        pty.closeSlave();
        const QByteArray link = at("ttyGEIGER");
        QFile::remove(QFile::decodeName(link));
        QVERIFY(::symlink(pty.name.constData(), link.constData()) == 0);
        Child holder({"sleep", "60"});
        QTRY_COMPARE(holder.name(), QStringLiteral("sleep"));

        // The terminal is ours: a lock file there is left over from an earlier holder.
        QFile lock(QFile::decodeName(portLockFile(pty.name)));
        lock.remove();
        QVERIFY2(lock.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(lock.fileName()));
        const auto removeLock = qScopeGuard([&] { lock.remove(); });
        lock.write(QByteArray::number(holder.pid).rightJustified(width, ' ') + rest);
        lock.close();

        verifyMentions(diagnoseOpenFailure(link, PortLockTaken),
                       {QStringLiteral("%1 is in use by another program: sleep (process %2).")
                            .arg(QFile::decodeName(link))
                            .arg(holder.pid),
                        QStringLiteral("lock file %1 names process %2").arg(lock.fileName()).arg(holder.pid)});
    }

    // A lock file that is a link is no program's lock: its target's content
    // names no holder, and the refusal says so instead of naming that process.
    void lockFileIsALink()
    {
        Pty pty;
        pty.closeSlave();
        Child other({"sleep", "60"});
        QTRY_COMPARE(other.name(), QStringLiteral("sleep"));
        const QByteArray target = at("not-a-lock");
        QFile t(QFile::decodeName(target));
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write(QByteArray::number(other.pid) + "\n");
        t.close();
        const QByteArray lock = portLockFile(pty.name);
        QFile::remove(QFile::decodeName(lock));
        QVERIFY(::symlink(target.constData(), lock.constData()) == 0);
        const auto removeLock = qScopeGuard([&] { QFile::remove(QFile::decodeName(lock)); });

        const QString text = diagnoseOpenFailure(pty.name, PortLockTaken);
        QVERIFY2(!text.contains(QStringLiteral("process %1").arg(other.pid)), qPrintable(text));
        verifyMentions(text, {QStringLiteral("which names no process")});
    }

    // The lock Qt Serial Port takes for a port is the file looked at.
    void lockOfQtSerialPort()
    {
        Pty pty;
        pty.closeSlave();
        QSerialPort port(QString::fromLatin1(pty.name));
        QVERIFY(port.open(QIODevice::ReadWrite));
        QVERIFY2(QFile::exists(QFile::decodeName(portLockFile(pty.name))), portLockFile(pty.name).constData());
    }

    // A user kept out by the device's group: not a member, or a member only
    // since this login began.
    void permissionDenied_data()
    {
        QTest::addColumn<QByteArray>("ownerGroup");
        QTest::addColumn<QByteArray>("loginGroup");
        QTest::addColumn<QStringList>("says");
        QTest::addColumn<QStringList>("doesNotSay");
        QTest::newRow("not a member") << QByteArray("dialout") << QByteArray("nogroup")
                                      << QStringList{"is owned by group \"dialout\" (permissions crw-rw----)",
                                                     "you (user nobody) are not a member",
                                                     "sudo usermod -aG dialout nobody", "log out and log in again"}
                                      << QStringList{};
        // "nobody"'s own group in the user database, but not in this login's groups.
        QTest::newRow("joined since the login")
            << QByteArray("nogroup") << QByteArray("daemon")
            << QStringList{"is owned by group \"nogroup\"", "You (user nobody) are a member of it",
                           "Log out and log in again"}
            << QStringList{"usermod"};
    }
    void permissionDenied()
    {
        QFETCH(QByteArray, ownerGroup);
        QFETCH(QByteArray, loginGroup);
        QFETCH(QStringList, says);
        QFETCH(QStringList, doesNotSay);
        if (!isRoot() || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs root and setpriv to give a device to a group and open it as another user");
        const passwd *nobody = ::getpwnam("nobody");
        const auto gidOf = [](const QByteArray &name) {
            const struct group *g = ::getgrnam(name.constData());
            return g ? g->gr_gid : gid_t(-1);
        };
        const gid_t ownerGid = gidOf(ownerGroup), loginGid = gidOf(loginGroup);
        if (!nobody || nobody->pw_gid != 65534 || ownerGid == gid_t(-1) || loginGid == gid_t(-1))
            QSKIP("the user nobody, its group nogroup, or the groups dialout and daemon are missing");

        Pty pty;
        QVERIFY(!pty.name.isEmpty());
        QVERIFY(::fchown(pty.slave, 0, ownerGid) == 0);
        QVERIFY(::fchmod(pty.slave, 0660) == 0);
        const QString text = diagnosedOpeningAs(65534, loginGid, pty.name);
        verifyMentions(text, says);
        QVERIFY(text.startsWith(QString::fromLatin1(pty.name)));
        for (const QString &wrong : doesNotSay)
            QVERIFY2(!text.contains(wrong), qPrintable(text));
    }

    // After the open device went away: gone with its node, or hung up.
    void lost()
    {
        Pty unplugged;
        unplugged.closeSlave();
        const QByteArray link = at("ttyLOST");
        QVERIFY(::symlink(unplugged.name.constData(), link.constData()) == 0);
        ::close(std::exchange(unplugged.master, -1));
        QTRY_VERIFY(!QFile::exists(QString::fromLatin1(unplugged.name)));
        verifyMentions(diagnoseLoss(link),
                       {QStringLiteral("%1 is a link to %2, which is gone")
                            .arg(QFile::decodeName(link), QString::fromLatin1(unplugged.name)),
                        QStringLiteral("Plug it in again.")});

        Pty hungUp;
        verifyMentions(diagnoseLoss(hungUp.name),
                       {QString::fromLatin1(hungUp.name) + QStringLiteral(" is still there, but the line was hung up")});
    }
};

int main(int argc, char **argv)
{
    // The opening as another user (see diagnosedOpeningAs): prints the diagnosis.
    if (argc == 3 && qstrcmp(argv[1], "--open") == 0) {
        std::fputs(diagnosedOpening(argv[2]).toUtf8().constData(), stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestPortDiagnosis test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portdiagnosis.moc"
