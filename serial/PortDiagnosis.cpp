/*
 * Turns the error number of a failed open, or the loss of an open port, into a text that says what
 * is wrong and what to do about it. diagnoseOpenFailure() picks a text builder by the number, and
 * the builder then asks the system anew through stat, /proc, /sys and the user database, so the
 * text describes the moment of asking, not that of the failure. Commands are only quoted in the
 * text, not run. Lookups that fail give empty or zero values, for which the builders have vaguer
 * wording. heldText() looks for the lock file under the name that portLockFile() forms.
 */
#include "serial/PortDiagnosis.h"

#include <QFile>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- Small readers of the system ------------------------------------------

QByteArray readSmallFile(const QByteArray &path)
{
    // A file that cannot be opened and an empty one look the same to the caller: both give empty
    // bytes.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes;
    char buf[512];
    ssize_t n;
    // Read until the end comes, because files in /proc and /sys do not state a usable size. No
    // further read starts once 4096 bytes are there, and an error ends the loop with what has been
    // read so far.
    while (bytes.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, n);
    ::close(fd);
    return bytes;
}

// Follows links to the end, as from a name in /dev/serial/by-id to /dev/ttyUSB0. Empty when a part
// of the path is missing, so a link whose device is gone gives nothing here; linkTarget() serves
// that case.
QByteArray realPath(const QByteArray &path)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return {};
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

// Takes one step only and does not ask whether the target exists. The target comes as it stands in
// the link, possibly relative, and is empty when path is not a link.
QByteArray linkTarget(const QByteArray &path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf);
    // readlink() writes no closing zero byte, so the length has to come from n.
    return n > 0 ? QByteArray(buf, n) : QByteArray();
}

// Looks at the name itself and not through it: a link that leads nowhere counts as existing.
bool exists(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

QList<int> processIds()
{
    QList<int> pids;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            char *end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            // The whole name must be a number: "4711" is taken, while "self" gives 0 and "12ab"
            // stops at the "a".
            if (pid > 0 && *end == '\0')
                pids.append(int(pid));
        }
        ::closedir(proc);
    }
    return pids;
}

// The kernel keeps at most 15 characters of the name in comm. The result is empty when the process
// has ended in the meantime.
QString processName(int pid)
{
    return QString::fromUtf8(readSmallFile("/proc/" + QByteArray::number(pid) + "/comm").trimmed());
}


struct Process {
    int pid = 0;
    QString name;
};

QString described(const Process &p)
{
    // A process can end between being found and being named; its number is then shown with "a
    // program" in place of the name.
    return QStringLiteral("%1 (process %2)").arg(p.name.isEmpty() ? QStringLiteral("a program") : p.name).arg(p.pid);
}

QString described(const QList<Process> &list)
{
    QStringList names;
    for (const Process &p : list)
        names.append(described(p));
    return names.join(QStringLiteral(", "));
}

// The processes with a file descriptor open on the file st describes. Processes
// whose descriptors cannot be looked into (other users', without root) are
// counted in `hidden`.
struct Holders {
    QList<Process> found;
    int hidden = 0;
};

// Device nodes are compared by the device number they stand for, so two nodes of one device match
// although their inodes differ. The type must agree as well, since character and block devices are
// numbered separately. Other files are the same when file system and inode agree.
bool sameFile(const struct stat &a, const struct stat &b)
{
    if (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode))
        return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Holders holdersOf(const struct stat &device)
{
    Holders holders;
    for (int pid : processIds()) {
        const QByteArray fdDir = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR *dir = ::opendir(fdDir.constData());
        if (!dir) {
            // Only a refusal counts as hidden. A process that ended after the listing fails with
            // another error and is passed over.
            if (errno == EACCES || errno == EPERM)
                ++holders.hidden;
            continue;
        }
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            struct stat st;
            // stat() goes through the entry to the open file itself, so the holder is found
            // whatever name it opened the device by.
            if (::stat((fdDir + '/' + entry->d_name).constData(), &st) == 0 && sameFile(st, device)) {
                holders.found.append({pid, processName(pid)});
                // One match is enough; going on would list a process once for each of its
                // descriptors.
                break;
            }
        }
        ::closedir(dir);
    }
    return holders;
}

