// The code map, docs/architecture.md, checked against the code: every
// #include and every library linked, in the source folders, the tests'
// fixture libraries and folders, the benchmarks and the fuzzers, must be
// allowed by the map's tables, and every source file has its line in the map
// of files. A new include across the layers, a header the map cannot name, a
// folder without its row or a file nobody described fails here.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>

namespace {

// What a row of the map stands for.
enum class Kind {
    Source,     // a folder of the layer table
    Fixture,    // a fixture library in tests/support
    TestFolder, // a folder of tests
    Bench,      // a folder of bench
    Fuzzer,     // a fuzz target of fuzz/
};

// One parsed table line. The kind defaults to Source, and readRow() relies on that for the layer
// table: it sets the kind only for the folders beside the source.
struct Row {
    Kind kind = Kind::Source;
    // Taken from the first column of the layer table. It stays 0 for other kinds, and
    // standingProblems() compares it only between two source folders.
    int layer = 0;
    QString folder;       // "base", "tests/support/fakes", "tests/serial", "bench/fit", "fuzz"
    QString name;         // how the needs of other rows name it: "base", "fakes"; else empty
    QStringList targets;  // "geiger_base"
    QStringList needs;    // folders, fixture libraries and libraries, as the table names them
    QString tested;       // a test folder's source folder, when it tests one
};

// The libraries outside the project the tables may name.
const QStringList Libraries{
    QStringLiteral("Qt Core"),      QStringLiteral("Qt Gui"),        QStringLiteral("Qt Widgets"),
    QStringLiteral("Qt Svg"),       QStringLiteral("Qt Network"),    QStringLiteral("Qt SerialPort"),
    QStringLiteral("Qt PrintSupport"),
    QStringLiteral("Qt Test"),      QStringLiteral("Boost.Math"),    QStringLiteral("GSL"),
    QStringLiteral("libxlsxwriter"), QStringLiteral("libmosquitto"), QStringLiteral("QCustomPlot"),
    QStringLiteral("POSIX"),        QStringLiteral("Linux"),         QStringLiteral("X11"),
    QStringLiteral("libvterm"),     QStringLiteral("libFuzzer"),     QStringLiteral("plain C++")};

// What each Qt module brings along.
const QHash<QString, QStringList> QtBrings{
    {QStringLiteral("Qt Widgets"), {QStringLiteral("Qt Gui"), QStringLiteral("Qt Core")}},
    {QStringLiteral("Qt Gui"), {QStringLiteral("Qt Core")}},
    {QStringLiteral("Qt Svg"), {QStringLiteral("Qt Gui"), QStringLiteral("Qt Core")}},
    {QStringLiteral("Qt Network"), {QStringLiteral("Qt Core")}},
    {QStringLiteral("Qt PrintSupport"), {QStringLiteral("Qt Widgets"), QStringLiteral("Qt Gui"), QStringLiteral("Qt Core")}},
    {QStringLiteral("Qt SerialPort"), {QStringLiteral("Qt Core")}},
    {QStringLiteral("Qt Test"), {QStringLiteral("Qt Core")}},
    {QStringLiteral("QCustomPlot"), {QStringLiteral("Qt Widgets"), QStringLiteral("Qt Gui"), QStringLiteral("Qt Core")}}};

// The headers of the C++ standard library and of C's, which every folder may use.
const QSet<QString> StandardHeaders{
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype", "cerrno", "cfenv",
    "cfloat", "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath", "compare", "complex", "concepts",
    "condition_variable", "coroutine", "csetjmp", "csignal", "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib",
    "cstring", "ctime", "cuchar", "cwchar", "cwctype", "deque", "exception", "execution", "filesystem", "format",
    "forward_list", "fstream", "functional", "future", "initializer_list", "iomanip", "ios", "iosfwd", "iostream",
    "istream", "iterator", "latch", "limits", "list", "locale", "map", "memory", "memory_resource", "mutex", "new",
    "numbers", "numeric", "optional", "ostream", "queue", "random", "ranges", "ratio", "regex", "scoped_allocator",
    "semaphore", "set", "shared_mutex", "source_location", "span", "sstream", "stack", "stdexcept", "stop_token",
    "streambuf", "string", "string_view", "syncstream", "system_error", "thread", "tuple", "type_traits",
    "typeindex", "typeinfo", "unordered_map", "unordered_set", "utility", "valarray", "variant", "vector",
    "version", "assert.h", "ctype.h", "errno.h", "fenv.h", "float.h", "inttypes.h", "limits.h", "locale.h",
    "math.h", "setjmp.h", "signal.h", "stdarg.h", "stddef.h", "stdint.h", "stdio.h", "stdlib.h", "string.h",
    "time.h", "uchar.h", "wchar.h", "wctype.h"};

// The system's headers that make a folder need POSIX (pty.h: openpty, which
// goes with the terminal calls).
const QSet<QString> PosixHeaders{"arpa/inet.h", "dirent.h", "dlfcn.h",  "fcntl.h", "grp.h",    "netdb.h",
                                 "netinet/in.h", "poll.h",  "pthread.h", "pty.h",   "pwd.h",    "sched.h",
                                 "spawn.h",     "strings.h", "syslog.h", "termios.h", "unistd.h"};

// The library a header outside the project and outside Qt belongs to; empty
// for the standard library's, "?" for one the map cannot name.
QString libraryOfHeader(const QString &header)
{
    // Empty means that no need has to be listed: IncludeCheck::problem() lets such a header
    // through for every row.
    if (StandardHeaders.contains(header))
        return {};
    if (PosixHeaders.contains(header) || header.startsWith(QLatin1String("sys/")))
        return QStringLiteral("POSIX");
    // The prefix alone decides, so any header below boost/ counts as Boost.Math, whatever part of
    // Boost it belongs to.
    const QList<std::pair<const char *, const char *>> prefixes{
        {"boost/", "Boost.Math"}, {"gsl/", "GSL"},     {"linux/", "Linux"},
        {"X11/", "X11"},          {"fuzzer/", "libFuzzer"}};
    for (const auto &[prefix, library] : prefixes)
        if (header.startsWith(QLatin1String(prefix)))
            return QString::fromLatin1(library);
    // These headers lie in no folder of their own, so the whole name must match. The fallback "?"
    // is kept apart from the empty answer above: empty is allowed, "?" is reported.
    const QHash<QString, QString> single{{QStringLiteral("xlsxwriter.h"), QStringLiteral("libxlsxwriter")},
                                         {QStringLiteral("mosquitto.h"), QStringLiteral("libmosquitto")},
                                         {QStringLiteral("qcustomplot.h"), QStringLiteral("QCustomPlot")},
                                         {QStringLiteral("vterm.h"), QStringLiteral("libvterm")}};
    return single.value(header, QStringLiteral("?"));
}

// The library a word of target_link_libraries names, outside the project and Qt.
QString libraryOfLink(const QString &word)
{
    // The keys are spelled as the CMake files spell them. The text is never evaluated, so
    // ${CMAKE_DL_LIBS} is matched as a literal word.
    const QHash<QString, QString> external{{QStringLiteral("Boost::headers"), QStringLiteral("Boost.Math")},
                                           {QStringLiteral("GSL::gsl"), QStringLiteral("GSL")},
                                           {QStringLiteral("PkgConfig::XLSXWRITER"), QStringLiteral("libxlsxwriter")},
                                           {QStringLiteral("PkgConfig::MOSQUITTO"), QStringLiteral("libmosquitto")},
                                           {QStringLiteral("PkgConfig::VTERM"), QStringLiteral("libvterm")},
                                           {QStringLiteral("X11::X11"), QStringLiteral("X11")},
                                           {QStringLiteral("util"), QStringLiteral("POSIX")},
                                           {QStringLiteral("${CMAKE_DL_LIBS}"), QStringLiteral("POSIX")}};
    // Matched by a part of the word, so a target with a prefix or suffix around the name is
    // recognised too.
    if (word.contains(QLatin1String("QCustomPlot")))
        return QStringLiteral("QCustomPlot");
    // Here an empty answer means unknown, the reverse of libraryOfHeader(); linkProblem() turns it
    // into a complaint.
    return external.value(word);
}

// Splits a table line that begins with "| " and ends with " |". For example "| `tests/base/` |
// what | base, fakes |" gives "`tests/base/`", "what" and "base, fakes".
QStringList cells(const QString &line)
{
    // The separator includes its spaces, so the outer bars are not split off. They stay on the
    // first and last part and are cut there.
    QStringList parts = line.split(QLatin1String(" | "));
    parts.first().remove(0, 2);  // "| "
    parts.last().chop(2);        // " |"
    return parts;
}

// The words between backticks, in their order; a cell without backticks gives an empty list.
QStringList quoted(const QString &text)
{
    static const QRegularExpression quote(QStringLiteral("`([^`]+)`"));
    QStringList found;
    for (auto it = quote.globalMatch(text); it.hasNext();)
        found << it.next().captured(1);
    return found;
}

// Searches subfolders too, so a row answers for everything below its folder. A folder that does
// not exist gives an empty list.
QStringList sourceFiles(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // QDirIterator promises no order; sorting keeps the reports the same from run to run.
    files.sort();
    return files;
}

// A file that cannot be opened reads as empty text. CodeMap::read() takes that for an error, while
// the searches in CMake files and sources simply find nothing in it.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A CMakeLists.txt without its comments.
QString cmakeText(const QString &path)
{
    // Without this step a call that is commented out would still match the patterns for links and
    // targets. The line ends stay, since the pattern stops before them.
    QString cmake = readText(path);
    static const QRegularExpression comment(QStringLiteral("#[^\\n]*"));
    cmake.remove(comment);
    return cmake;
}

// The map as read from the document, with the lookups built from its rows. read() must have
// succeeded before the questions below it mean anything; after that the tests only read it.
class CodeMap {
public:
    // The top folder of the sources, from the environment; all paths in the rows are relative to
    // it.
    QString root;
    QList<Row> rows;
    // Holds copies of the rows, so a change to the list after read() would not show here.
    QHash<QString, Row> byName;            // the rows others stand on: source folders and fixture libraries
    QHash<QString, QString> nameOfTarget;  // "geiger_base" → "base"
    QHash<QString, QString> fixtureHeader; // "FakeClock.h" → "fakes"
    // Kept whole after the tables are parsed, because everyFileHasItsLine() searches it again for
    // the map of files.
    QString text;

