/*
 * Lets a caller write through a QFile opened on a FileBeside's descriptor and commits the file
 * only once writing, flushing and checking have succeeded.
 */
#include "report/ReportFile.h"

#include "base/FileBeside.h"

#include <QFile>

namespace report {

bool writeBeside(const QString &path, QString &error, const std::function<bool(QIODevice &, QString &)> &write)
{
    const auto fail = [&](const QString &why) {
        error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    };
    FileBeside file(path);
    if (!file.made())
        return fail(file.reason());
    QFile device;
    // The descriptor stays FileBeside's: closing the QFile below leaves it open.
    if (!device.open(file.descriptor(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return fail(device.errorString());
    QString why;
    if (!write(device, why))
        return fail(why);
    // Buffered bytes can still fail here, on a full disk say.
    if (!device.flush() || device.error() != QFileDevice::NoError)
        return fail(device.errorString());
    device.close();
    if (!file.check(&wholePdf) || !file.commit())
        return fail(file.reason());
    return true;
}

} // namespace report