QList<Process> processesNamed(const QString &name)
{
    QList<Process> list;
    for (int pid : processIds()) {
        // The names are compared whole, in the form the kernel has cut them to, so a name of more
        // than 15 characters would find nothing.
        if (processName(pid) == name)
            list.append({pid, name});
    }
    return list;
}

QString userName(uid_t uid)
{
    // An id without an entry in the database is shown as its number, so the texts have something
    // to name in either case.
    if (const passwd *pw = ::getpwuid(uid))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    if (const group *gr = ::getgrgid(gid))
        return QString::fromLocal8Bit(gr->gr_name);
    return QString::number(gid);
}

// Whether this process carries the group: only the groups of the login it was
// started from count, whatever the group database says now.
bool processHasGroup(gid_t gid)
{
    // Asked for separately, because the list from getgroups() need not contain the effective
    // group.
    if (::getegid() == gid)
        return true;
    // With a size of 0 the call writes nothing and returns how many groups there are, which sizes
    // the list for the second call.
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(std::max(n, 0));
    const int got = ::getgroups(int(groups.size()), groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the group database puts the user into the group: what a new login gets.
bool databaseHasGroup(uid_t uid, gid_t gid)
{
    const passwd *pw = ::getpwuid(uid);
    if (!pw)
        return false;
    // Copied at once: pw points into storage that later calls to the user database may overwrite.
    const QByteArray name = pw->pw_name;
    const gid_t primary = pw->pw_gid;
    int n = 64;
    std::vector<gid_t> groups(n);
    // When 64 entries are too few the call returns -1 and puts the number needed into n, so the
    // second try has room for them.
    if (::getgrouplist(name.constData(), primary, groups.data(), &n) == -1) {
        groups.resize(n);
        if (::getgrouplist(name.constData(), primary, groups.data(), &n) == -1)
            return false;
    }
    // The search ends at n and not at the end of the vector: the entries behind it are still 0,
    // which would pass for membership in group 0.
    return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

QString modeText(mode_t mode)
{
    QString text;
    text += S_ISCHR(mode) ? u'c' : S_ISBLK(mode) ? u'b' : S_ISDIR(mode) ? u'd' : S_ISLNK(mode) ? u'l' : u'-';
    const char *letters = "rwxrwxrwx";
    // 0400 shifted right by bit goes from the owner's read bit (bit 0) to the others' execute bit
    // (bit 8, value 1). A character device with mode 0660 comes out as "crw-rw----".
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QChar::fromLatin1(letters[bit]) : u'-';
    return text;
}

// --- Pieces of text ---------------------------------------------------------

QString shown(const QByteArray &path)
{
    return QFile::decodeName(path);
}

// A path as a word on a shell command line.
QString shellWord(const QString &word)
{
    static const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:+,=@%");
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return plain.contains(c); }))
        return word;
    // Within single quotes the shell takes everything literally except the quote itself, so each
    // quote closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
    // empty word becomes '' and stays an argument.
    return u'\'' + QString(word).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

QString command(const QString &line)
{
    // The command gets a line of its own and ends with a line break, so text joined behind it
    // starts a new line and needs no leading space.
    return QStringLiteral("\n    ") + line + u'\n';
}

// The device as the texts name it: its path, a relative one with the folder it
// is relative to.
QString named(const QByteArray &path)
{
    if (path.startsWith('/'))
        return shown(path);
    // Given no buffer, getcwd() allocates one that has to be freed here. It returns null when the
    // folder cannot be determined, and free() accepts that.
    char *cwd = ::getcwd(nullptr, 0);
    const QString folder = cwd ? QFile::decodeName(cwd) : QStringLiteral("?");
    std::free(cwd);
    // Both values go into one arg() call, which replaces them in a single pass; a "%2" inside the
    // path is therefore not taken for a place to fill.
    return QStringLiteral("%1 (in the working directory %2)").arg(shown(path), folder);
}

QString systemText(int error)
{
    // The description is in English whatever the locale, like the texts around it, and null for a
    // number the C library does not know.
    const char *text = ::strerrordesc_np(error);
    return text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(error);
}

// Numbers sort by value: ttyS2 before ttyS10.
bool deviceOrder(const QByteArray &a, const QByteArray &b)
{
    const auto split = [](const QByteArray &name) {
        qsizetype digits = name.size();
        while (digits > 0 && name.at(digits - 1) >= '0' && name.at(digits - 1) <= '9')
            --digits;
        // "ttyS10" becomes ("ttyS", 10), and a name without digits at its end gets the number 0.
        // Pairs compare by the first part, then by the number.
        return std::pair(name.left(digits), name.mid(digits).toLongLong());
    };
    return split(a) < split(b);
}

// The serial devices present: ttys with a device behind them in /sys. Built-in
// ports ("ttyS") are listed only where a UART answered: PCs commonly register
// many that have no hardware.
QList<QByteArray> serialDeviceNames()
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir("/sys/class/tty")) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name = entry->d_name;
            if (name.startsWith('.'))
                continue;
            const QByteArray sys = "/sys/class/tty/" + name;
            // Virtual consoles such as tty1 have no "device" entry and drop out here. A device
            // known to the kernel but without a node in /dev could not be opened by name, so it is
            // not offered either.
            if (!exists(sys + "/device") || !exists("/dev/" + name))
                continue;
            // The type is 0 where the kernel found no UART. A type that cannot be read gives empty
            // text, and the port stays in the list.
            if (name.startsWith("ttyS") && readSmallFile(sys + "/type").trimmed() == "0")
                continue;
            names.append(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end(), deviceOrder);
    return names;
}