    // Parses the tables first and then fills the lookups. On false the error says why and the map
    // is not fit for use.
    bool read(QString &error)
    {
        root = qEnvironmentVariable("GEIGER_SOURCE_DIR");
        text = readText(root + QStringLiteral("/docs/architecture.md"));
        if (text.isEmpty()) {
            error = QStringLiteral("cannot read %1/docs/architecture.md").arg(root);
            return false;
        }
        const QStringList lines = text.split(u'\n');
        // Each line of the document is offered; readRow() drops headings, prose and the head of a
        // table because they match neither pattern.
        for (const QString &line : lines)
            readRow(line);
        for (const Row &r : std::as_const(rows)) {
            // Test folders, benchmarks and fuzzers have no name and stay out. A row that lists one
            // of them as a need is therefore reported by standingProblems() as naming something
            // unknown.
            if (!r.name.isEmpty())
                byName.insert(r.name, r);
            for (const QString &target : r.targets)
                if (!r.name.isEmpty())
                    nameOfTarget.insert(target, r.name);
            // Keyed by the bare file name, as the tests include these headers. This rests on the
            // names being unique among the fixture libraries, since a later insert replaces an
            // earlier one.
            if (r.kind == Kind::Fixture)
                for (const QString &path : sourceFiles(root + u'/' + r.folder))
                    fixtureHeader.insert(QFileInfo(path).fileName(), r.name);
        }
        // Lines that fit no pattern are skipped silently, so a change in the table's layout would
        // leave few rows or none, and the tests would pass with nothing to check. The lower bound
        // turns that into a failure.
        const auto count = std::count_if(rows.cbegin(), rows.cend(), [](const Row &r) { return r.kind == Kind::Source; });
        if (count < 10) {
            error = QStringLiteral("the layer table of docs/architecture.md has %1 rows").arg(count);
            return false;
        }
        return true;
    }

