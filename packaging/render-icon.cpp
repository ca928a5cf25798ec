// Renders the program icons as the programs themselves draw them
// (trefoilPixmap for the console, labPixmap for the lab, a SIZE of "lab:64")
// to PNG files, or checks that PNG files still show that drawing.
//   geiger-render-icon SIZE FILE [SIZE FILE ...]          write
//   geiger-render-icon --check SIZE FILE [SIZE FILE ...]  compare, exit 1 on a difference
#include "art/Art.h"

#include <QGuiApplication>
#include <QImage>
#include <QTextStream>

#include <cstdlib>

namespace {

// Anti-aliased edges may come out a step or two apart on another CPU or Qt
// build; a changed drawing moves far more than this.
constexpr int tolerance = 8;

bool sameImage(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance
                || std::abs(qBlue(p) - qBlue(q)) > tolerance || std::abs(qAlpha(p) - qAlpha(q)) > tolerance)
                return false;
        }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // pixmaps need a platform; no window is shown
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    const bool check = !args.isEmpty() && args.first() == QLatin1String("--check");
    if (check)
        args.removeFirst();
    if (args.isEmpty() || args.size() % 2 != 0) {
        err << "usage: geiger-render-icon [--check] SIZE FILE [SIZE FILE ...]\n";
        return 2;
    }
    int failures = 0;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        bool ok = false;
        const bool lab = args[i].startsWith(QLatin1String("lab:"));
        const int size = args[i].mid(lab ? 4 : 0).toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            err << "not a size: " << args[i] << '\n';
            return 2;
        }
        const QString &file = args[i + 1];
        const QImage drawn = (lab ? labPixmap(size) : trefoilPixmap(size)).toImage().convertToFormat(QImage::Format_ARGB32);
        if (check) {
            const QImage stored = QImage(file).convertToFormat(QImage::Format_ARGB32);
            if (!sameImage(drawn, stored)) {
                err << file << " no longer shows the program's " << size << "x" << size
                    << " icon; build the target geiger-icons to render it again\n";
                ++failures;
            }
        } else if (!drawn.save(file, "PNG")) {
            err << "cannot write " << file << '\n';
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