QString presentDevices()
{
    const QList<QByteArray> names = serialDeviceNames();
    if (names.isEmpty())
        return QStringLiteral("No serial device is present (built-in ports without a UART behind them are not counted).");
    // The stable names udev gives USB adapters, by the device they lead to.
    QList<std::pair<QByteArray, QByteArray>> stable;
    // The folder may be missing, for instance with no USB adapter plugged in; the devices are then
    // listed without second names.
    if (DIR *dir = ::opendir("/dev/serial/by-id")) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const QByteArray link = QByteArray("/dev/serial/by-id/") + entry->d_name;
            // Stored by the device it leads to, which is what the loop below compares. A link that
            // leads nowhere has an empty target and matches no device.
            stable.append({realPath(link), link});
        }
        ::closedir(dir);
    }
    QStringList items;
    for (const QByteArray &name : names) {
        QString item = QStringLiteral("/dev/") + shown(name);
        for (const auto &[target, link] : stable) {
            if (target == "/dev/" + name)
                item += QStringLiteral(" (%1)").arg(shown(link));
        }
        items.append(item);
    }
    return QStringLiteral("Serial devices present: %1.").arg(items.join(QStringLiteral(", ")));
}

// A name a USB serial adapter goes by.
bool looksLikeUsbAdapter(const QByteArray &path)
{
    const QByteArray real = realPath(path);
    // Three spellings are tried. Once an adapter is unplugged the resolved path is empty, but the
    // link's own text, such as "../../ttyUSB0", still tells what it was.
    for (const QByteArray &p : {path, real, linkTarget(path)}) {
        const QByteArray base = p.mid(p.lastIndexOf('/') + 1);
        if (base.startsWith("ttyUSB") || base.startsWith("ttyACM") || p.startsWith("/dev/serial/"))
            return true;
    }
    return false;
}

QString brlttyAdvice()
{
    return QStringLiteral("If no braille display is in use, remove it:") + command(QStringLiteral("sudo apt remove brltty"))
        + QStringLiteral("then unplug the adapter and plug it in again.");
}

// brltty, the braille display service, takes USB serial adapters with some
// common chips for braille displays: the port vanishes or is busy right after
// it appears.
QString brlttyNote(const QByteArray &path)
{
    // The name is checked first, which spares the walk through /proc for other ports. The note is
    // empty where it does not apply, so callers can append it without asking.
    if (!looksLikeUsbAdapter(path))
        return {};
    const QList<Process> brltty = processesNamed(QStringLiteral("brltty"));
    if (brltty.isEmpty())
        return {};
    return QStringLiteral("\n\nbrltty, the braille display service, is running (%1). It takes USB serial adapters with "
                          "certain chips (CH340, CP210x) for braille displays, so that their port disappears or is busy "
                          "right after the adapter is plugged in. ")
               .arg(described(brltty.first()))
        + brlttyAdvice();
}

