// The code map, docs/architecture.md, checked against the code: every
// #include of every source folder and every library a folder links must be
// allowed by the layer table, and every source file has its line in the map
// of files. A new include across the layers, or a file nobody described,
// fails here.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

struct Row {
    int layer = 0;
    QString folder;       // "base"
    QStringList targets;  // "geiger_base"
    QStringList needs;    // folders and libraries, as the table names them
};

// The libraries outside the project the table may name, each with the
// headers that show a file uses it (Qt's by module, found on the system).
const QStringList Libraries{QStringLiteral("Qt Core"),     QStringLiteral("Qt Gui"),       QStringLiteral("Qt Widgets"),
                            QStringLiteral("Qt Svg"),      QStringLiteral("Qt Network"),   QStringLiteral("Qt SerialPort"),
                            QStringLiteral("Boost.Math"),  QStringLiteral("GSL"),          QStringLiteral("libxlsxwriter"),
                            QStringLiteral("libmosquitto"), QStringLiteral("QCustomPlot"), QStringLiteral("POSIX"),
                            QStringLiteral("plain C++")};

// What each Qt module brings along.
const QHash<QString, QStringList> QtBrings{
    {QStringLiteral("Qt Widgets"), {QStringLiteral("Qt Gui"), QStringLiteral("Qt Core")}},
    {QStringLiteral("Qt Gui"), {QStringLiteral("Qt Core")}},
    {QStringLiteral("Qt Svg"), {QStringLiteral("Qt Gui"), QStringLiteral("Qt Core")}},
    {QStringLiteral("Qt Network"), {QStringLiteral("Qt Core")}},
    {QStringLiteral("Qt SerialPort"), {QStringLiteral("Qt Core")}},
    {QStringLiteral("QCustomPlot"), {QStringLiteral("Qt Widgets"), QStringLiteral("Qt Gui"), QStringLiteral("Qt Core")}}};

class CodeMap {
public:
    QString root;
    QList<Row> rows;
    QHash<QString, Row> byFolder;
    QHash<QString, QString> folderOfTarget;
    QString text;

    bool read(QString &error)
    {
        root = qEnvironmentVariable("GEIGER_SOURCE_DIR");
        QFile file(root + QStringLiteral("/docs/architecture.md"));
        if (!file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read %1").arg(file.fileName());
            return false;
        }
        text = QString::fromUtf8(file.readAll());
        // | 1 | `base/` | `geiger_base` | what it holds | needs |
        static const QRegularExpression row(
            QStringLiteral("^\\| (\\d+) \\| `([a-z]+)/` \\| ([^|]+) \\| [^|]+ \\| ([^|]+) \\|$"),
            QRegularExpression::MultilineOption);
        for (auto it = row.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            Row r;
            r.layer = m.captured(1).toInt();
            r.folder = m.captured(2);
            static const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
            for (auto t = quoted.globalMatch(m.captured(3)); t.hasNext();)
                r.targets << t.next().captured(1);
            for (const QString &need : m.captured(4).split(u',', Qt::SkipEmptyParts))
                r.needs << need.trimmed();
            rows << r;
            byFolder.insert(r.folder, r);
            for (const QString &target : r.targets)
                folderOfTarget.insert(target, r.folder);
        }
        if (rows.size() < 10) {
            error = QStringLiteral("the layer table of docs/architecture.md has %1 rows").arg(rows.size());
            return false;
        }
        return true;
    }

    // The folders a folder stands on, directly and through them.
    QSet<QString> folderClosure(const QString &folder) const
    {
        QSet<QString> seen;
        QStringList todo{folder};
        while (!todo.isEmpty()) {
            const QString f = todo.takeLast();
            for (const QString &need : byFolder.value(f).needs)
                if (byFolder.contains(need) && !seen.contains(need)) {
                    seen.insert(need);
                    todo << need;
                }
        }
        return seen;
    }

    // The Qt modules a folder may use: its own and those of the folders it
    // stands on (they come along with their headers).
    QSet<QString> qtModules(const QString &folder) const
    {
        QSet<QString> modules;
        QSet<QString> folders = folderClosure(folder);
        folders.insert(folder);
        for (const QString &f : folders)
            for (const QString &need : byFolder.value(f).needs)
                if (need.startsWith(QLatin1String("Q"))) {
                    modules.insert(need);
                    for (const QString &more : QtBrings.value(need))
                        modules.insert(more);
                }
        return modules;
    }
};