    // The folders and fixture libraries a row stands on, directly and through them.
    QSet<QString> closure(const Row &r) const
    {
        // Doubles as the guard against loops: a name already seen is not expanded again, so two
        // rows that need each other still end the search.
        QSet<QString> seen;
        QStringList todo = r.needs;
        while (!todo.isEmpty()) {
            const QString name = todo.takeLast();
            // Libraries such as "Qt Core" are no rows and are dropped here. The row itself is not
            // added either, which is why IncludeCheck inserts its name separately.
            if (!byName.contains(name) || seen.contains(name))
                continue;
            seen.insert(name);
            todo << byName.value(name).needs;
        }
        return seen;
    }

    // The source folders among a row's closure.
    QSet<QString> sourceFolders(const Row &r) const
    {
        // Fixture libraries drop out of the answer, but the source folders they stand on remain,
        // since the closure has already followed them.
        QSet<QString> folders;
        for (const QString &name : closure(r))
            if (byName.value(name).kind == Kind::Source)
                folders.insert(name);
        return folders;
    }

    // The Qt modules a row may use: its own and those of what it stands on
    // (they come along with their headers); Qt Test in every folder of tests.
    QSet<QString> qtModules(const Row &r) const
    {
        // May hold the same need several times; the set built from it below removes the repeats.
        QStringList needs = r.needs;
        for (const QString &name : closure(r))
            needs << byName.value(name).needs;
        if (r.kind == Kind::TestFolder || r.kind == Kind::Fixture)
            needs << QStringLiteral("Qt Test");
        QSet<QString> modules;
        // The first letter is enough to tell: it fits "Qt ..." and "QCustomPlot", while the row
        // patterns allow only lower-case folder names.
        for (const QString &need : std::as_const(needs))
            if (need.startsWith(QLatin1String("Q"))) {
                modules.insert(need);
                // Only one step is looked up, so each entry of QtBrings must list everything it
                // brings: Qt Widgets names Qt Core itself and not just Qt Gui.
                for (const QString &more : QtBrings.value(need))
                    modules.insert(more);
            }
        return modules;
    }