QString windowsNameNote(const QByteArray &path)
{
    if (!path.startsWith("/dev/"))
        return {};
    const QByteArray name = path.mid(5);
    // "/dev/COM3" and "/dev/com12" match. "/dev/COM" is too short, and "/dev/COMx" fails at the
    // digits.
    if (name.size() < 4 || qstrnicmp(name.constData(), "COM", 3) != 0
        || !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return QStringLiteral(" \"%1\" is a Windows port name; on Linux serial ports are named ttyS0 (built in), "
                          "ttyUSB0 or ttyACM0 (USB adapters) and so on.")
        .arg(shown(name));
}

QByteArray lockFolder()
{
    // Chosen once and kept while the program runs, so the lock file of a device does not change
    // its folder between two calls. The first folder that exists and can be written to is taken,
    // with /tmp as the last resort.
    static const QByteArray folder = [] {
        for (const char *dir : {"/var/lock", "/run/lock"}) {
            struct stat st;
            if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, W_OK) == 0)
                return QByteArray(dir);
        }
        return QByteArray("/tmp");
    }();
    return folder;
}

// "LCK.." and the device's path below /dev with "/" turned into "_".
QByteArray lockName(QByteArray device)
{
    // "/dev/ttyUSB0" gives "LCK..ttyUSB0" and "/dev/pts/3" gives "LCK..pts_3". Turning the slashes
    // into "_" keeps the lock a single file in the lock folder.
    if (device.startsWith("/dev/"))
        device = device.mid(5);
    return "LCK.." + device.replace('/', '_');
}

// The lock files other programs may have taken for the device: ours, after the
// real device, and Qt Serial Port's, after the name it was given.
QList<QByteArray> lockFiles(const QByteArray &path)
{
    QList<QByteArray> files{portLockFile(path)};
    const QByteArray byName = lockFolder() + '/' + lockName(path);
    // For a path that is the device itself both names are equal, and the file is then looked at
    // once.
    if (!files.contains(byName))
        files.append(byName);
    return files;
}

struct Lock {
    QByteArray file;
    int pid = 0;
};

// The first lock file that is there, with the process id it names: the first
// number in it (Qt writes "PID\napp\nhost\n", UUCP-style locks "%10d\n").
Lock takenLock(const QByteArray &path)
{
    for (const QByteArray &file : lockFiles(path)) {
        if (!exists(file))
            continue;
        // The first file present decides, even when no process id can be read from it; pid is then
        // 0. With no file present the caller gets an empty file name.
        return {file, lockFilePid(file)};
    }
    return {};
}

// The list must not be empty, since the general advice names its first entry. brltty is looked for
// in the whole list and takes precedence, wherever it stands.
QString holderAdvice(const QList<Process> &holders)
{
    for (const Process &p : holders) {
        if (p.name == QLatin1String("brltty"))
            return QStringLiteral(" brltty is the braille display service; it takes USB serial adapters with certain chips "
                                  "(CH340, CP210x) for braille displays. ")
                + brlttyAdvice();
    }
    return QStringLiteral(" Close that program, or end it with:") + command(QStringLiteral("kill %1").arg(holders.first().pid))
        + QStringLiteral("and open the port again.");
}

