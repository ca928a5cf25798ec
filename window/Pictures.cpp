/*
 * Reads the program's two pieces of artwork from its resources on first use and keeps them in one
 * shared store, which answers later calls.
 */
#include "window/Pictures.h"

#include "art/Art.h"
#include "art/KeptUntilExit.h"

#include <QDir>
#include <QResource>

namespace {

struct Kept {
    QIcon icon;
    QPixmap picture;
};

Kept &store()
{
    return keptUntilExit<Kept>();
}

// A picture of the program's resources (stored uncompressed, so its bytes lie
// in the program's file).
QPixmap resourcePicture(const QString &path)
{
    const QResource resource(path);
    return QPixmap::fromImage(storedImage(resource.data(), resource.size()));
}

} // namespace

QIcon programIcon()
{
    QIcon &icon = store().icon;
    // A null icon marks it as not yet read; if no file name matches, it stays null and the next
    // call searches again.
    if (icon.isNull()) {
        const QDir art(QStringLiteral(":/art"));
        for (const QString &name : art.entryList({QStringLiteral("trefoil-*")}, QDir::Files))
            icon.addPixmap(resourcePicture(art.filePath(name)));
    }
    return icon;
}

QPixmap decorativePicture()
{
    QPixmap &picture = store().picture;
    if (picture.isNull())
        picture = resourcePicture(QStringLiteral(":/art/picture"));
    return picture;
}