    // Where a row's named needs are not what its kind may stand on.
    QStringList standingProblems(const Row &r) const;

private:
    // Tries the layer table's pattern, then the one for folders beside the source, and appends a
    // row when either fits.
    void readRow(const QString &line)
    {
        // | 1 | `base/` | `geiger_base` | what it holds | needs |
        static const QRegularExpression layerRow(
            QStringLiteral("^\\| (\\d+) \\| `([a-z]+)/` \\| ([^|]+) \\| [^|]+ \\| ([^|]+) \\|$"));
        // | `tests/support/fakes/` | `geiger_testfakes` | what it holds | needs |, | `tests/base/` | what | needs |
        static const QRegularExpression besideRow(QStringLiteral("^\\| `((tests|bench|fuzz)/[a-z/]*)` \\|.*\\|$"));
        Row r;
        if (const auto m = layerRow.match(line); m.hasMatch()) {
            r.layer = m.captured(1).toInt();
            // The pattern captures the folder without its slash, so "`base/`" gives "base" both as
            // the path and as the name that other rows use.
            r.folder = r.name = m.captured(2);
            r.targets = quoted(m.captured(3));
            r.needs = splitNeeds(m.captured(4));
        } else if (const auto b = besideRow.match(line); b.hasMatch()) {
            // Test folders have three columns and the others four, so the needs are taken from the
            // last cell and not from a fixed position.
            const QStringList c = cells(line);
            r.folder = b.captured(1);
            // Drops the closing slash, "tests/base/" to "tests/base", so that paths can be joined
            // and compared with those of besideFolders().
            r.folder.chop(1);
            r.needs = splitNeeds(c.last());
            // Must be asked before the plain "tests/" case, which a fixture folder's path would
            // fit as well.
            if (r.folder.startsWith(QLatin1String("tests/support/"))) {
                r.kind = Kind::Fixture;
                // The last part of the path: "tests/support/fakes" is known to other rows as
                // "fakes".
                r.name = r.folder.section(u'/', -1);
                r.targets = quoted(c.value(1));
            } else if (r.folder.startsWith(QLatin1String("tests/"))) {
                r.kind = Kind::TestFolder;
                // "tests/serial" gives "serial". Whether a source folder of that name exists is
                // not asked here; standingProblems() allows for there being none.
                r.tested = r.folder.section(u'/', 1);
            } else {
                // The rows for fuzz targets share the one folder "fuzz", so it is their targets
                // that tell them apart.
                r.kind = r.folder == QLatin1String("fuzz") ? Kind::Fuzzer : Kind::Bench;
                r.targets = quoted(c.value(1));
            }
        } else {
            // Not an error, because most of what is offered here is ordinary text; read() checks
            // the number of layer rows afterwards.
            return;
        }
        rows << r;
    }