QString heldText(const QByteArray &path, int systemError)
{
    const QString device = named(path);
    QString text;
    struct stat st;
    Holders holders;
    // stat() follows links, so the device itself is compared. If it fails, the list stays empty
    // and the texts further down apply.
    if (::stat(path.constData(), &st) == 0)
        holders = holdersOf(st);
    // A descriptor this process has on the device must not be described as that of another
    // program.
    holders.found.removeIf([](const Process &p) { return p.pid == ::getpid(); });

    // Lock files are consulted only when a lock was the reason. After EBUSY the system itself
    // refused the device, and a lock file lying there would explain nothing.
    const Lock lock = systemError == PortLockTaken ? takenLock(path) : Lock{};
    // The scan of /proc misses a lock holder whose descriptors may not be looked into, so it is
    // added from its lock file while it runs. It goes to the front, where holderAdvice() takes the
    // process for its kill command.
    if (!lock.file.isEmpty() && lock.pid > 0 && processRuns(lock.pid)
        && std::none_of(holders.found.begin(), holders.found.end(), [&](const Process &p) { return p.pid == lock.pid; }))
        holders.found.prepend({lock.pid, processName(lock.pid)});

    if (!holders.found.isEmpty()) {
        text = QStringLiteral("%1 is in use by another program: %2.").arg(device, described(holders.found));
        if (!lock.file.isEmpty() && lock.pid > 0)
            text += QStringLiteral(" (Its lock file %1 names process %2.)").arg(shown(lock.file)).arg(lock.pid);
        return text + holderAdvice(holders.found);
    }
    if (!lock.file.isEmpty()) {
        // The process named here no longer runs: a running one would be in holders.found, and the
        // function would have returned above.
        if (lock.pid > 0)
            return QStringLiteral("%1 is locked by the lock file %2, which names process %3; that process no longer "
                                  "runs, so the lock is left over from a program that ended without removing it. "
                                  "Remove the lock file with:")
                       .arg(device, shown(lock.file))
                       .arg(lock.pid)
                + command(QStringLiteral("sudo rm %1").arg(shellWord(shown(lock.file))))
                + QStringLiteral("and open the port again.");
        return QStringLiteral("%1 is locked by the lock file %2, which names no process. If no other program uses "
                              "the port, remove the lock file with:")
                   .arg(device, shown(lock.file))
            + command(QStringLiteral("sudo rm %1").arg(shellWord(shown(lock.file))))
            + QStringLiteral("and open the port again.");
    }
    text = QStringLiteral("%1 is in use by another program, which has it open for its own use alone.").arg(device);
    // Some processes could not be looked into, so the holder may be among them, and only a search
    // with administrator rights can tell.
    if (holders.hidden > 0)
        text += QStringLiteral(" Which program could not be found: the programs of other users cannot be looked into "
                               "without administrator rights. This names it:")
            + command(QStringLiteral("sudo fuser -v %1").arg(shellWord(shown(path))))
            + QStringLiteral("Close that program and open the port again.");
    else
        text += QStringLiteral(" Close the other program (a terminal program such as minicom or screen, another "
                               "console) and open the port again.");
    return text;
}

QString permissionText(const QByteArray &path)
{
    const QString device = named(path);
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        // A folder on the way cannot be entered.
        QByteArray folder = path;
        // Goes up from the nearest folder: for /a/b/c it tries /a/b, then /a. It stops before the
        // root, and a bare name without a slash has no folder to try.
        while (folder.lastIndexOf('/') > 0) {
            folder.truncate(folder.lastIndexOf('/'));
            if (::access(folder.constData(), X_OK) != 0 && errno == EACCES) {
                struct stat fs;
                // The folder may itself lie behind one that bars the way. Its owner and
                // permissions cannot be read then, and the bracket is left out.
                const bool known = ::stat(folder.constData(), &fs) == 0;
                return QStringLiteral("%1 lies in the folder %2, which you (user %3) may not enter%4. Name a device "
                                      "outside it, or ask its owner for access.")
                    .arg(device, shown(folder), userName(::geteuid()),
                         known ? QStringLiteral(" (owner %1, group %2, permissions %3)")
                                     .arg(userName(fs.st_uid), groupName(fs.st_gid), modeText(fs.st_mode))
                               : QString());
            }
        }
        return QStringLiteral("You (user %1) may not open %2.").arg(userName(::geteuid()), device);
    }

    const uid_t me = ::geteuid();
    const QString user = userName(me);
    const QString group = groupName(st.st_gid);
    const QString mode = modeText(st.st_mode);
    // The kernel judges the owner by the owner's bits alone, even where the group has more rights,
    // so this case comes before the questions about the group.
    if (st.st_uid == me)
        return QStringLiteral("%1 belongs to you (user %2), but its permissions (%3) do not let you read and write it. "
                              "Allow it with:")
                   .arg(device, user, mode)
            + command(QStringLiteral("chmod u+rw %1").arg(shellWord(shown(path))));
    // Both group bits are needed. With mode 0640 the masked value is 040, not 060: joining the
    // group would allow reading only, so the advice to join it must not be reached.
    if ((st.st_mode & 060) != 060)
        return QStringLiteral("%1 may be read and written only by its owner, user %2 (permissions %3); its group "
                              "\"%4\" may not. Ask the administrator to give the device to the group \"dialout\" "
                              "with permissions crw-rw---- (a udev rule), then join that group.")
            .arg(device, userName(st.st_uid), mode, group);
    if (!processHasGroup(st.st_gid)) {
        // The database has the user in the group but the process lacks it: the login is older than
        // the membership, and another usermod would change nothing.
        if (databaseHasGroup(me, st.st_gid))
            return QStringLiteral("%1 is owned by group \"%2\" (permissions %3). You (user %4) are a member of it, but "
                                  "this program was started from a login that began before you joined, and a login "
                                  "keeps the groups it began with. Log out and log in again (or restart the "
                                  "computer), then open the port again.")
                .arg(device, group, mode, user);
        return QStringLiteral("%1 is owned by group \"%2\" (permissions %3), and you (user %4) are not a member. "
                              "Join it with:")
                   .arg(device, group, mode, user)
            + command(QStringLiteral("sudo usermod -aG %1 %2").arg(shellWord(group), shellWord(user)))
            + QStringLiteral("then log out and log in again: the new group counts from the next login on.");
    }
    // Here the group may read and write and this process carries the group, so the permission bits
    // do not explain the refusal.
    return QStringLiteral("%1 is owned by group \"%2\" (permissions %3), you (user %4) are a member, and yet the "
                          "system refused access: a security policy (AppArmor, SELinux, the confinement of a snap or "
                          "flatpak package) or an access list keeps this program out. The kernel's log names the "
                          "refusal:")
               .arg(device, group, mode, user)
        + command(QStringLiteral("sudo journalctl -k -g denied"));
}