// The Qt module whose headers hold a header such as <QLabel>.
QHash<QString, QString> qtHeaders()
{
    QHash<QString, QString> modules;
    const QString base = QLibraryInfo::path(QLibraryInfo::HeadersPath);
    for (const char *module : {"QtCore", "QtGui", "QtWidgets", "QtSvg", "QtNetwork", "QtSerialPort", "QtTest"}) {
        const QString name = QStringLiteral("Qt ") + QString::fromLatin1(module + 2);
        for (const QString &header : QDir(base + u'/' + QLatin1String(module)).entryList(QDir::Files))
            if (!modules.contains(header))
                modules.insert(header, name);
    }
    return modules;
}

QStringList sourceFiles(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

} // namespace

class CodeMapTest : public QObject {
    Q_OBJECT

    CodeMap map;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(map.read(error), qPrintable(error));
    }

    void tableNamesWhatExists()
    {
        for (const Row &r : map.rows) {
            QVERIFY2(QFile::exists(map.root + u'/' + r.folder + QStringLiteral("/CMakeLists.txt")),
                     qPrintable(r.folder + QStringLiteral("/ has no CMakeLists.txt")));
            for (const QString &need : r.needs)
                QVERIFY2(map.byFolder.contains(need) || Libraries.contains(need),
                         qPrintable(QStringLiteral("%1/ needs \"%2\", neither a folder of the table nor a library "
                                                   "it knows")
                                        .arg(r.folder, need)));
            for (const QString &need : r.needs)
                if (map.byFolder.contains(need))
                    QVERIFY2(map.byFolder.value(need).layer < r.layer,
                             qPrintable(QStringLiteral("%1/ (layer %2) stands on %3/ (layer %4), not below it")
                                            .arg(r.folder)
                                            .arg(r.layer)
                                            .arg(need)
                                            .arg(map.byFolder.value(need).layer)));
        }
    }

    void includesKeepTheLayers()
    {
        const QHash<QString, QString> qt = qtHeaders();
        QVERIFY(!qt.isEmpty());
        static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"),
                                                QRegularExpression::MultilineOption);
        QStringList broken;
        for (const Row &r : map.rows) {
            const QSet<QString> folders = map.folderClosure(r.folder);
            const QSet<QString> modules = map.qtModules(r.folder);
            const auto allowed = [&](const QString &library) { return r.needs.contains(library); };
            for (const QString &path : sourceFiles(map.root + u'/' + r.folder)) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString source = QString::fromUtf8(file.readAll());
                const QString shown = QDir(map.root).relativeFilePath(path);
                for (auto it = include.globalMatch(source); it.hasNext();) {
                    const auto m = it.next();
                    const QString header = m.captured(2);
                    QString why;
                    if (m.captured(1) == QLatin1String("\"")) {
                        const QString folder = header.section(u'/', 0, 0);
                        if (header.contains(u'/') && map.byFolder.contains(folder) && folder != r.folder
                            && !folders.contains(folder))
                            why = QStringLiteral("%1/ is not among the folders %2/ stands on").arg(folder, r.folder);
                    } else if (qt.contains(header.section(u'/', -1))) {
                        const QString module = qt.value(header.section(u'/', -1));
                        if (!modules.contains(module))
                            why = QStringLiteral("%1 is not among what %2/ needs").arg(module, r.folder);
                    } else if (header.startsWith(QLatin1String("boost/")) && !allowed(QStringLiteral("Boost.Math"))) {
                        why = QStringLiteral("Boost.Math is not among what %1/ needs").arg(r.folder);
                    } else if (header.startsWith(QLatin1String("gsl/")) && !allowed(QStringLiteral("GSL"))) {
                        why = QStringLiteral("GSL is not among what %1/ needs").arg(r.folder);
                    } else if (header == QLatin1String("xlsxwriter.h") && !allowed(QStringLiteral("libxlsxwriter"))) {
                        why = QStringLiteral("libxlsxwriter is not among what %1/ needs").arg(r.folder);
                    } else if (header == QLatin1String("mosquitto.h") && !allowed(QStringLiteral("libmosquitto"))) {
                        why = QStringLiteral("libmosquitto is not among what %1/ needs").arg(r.folder);
                    } else if (header == QLatin1String("qcustomplot.h") && !allowed(QStringLiteral("QCustomPlot"))) {
                        why = QStringLiteral("QCustomPlot is not among what %1/ needs").arg(r.folder);
                    }
                    if (!why.isEmpty())
                        broken << QStringLiteral("%1 includes %2: %3").arg(shown, header, why);
                }
            }
        }
        QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("\n") + broken.join(u'\n')));
    }

    void linksKeepTheTable()
    {
        static const QRegularExpression links(QStringLiteral("target_link_libraries\\(([^)]*)\\)"));
        const QHash<QString, QString> external{{QStringLiteral("Boost::headers"), QStringLiteral("Boost.Math")},
                                               {QStringLiteral("GSL::gsl"), QStringLiteral("GSL")},
                                               {QStringLiteral("PkgConfig::XLSXWRITER"), QStringLiteral("libxlsxwriter")},
                                               {QStringLiteral("PkgConfig::MOSQUITTO"), QStringLiteral("libmosquitto")},
                                               {QStringLiteral("util"), QStringLiteral("POSIX")}};
        QStringList broken;
        for (const Row &r : map.rows) {
            QFile file(map.root + u'/' + r.folder + QStringLiteral("/CMakeLists.txt"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QString cmake = QString::fromUtf8(file.readAll());
            cmake.remove(QRegularExpression(QStringLiteral("#[^\\n]*")));
            const QSet<QString> modules = map.qtModules(r.folder);
            for (auto it = links.globalMatch(cmake); it.hasNext();) {
                QStringList words = it.next().captured(1).simplified().split(u' ');
                const QString target = words.takeFirst();
                for (const QString &word : words) {
                    if (word == QLatin1String("PUBLIC") || word == QLatin1String("PRIVATE")
                        || word == QLatin1String("INTERFACE"))
                        continue;
                    QString why;
                    if (map.folderOfTarget.contains(word)) {
                        const QString folder = map.folderOfTarget.value(word);
                        if (folder != r.folder && !r.needs.contains(folder))
                            why = QStringLiteral("the table does not list %1/ for %2/").arg(folder, r.folder);
                    } else if (word.startsWith(QLatin1String("Qt6::"))) {
                        const QString module = QStringLiteral("Qt ") + word.mid(5);
                        if (!modules.contains(module))
                            why = QStringLiteral("the table does not list %1 for %2/").arg(module, r.folder);
                    } else if (external.contains(word)) {
                        if (!r.needs.contains(external.value(word)))
                            why = QStringLiteral("the table does not list %1 for %2/").arg(external.value(word), r.folder);
                    } else if (word.contains(QLatin1String("QCustomPlot"))) {
                        if (!r.needs.contains(QStringLiteral("QCustomPlot")))
                            why = QStringLiteral("the table does not list QCustomPlot for %1/").arg(r.folder);
                    } else {
                        why = QStringLiteral("a library the table cannot name");
                    }
                    if (!why.isEmpty())
                        broken << QStringLiteral("%1 links %2: %3").arg(target, word, why);
                }
            }
        }
        QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("\n") + broken.join(u'\n')));
    }

    void everyFileHasItsLine()
    {
        // "- `base/Clock`: ..." stands for Clock.h and Clock.cpp, "- `art/render-art.cpp`: ..." for that file.
        const int files = int(map.text.indexOf(QLatin1String("\n## Files")));
        QVERIFY2(files >= 0, "docs/architecture.md has no section \"## Files\"");
        static const QRegularExpression line(QStringLiteral("^- `([a-z]+/[A-Za-z0-9_.-]+)`"),
                                             QRegularExpression::MultilineOption);
        QSet<QString> described;
        for (auto it = line.globalMatch(map.text, files); it.hasNext();)
            described.insert(it.next().captured(1));
        QStringList missing, stale;
        QSet<QString> used;
        for (const Row &r : map.rows)
            for (const QString &path : sourceFiles(map.root + u'/' + r.folder)) {
                const QString name = QDir(map.root).relativeFilePath(path);
                const QString stem = name.left(name.lastIndexOf(u'.'));
                if (described.contains(name))
                    used.insert(name);
                else if (described.contains(stem))
                    used.insert(stem);
                else
                    missing << name;
            }
        for (const QString &entry : described)
            if (!used.contains(entry))
                stale << entry;
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no line in the map of files: ") + missing.join(u' ')));
        QVERIFY2(stale.isEmpty(), qPrintable(QStringLiteral("lines for files that are not there: ") + stale.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(CodeMapTest)
#include "tst_code_map.moc"