    // Splits at commas only, since names such as "Qt Core" contain a space: "base, Qt Core" gives
    // "base" and "Qt Core".
    static QStringList splitNeeds(const QString &cell)
    {
        QStringList needs;
        for (const QString &need : cell.split(u',', Qt::SkipEmptyParts))
            needs << need.trimmed();
        return needs;
    }
};

// Checks each direct need by itself. A need that is no row must be a known library; one that is a
// row must suit the kind of the row that lists it.
QStringList CodeMap::standingProblems(const Row &r) const
{
    QStringList problems;
    for (const QString &need : r.needs) {
        if (!byName.contains(need)) {
            if (!Libraries.contains(need))
                problems << QStringLiteral("%1/ needs \"%2\", neither a row of the map nor a library it knows")
                                .arg(r.folder, need);
            // A library has no layer, so none of the rules below apply to it.
            continue;
        }
        const Row &n = byName[need];
        // The layer must be strictly lower: a folder of layer 3 may stand on layer 2 but not on
        // another folder of layer 3. Thus a layer table that passes can hold no loop.
        if (r.kind == Kind::Source && (n.kind != Kind::Source || n.layer >= r.layer))
            problems << QStringLiteral("%1/ (layer %2) stands on %3/ (layer %4), not below it")
                            .arg(r.folder).arg(r.layer).arg(n.folder).arg(n.layer);
        if ((r.kind == Kind::Bench || r.kind == Kind::Fuzzer) && n.kind != Kind::Source)
            problems << QStringLiteral("%1/ stands on %2/: benchmarks and fuzzers stand on source folders only")
                            .arg(r.folder, n.folder);
        // The remaining rules are for test folders. What a fixture library stands on is not judged
        // at its own row but below, at each test folder that uses it.
        if (r.kind != Kind::TestFolder)
            continue;
        // A test folder stands on the folder it tests, and on the fixture
        // libraries that stand on nothing that folder does not stand on.
        if (n.kind == Kind::Source && n.name != r.tested)
            problems << QStringLiteral("%1/ stands on %2/, not the folder it tests").arg(r.folder, n.folder);
        if (n.kind != Kind::Fixture)
            continue;
        // The tested folder and all the source folders it stands on. If the tested name is no row,
        // as for tests of something other than a source folder, this stays empty and only fixtures
        // that stand on no source folder pass.
        QSet<QString> allowed;
        if (byName.contains(r.tested)) {
            allowed = sourceFolders(byName[r.tested]);
            allowed.insert(r.tested);
        }
        // If serial stood on base alone, tests/serial could use a fixture standing on serial and
        // base, while one that also stood on fit would put "fit/" in this list.
        QStringList beyond;
        for (const QString &folder : sourceFolders(n))
            if (!allowed.contains(folder))
                beyond << folder + u'/';
        // A QSet has no fixed order, so the names are sorted to keep the message the same each
        // time.
        beyond.sort();
        if (!beyond.isEmpty())
            problems << QStringLiteral("%1/ uses %2 (%3/), which stands on %4, where %5 does not")
                            .arg(r.folder, n.name, n.folder, beyond.join(QLatin1String(", ")),
                                 r.tested.isEmpty() ? QStringLiteral("no folder it tests") : r.tested + u'/');
    }
    return problems;
}

// The Qt module whose headers hold a header such as <QLabel>.
QHash<QString, QString> qtHeaders()
{
    // Built from the header folders of the installed Qt, so no list of classes has to be kept by
    // hand. A module whose folder is not there adds nothing.
    QHash<QString, QString> modules;
    const QString base = QLibraryInfo::path(QLibraryInfo::HeadersPath);
    for (const char *module : {"QtCore", "QtGui", "QtWidgets", "QtSvg", "QtNetwork", "QtSerialPort", "QtTest", "QtPrintSupport"}) {
        // Skips the leading "Qt" to reach the spelling of the tables: "QtSerialPort" becomes "Qt
        // SerialPort".
        const QString name = QStringLiteral("Qt ") + QString::fromLatin1(module + 2);
        // A file name found in several modules stays with the first in the list above, so the
        // order of that list matters.
        for (const QString &header : QDir(base + u'/' + QLatin1String(module)).entryList(QDir::Files))
            if (!modules.contains(header))
                modules.insert(header, name);
    }
    return modules;
}

// The files of a row whose includes it answers for: a fuzz target's own
// files in fuzz/, every source file of another row's folder.
QStringList filesOf(const CodeMap &map, const Row &r)
{
    // Folder rows need no look at CMake: each file below the folder is theirs, whether or not a
    // target lists it.
    if (r.kind != Kind::Fuzzer)
        return sourceFiles(map.root + u'/' + r.folder);
    QStringList files;
    static const QRegularExpression fuzzer(QStringLiteral("geiger_add_fuzzer\\(([^)]*)\\)"));
    const QString cmake = cmakeText(map.root + QStringLiteral("/fuzz/CMakeLists.txt"));
    // The pattern runs across line ends up to the first closing bracket; simplified() then reduces
    // line ends and indentation to single spaces, so the split gives clean words.
    for (auto it = fuzzer.globalMatch(cmake); it.hasNext();) {
        const QStringList words = it.next().captured(1).simplified().split(u' ');
        // The first word is the target's name. Calls for other targets are left to the rows that
        // list them.
        if (!r.targets.contains(words.first()))
            continue;
        // Words that begin with a variable, such as ${_src}/serial/ComDataPacket.cpp, lie outside
        // fuzz/. The row of their own folder answers for their includes, and linksKeepTheMap()
        // checks the folder.
        for (const QString &word : words.mid(1))
            if (!word.startsWith(QLatin1String("${")))
                files << map.root + QStringLiteral("/fuzz/") + word;
    }
    return files;
}

// Judges the includes of one row. It keeps references to the map, the row and the Qt headers, so
// all three must outlive it. The closure and the modules are worked out once here instead of once
// for each include.
class IncludeCheck {
public:
    IncludeCheck(const CodeMap &map, const Row &r, const QHash<QString, QString> &qt)
        : map_(map), row_(r), qt_(qt), folders_(map.closure(r)), modules_(map.qtModules(r))
    {
        // The closure leaves out the row itself; without this a file in base/ could not include
        // "base/Clock.h".
        if (!r.name.isEmpty())
            folders_.insert(r.name);
    }