QString missingText(const QByteArray &path)
{
    const QString device = named(path);
    struct stat st;
    QString text;
    // lstat() sees the link itself. The open failed because something was missing, so a link that
    // is present must lead to a name that is not.
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        text = QStringLiteral("%1 is a link to %2, which does not exist: the device behind it is gone (an adapter "
                              "unplugged, a simulator ended). Plug the adapter in again, or start the program that "
                              "provides the port.")
                   .arg(device, shown(linkTarget(path)));
    } else if (path.startsWith("/dev/serial/")) {
        text = QStringLiteral("%1 does not exist: the adapter with this name is not plugged in. Plug it in, or name "
                              "one of the devices below.")
                   .arg(device);
    } else {
        text = QStringLiteral("%1 does not exist.").arg(device) + windowsNameNote(path)
            + QStringLiteral(" Plug the adapter in, or name one of the devices below.");
    }
    // The texts above speak of "the devices below", so the list has to follow them.
    return text + QStringLiteral("\n\n") + presentDevices() + brlttyNote(path);
}

QString notSerialText(const QByteArray &path, int systemError)
{
    const QString device = named(path);
    struct stat st;
    QString what;
    // EISDIR settles the matter without a look at the file. Otherwise st is filled here or by the
    // next branch, and a failed stat() has to be dealt with before the type is read from it.
    if (systemError == EISDIR || (::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)))
        what = QStringLiteral("a folder");
    else if (::stat(path.constData(), &st) != 0)
        what = QStringLiteral("something else");
    else if (S_ISREG(st.st_mode))
        what = QStringLiteral("a regular file");
    else if (S_ISCHR(st.st_mode))
        what = QStringLiteral("a device of another kind");
    else if (S_ISFIFO(st.st_mode))
        what = QStringLiteral("a named pipe");
    else if (S_ISSOCK(st.st_mode))
        what = QStringLiteral("a socket");
    else
        what = QStringLiteral("something else");
    return QStringLiteral("%1 is %2, not a serial device. Name a serial device instead.\n\n").arg(device, what)
        + presentDevices();
}

QString noHardwareText(const QByteArray &path, int systemError)
{
    const QString device = named(path);
    const QByteArray real = realPath(path);
    const QByteArray base = real.mid(real.lastIndexOf('/') + 1);
    QString text;
    // Uses the resolved name, so a link to a ttyS port is recognised too. It is asked before the
    // error number, which makes a built-in port without a UART get this text whichever number led
    // here.
    if (base.startsWith("ttyS") && readSmallFile("/sys/class/tty/" + base + "/type").trimmed() == "0")
        text = QStringLiteral("%1 is a built-in serial port that this computer does not have: no UART answers "
                              "behind it. Name another device.")
                   .arg(device);
    else if (systemError == EIO)
        text = QStringLiteral("%1 exists, but the device behind it does not respond (%2): an adapter that is being "
                              "unplugged or is failing, or a port without hardware. Unplug the adapter, plug it in "
                              "again and open the port again.")
                   .arg(device, systemText(systemError));
    else
        text = QStringLiteral("%1 exists, but no device is behind it (%2): the adapter was unplugged, or its driver "
                              "is not loaded. Plug the adapter in again, or name another device.")
                   .arg(device, systemText(systemError));
    return text + QStringLiteral("\n\n") + presentDevices() + brlttyNote(path);
}

} // namespace

