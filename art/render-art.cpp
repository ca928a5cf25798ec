// Draws the pictures the console reads from its resources, with the console's
// own drawing, into files of their stored pixels: the picture beside the quit
// button and the program icon at each size asked for.
//   geiger-render-art DIR SIZE...   writes DIR/picture and DIR/trefoil-SIZE (SIZE as given)
#include "art/Art.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // pixmaps need a platform; no window is shown
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        err << "usage: geiger-render-art DIR SIZE...\n";
        return 2;
    }
    const QDir dir(args.first());
    int failures = 0;
    const auto save = [&](const QPixmap &picture, const QString &name) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(storedPixels(picture.toImage())) < 0 || !file.flush()) {
            err << "cannot write " << dir.filePath(name) << '\n';
            ++failures;
        }
    };
    save(drawDecorativePicture(), QStringLiteral("picture"));
    for (const QString &arg : args.mid(1)) {
        bool ok = false;
        const int size = arg.toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            err << "not a size: " << arg << '\n';
            return 2;
        }
        save(trefoilPixmap(size), QStringLiteral("trefoil-") + arg);
    }
    return failures == 0 ? 0 : 1;
}