    // Why the file may not include the header; empty when it may.
    QString problem(const QString &file, bool quotedForm, const QString &header) const
    {
        // The form of the include decides the path: quotes mean the project's own headers, angle
        // brackets mean Qt, the standard library or another library.
        if (quotedForm)
            return projectProblem(file, header);
        // Only the last part is looked up, so <QtWidgets/QLabel> and <QLabel> are treated alike.
        if (qt_.contains(header.section(u'/', -1))) {
            const QString module = qt_.value(header.section(u'/', -1));
            return modules_.contains(module) ? QString() : needProblem(module);
        }
        const QString library = libraryOfHeader(header);
        if (library == QLatin1String("?"))
            return QStringLiteral("a header the map cannot name");
        // Looks at the row's own needs, not at the closure: unlike a Qt module, another library
        // must be listed by each row that includes it.
        return library.isEmpty() || row_.needs.contains(library) ? QString() : needProblem(library);
    }

private:
    QString projectProblem(const QString &file, const QString &header) const
    {
        // Written by Qt's moc during the build, so it lies in no folder of the map.
        if (header.endsWith(QLatin1String(".moc")))
            return {};
        if (!header.contains(u'/')) {
            // A header beside the including file comes first, as in the compiler's own search for
            // quoted includes. One that shares its name with a fixture's header is thus not
            // charged to the fixture.
            if (QFile::exists(QFileInfo(file).absolutePath() + u'/' + header))
                return {};
            if (!map_.fixtureHeader.contains(header))
                return QStringLiteral("a header the map cannot place");
            const QString fixture = map_.fixtureHeader.value(header);
            return folders_.contains(fixture) ? QString()
                                              : QStringLiteral("%1 is not among what %2/ stands on").arg(fixture, row_.folder);
        }
        // Only the first part counts: "serial/ComDataPacket.h" is judged as "serial". Whether the
        // file exists is left to the compiler.
        const QString folder = header.section(u'/', 0, 0);
        // The folder must be a source folder. Fixture headers are included by bare name, so a path
        // that begins with a fixture library's name is refused.
        if (!map_.byName.contains(folder) || map_.byName.value(folder).kind != Kind::Source)
            return QStringLiteral("a header the map cannot place");
        return folders_.contains(folder)
            ? QString()
            : QStringLiteral("%1/ is not among the folders %2/ stands on").arg(folder, row_.folder);
    }

    QString needProblem(const QString &library) const
    {
        return QStringLiteral("%1 is not among what %2/ needs").arg(library, row_.folder);
    }

    const CodeMap &map_;
    const Row &row_;
    const QHash<QString, QString> &qt_;
    QSet<QString> folders_;
    QSet<QString> modules_;
};

// Why a row may not link a word of target_link_libraries; empty when it may.
QString linkProblem(const CodeMap &map, const Row &r, const QString &word)
{
    // The project's own targets come first, since they are known by exact name; the rest is Qt or
    // an outside library.
    if (map.nameOfTarget.contains(word)) {
        const QString name = map.nameOfTarget.value(word);
        // Asks for a direct need, where an include may also come through the closure: whatever a
        // row links, it must list itself. Its own target is exempt.
        return name == r.name || r.needs.contains(name)
            ? QString()
            : QStringLiteral("the map does not list %1 for %2/").arg(name, r.folder);
    }
    if (word.startsWith(QLatin1String("Qt6::"))) {
        // Cuts off "Qt6::", five characters, so "Qt6::Widgets" becomes "Qt Widgets". Modules that
        // come along with what the row stands on are accepted as well.
        const QString module = QStringLiteral("Qt ") + word.mid(5);
        return map.qtModules(r).contains(module)
            ? QString()
            : QStringLiteral("the map does not list %1 for %2/").arg(module, r.folder);
    }
    const QString library = libraryOfLink(word);
    if (library.isEmpty())
        return QStringLiteral("a library the map cannot name");
    return r.needs.contains(library) ? QString()
                                     : QStringLiteral("the map does not list %1 for %2/").arg(library, r.folder);
}

// The folders beside the source that hold sources of their own, each of
// which must have its row: tests/support/NAME, tests/NAME, bench/NAME.
QStringList besideFolders(const QString &root)
{
    // The folder fuzz/ is not searched here; its rows stand for targets, which
    // tableNamesWhatExists() compares one by one.
    QStringList folders;
    for (const QString &top : {QStringLiteral("tests/support"), QStringLiteral("tests"), QStringLiteral("bench")})
        for (const QString &entry : QDir(root + u'/' + top).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString folder = top + u'/' + entry;
            // Only files directly in the folder count, so one that holds nothing but subfolders
            // needs no row.
            if (!QDir(root + u'/' + folder).entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files).isEmpty())
                folders << folder;
        }
    return folders;
}

} // namespace

// The map is read once and shared by the tests. Each test gathers what it finds in a list and
// fails at its end, so a single run shows all of that test's complaints and not just the first.
class CodeMapTest : public QObject {
    Q_OBJECT

    CodeMap map;

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so they can rely on a
    // map that was read.
    void initTestCase()
    {
        QString error;
        QVERIFY2(map.read(error), qPrintable(error));
    }