QByteArray portLockFile(const QByteArray &devicePath)
{
    // Resolving the links first gives one device one lock file, whether it was opened as
    // /dev/ttyUSB0 or through a by-id link. If it cannot be resolved, the name as given is used.
    const QByteArray real = realPath(devicePath);
    return lockFolder() + '/' + lockName(real.isEmpty() ? devicePath : real);
}

QString diagnoseOpenFailure(const QByteArray &devicePath, int systemError)
{
    if (devicePath.isEmpty())
        return QStringLiteral("No port is named. Name a serial device.\n\n") + presentDevices();
    switch (systemError) {
    // Both mean that someone else has the port, but heldText() still needs the number, because it
    // looks at lock files for the first one only.
    case PortLockTaken:
    case EBUSY:
        return heldText(devicePath, systemError);
    case EACCES:
    case EPERM:
        return permissionText(devicePath);
    case ENOENT:
        return missingText(devicePath);
    case ENODEV:
    case ENXIO:
    case EIO:
        return noHardwareText(devicePath, systemError);
    case ENOTTY:
    case EISDIR:
        return notSerialText(devicePath, systemError);
    case ENOTDIR:
        return QStringLiteral("%1 cannot be a device: a part of its path is a file, not a folder. Name a serial "
                              "device instead.\n\n")
                   .arg(named(devicePath))
            + presentDevices();
    case ELOOP:
        return QStringLiteral("%1 is a link that leads round in a circle (or through too many links). Name the "
                              "device itself.\n\n")
                   .arg(named(devicePath))
            + presentDevices();
    case ENAMETOOLONG:
        return QStringLiteral("The port's name is too long for a path. Name a serial device.\n\n") + presentDevices();
    // No error, no text: the caller gets an empty string.
    case 0:
        return {};
    default:
        return QStringLiteral("Opening %1 failed: %2.").arg(named(devicePath), systemText(systemError));
    }
}

QString diagnoseLoss(const QByteArray &devicePath)
{
    const QString device = named(devicePath);
    struct stat st;
    // A loss comes without an error number, so the path has to tell: if it no longer leads to
    // anything the device is gone, and if it does only the line was hung up.
    if (::stat(devicePath.constData(), &st) != 0) {
        QString text;
        // Tells a link left behind by the lost device from a name that has disappeared altogether.
        if (::lstat(devicePath.constData(), &st) == 0)
            text = QStringLiteral("%1 is a link to %2, which is gone: ").arg(device, shown(linkTarget(devicePath)));
        else
            text = QStringLiteral("%1 is gone: ").arg(device);
        return text
            + QStringLiteral("the adapter was unplugged or lost its power, or the program that provided the port "
                             "ended. Plug it in again.")
            + brlttyNote(devicePath);
    }
    return QStringLiteral("%1 is still there, but the line was hung up: the device at the far end closed it or "
                          "reset itself. Check the device and its cable; if the port does not come back, unplug the "
                          "adapter and plug it in again.")
        .arg(device);
}

bool processRuns(int pid)
{
    // Signal 0 delivers nothing and only checks the process. EPERM means that it exists but
    // belongs to someone else. Numbers of 0 and below address groups of processes in kill() and
    // are turned away first.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

int lockFilePid(const QByteArray &lockFile)
{
    // Not through a link, and never a FIFO or a device: only what a program wrote as its lock.
    const int fd = ::open(lockFile.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A link fails to open because of O_NOFOLLOW, and O_NONBLOCK keeps the open of a FIFO from
    // waiting for a writer. Like a missing file, a refused one gives 0, "no process named".
    if (fd < 0)
        return 0;
    struct stat st;
    QByteArray text;
    // The type is asked of the open descriptor and not of the name, so it is that of the very file
    // read below.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[128];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            text = QByteArray(buf, n);
    }
    ::close(fd);
    bool ok = false;
    // Only the first line counts, without its padding: "      4711\n" and "4711\napp\nhost\n" both
    // give 4711. Text that is not a number, or a number below 1, gives 0, so a positive result can
    // go straight to processRuns().
    const int pid = text.left(text.indexOf('\n')).trimmed().toInt(&ok);
    return ok && pid > 0 ? pid : 0;
}
