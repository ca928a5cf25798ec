#include "errorbox/ErrorBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

QString applicationTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    name = name.left(name.indexOf(u'.'));
    return name.left(1) + name.mid(1).toLower();
}

void MessageBoxSink::showDetailed(const QString &text, const QString &details)
{
    // The details sit under the box's "Show Details..." button; the main
    // text stays the failure's own.
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

void MessageBoxSink::scheduleFlush()
{
    QTimer::singleShot(0, qApp, [this] { flushHeld(); });
}