    // Compares in both directions: a row must have its folder, and a folder or fuzz target must
    // have its row.
    void tableNamesWhatExists()
    {
        QStringList problems;
        QSet<QString> withRows;
        for (const Row &r : std::as_const(map.rows)) {
            withRows.insert(r.folder);
            if (!QFile::exists(map.root + u'/' + r.folder + QStringLiteral("/CMakeLists.txt")))
                problems << r.folder + QStringLiteral("/ has no CMakeLists.txt");
            problems << map.standingProblems(r);
        }
        for (const QString &folder : besideFolders(map.root))
            if (!withRows.contains(folder))
                problems << folder + QStringLiteral("/ has no row in the map");
        // Every fuzz target has its row.
        static const QRegularExpression fuzzer(QStringLiteral("geiger_add_fuzzer\\((\\w+)"));
        // Looking at folders is not enough here: one row for "fuzz" would cover the folder while
        // other targets went undescribed. So the targets of all fuzzer rows are put together and
        // compared by name.
        QSet<QString> fuzzers;
        for (const Row &r : std::as_const(map.rows))
            if (r.kind == Kind::Fuzzer)
                fuzzers.unite(QSet<QString>(r.targets.cbegin(), r.targets.cend()));
        const QString cmake = cmakeText(map.root + QStringLiteral("/fuzz/CMakeLists.txt"));
        for (auto it = fuzzer.globalMatch(cmake); it.hasNext();)
            if (const QString name = it.next().captured(1); !fuzzers.contains(name))
                problems << QStringLiteral("the fuzz target %1 has no row in the map").arg(name);
        // The leading line break puts the complaints below Qt Test's own text, one to a line.
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("\n") + problems.join(u'\n')));
    }

    void includesKeepTheMap()
    {
        const QHash<QString, QString> qt = qtHeaders();
        // With no Qt headers found, each Qt include would be reported as one the map cannot name.
        // Stopping here points to the cause instead.
        QVERIFY(!qt.isEmpty());
        // Only white space may stand before the "#", so an include behind "//" is passed over. The
        // first group keeps the opening sign, which tells the two forms apart; the second is the
        // header.
        static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"),
                                                QRegularExpression::MultilineOption);
        QStringList broken;
        for (const Row &r : std::as_const(map.rows)) {
            // Made once for each row, outside the loop over files, because its constructor walks
            // the closure.
            const IncludeCheck check(map, r, qt);
            for (const QString &path : filesOf(map, r)) {
                const QString source = readText(path);
                const QString shown = QDir(map.root).relativeFilePath(path);
                for (auto it = include.globalMatch(source); it.hasNext();) {
                    const auto m = it.next();
                    const QString why = check.problem(path, m.captured(1) == QLatin1String("\""), m.captured(2));
                    if (!why.isEmpty())
                        broken << QStringLiteral("%1 includes %2: %3").arg(shown, m.captured(2), why);
                }
            }
        }
        QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("\n") + broken.join(u'\n')));
    }

    void linksKeepTheMap()
    {
        // Matches across line ends up to the first closing bracket, so a call spread over several
        // lines is read as one.
        static const QRegularExpression links(QStringLiteral("target_link_libraries\\(([^)]*)\\)"));
        static const QRegularExpression fuzzer(QStringLiteral("geiger_add_fuzzer\\(([^)]*)\\)"));
        QStringList broken;
        for (const Row &r : std::as_const(map.rows)) {
            // For a fuzzer row this is the one file of fuzz/, read again for each target; the test
            // for the target below picks out its calls.
            const QString cmake = cmakeText(map.root + u'/' + r.folder + QStringLiteral("/CMakeLists.txt"));
            for (auto it = links.globalMatch(cmake); it.hasNext();) {
                QStringList words = it.next().captured(1).simplified().split(u' ');
                const QString target = words.takeFirst();
                if (r.kind == Kind::Fuzzer && !r.targets.contains(target))
                    continue; // another fuzz target's row answers for it
                for (const QString &word : std::as_const(words)) {
                    // These words only say how a link is passed on. Without the skip they would be
                    // reported as libraries the map cannot name.
                    if (word == QLatin1String("PUBLIC") || word == QLatin1String("PRIVATE")
                        || word == QLatin1String("INTERFACE"))
                        continue;
                    if (const QString why = linkProblem(map, r, word); !why.isEmpty())
                        broken << QStringLiteral("%1 links %2: %3").arg(target, word, why);
                }
            }
            if (r.kind != Kind::Fuzzer)
                continue;
            // A fuzz target compiles the sources it fuzzes into itself: ${_src}/serial/ComDataPacket.cpp.
            const QSet<QString> folders = map.closure(r);
            for (auto it = fuzzer.globalMatch(cmake); it.hasNext();) {
                const QStringList words = it.next().captured(1).simplified().split(u' ');
                if (!r.targets.contains(words.first()))
                    continue;
                // The second part of the path is the source folder, here "serial". The closure is
                // enough in this case, while a linked target must be listed in the row itself.
                for (const QString &word : words.mid(1))
                    if (word.startsWith(QLatin1String("${_src}/"))
                        && !folders.contains(word.section(u'/', 1, 1)))
                        broken << QStringLiteral("%1 compiles %2: %3/ is not among what it stands on")
                                      .arg(words.first(), word, word.section(u'/', 1, 1));
            }
        }
        QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("\n") + broken.join(u'\n')));
    }

    // A suite links the fixture libraries whose headers its sources include,
    // and no others.
    void suitesLinkTheFixturesTheyUse()
    {
        // Works in two passes over the same CMakeLists.txt: the first collects which fixture
        // libraries each suite's sources include, the second holds the suite's links against that.
        // The first group is the suite, the second the rest of the call.
        static const QRegularExpression made(QStringLiteral("(?:add_executable|geiger_add_test)\\((\\w+)([^)]*)\\)"));
        static const QRegularExpression links(QStringLiteral("target_link_libraries\\((\\w+)([^)]*)\\)"));
        static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"/]+)\""),
                                                QRegularExpression::MultilineOption);
        QStringList unused;
        for (const Row &r : std::as_const(map.rows)) {
            if (r.kind != Kind::TestFolder)
                continue;
            const QString dir = map.root + u'/' + r.folder;
            const QString cmake = cmakeText(dir + QStringLiteral("/CMakeLists.txt"));
            QHash<QString, QSet<QString>> used; // a suite → the fixture libraries its sources include
            for (auto it = made.globalMatch(cmake); it.hasNext();) {
                const auto m = it.next();
                // Words that are no files, such as options of the call, read as empty text and so
                // add no includes.
                for (const QString &file : m.captured(2).simplified().split(u' ', Qt::SkipEmptyParts))
                    for (auto inc = include.globalMatch(readText(dir + u'/' + file)); inc.hasNext();) {
                        const QString header = inc.next().captured(1);
                        // A header of the same name in the test folder is the one the compiler
                        // takes, so it does not count as use of the fixture; projectProblem()
                        // decides likewise.
                        if (map.fixtureHeader.contains(header) && !QFile::exists(dir + u'/' + header))
                            used[m.captured(1)].insert(map.fixtureHeader.value(header));
                    }
            }
            for (auto it = links.globalMatch(cmake); it.hasNext();) {
                const auto m = it.next();
                for (const QString &word : m.captured(2).simplified().split(u' ', Qt::SkipEmptyParts)) {
                    // Words such as PRIVATE or Qt6::Test give an empty name. The lookup below then
                    // returns a default Row, whose kind is Source and not Fixture, so they are
                    // passed over.
                    const QString name = map.nameOfTarget.value(word);
                    if (map.byName.value(name).kind == Kind::Fixture && !used.value(m.captured(1)).contains(name))
                        unused << QStringLiteral("%1 links %2 and includes none of its headers")
                                      .arg(m.captured(1), word);
                }
            }
        }
        QVERIFY2(unused.isEmpty(), qPrintable(QStringLiteral("\n") + unused.join(u'\n')));
    }

    void everyFileHasItsLine()
    {
        // "- `base/Clock`: ..." stands for Clock.h and Clock.cpp, "- `art/render-art.cpp`: ..." for that file.
        const int files = int(map.text.indexOf(QLatin1String("\n## Files")));
        // The position is also where the search below starts, so that similar list lines before
        // this section are not taken for descriptions of files.
        QVERIFY2(files >= 0, "docs/architecture.md has no section \"## Files\"");
        static const QRegularExpression line(QStringLiteral("^- `([a-z]+/[A-Za-z0-9_.-]+)`"),
                                             QRegularExpression::MultilineOption);
        QSet<QString> described;
        for (auto it = line.globalMatch(map.text, files); it.hasNext();)
            described.insert(it.next().captured(1));
        QStringList missing, stale;
        // Entries of the map that at least one file answered to; what is described but not in here
        // is out of date.
        QSet<QString> used;
        for (const Row &r : std::as_const(map.rows)) {
            if (r.kind != Kind::Source)
                continue;
            for (const QString &path : sourceFiles(map.root + u'/' + r.folder)) {
                const QString name = QDir(map.root).relativeFilePath(path);
                // Cuts the ending: "base/Clock.h" and "base/Clock.cpp" both give "base/Clock", so
                // one line can serve the pair.
                const QString stem = name.left(name.lastIndexOf(u'.'));
                // The full name goes before the stem, so a file with a line of its own does not
                // also mark the shorter entry as used.
                if (described.contains(name))
                    used.insert(name);
                else if (described.contains(stem))
                    used.insert(stem);
                else
                    missing << name;
            }
        }
        // An entry is left over when its file was removed or renamed, or when it lies in a folder
        // that is no row of the layer table.
        for (const QString &entry : std::as_const(described))
            if (!used.contains(entry))
                stale << entry;
        // QVERIFY2 leaves the function when it fails, so stale lines are reported only once no
        // file is missing.
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no line in the map of files: ") + missing.join(u' ')));
        QVERIFY2(stale.isEmpty(), qPrintable(QStringLiteral("lines for files that are not there: ") + stale.join(u' ')));
    }
};

// Runs with a QCoreApplication and needs no display; the tests only read files.
QTEST_GUILESS_MAIN(CodeMapTest)
#include "tst_code_map.moc"
