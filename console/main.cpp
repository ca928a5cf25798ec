// The program entry: builds the window on the real platform and runs it.
#include "base/Clock.h"
#include "base/Failure.h"
#include "errorbox/ErrorBox.h"
#include "window/Pictures.h"
#include "window/Unit1.h"
#include "serial/SerialDevice.h"
#include "serial/SystemPorts.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

namespace {

// The style may read pictures of its own from Qt's resources, such as the
// frame of a group box. Qt's image reader first asks every image-format plugin
// whether it would rather read the file, which loads them all (SVG with its
// library) only to read a PNG. Read them here once with no plugin path: Qt's
// own PNG reader takes them and the style keeps them. Images read later find
// the plugins as before.
void readStylePictures(const QWidget &window)
{
    const QStringList paths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QPixmap scratch(8, 8);
    QPainter painter(&scratch);
    QStyleOptionFrame frame;
    frame.initFrom(&window);
    frame.rect = scratch.rect();
    window.style()->drawPrimitive(QStyle::PE_FrameGroupBox, &frame, &painter, &window);
    painter.end();
    QCoreApplication::setLibraryPaths(paths);
}

int fatalErrorBox(const EFailure &failure)
{
    const QString text = QStringLiteral("Exception %1 in Modul %2 bei %3.\n%4")
                             .arg(failure.kind(), QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                             .arg(quintptr(failure.place()) & 0xFFFFFFFFu, 8, 16, QLatin1Char('0'))
                             .arg(failure.message().endsWith(u'.') ? failure.message() : failure.message() + u'.');
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Anwendungsfehler"), text, QMessageBox::Ok);
    box.exec();
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The window's pixels go to the X server through its socket, not through
    // shared memory: the server then owes no completion event for every paint,
    // so a pane that shows a streaming counter wakes the program only for the
    // bytes. The window is small; the copy costs less than the round trip.
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    QApplication::setWindowIcon(programIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("geiger")); // the menu entry the window belongs to
    QApplication::setQuitOnLastWindowClosed(false); // the window's own close handling ends the program

    QtClock clock;
    MessageBoxSink errors(applicationTitle());
    const TForm1Platform platform{clock, errors, &makeSerialDevice, &systemSerialPortNames, [] { QApplication::quit(); }};

    std::unique_ptr<TForm1> Form1;
    try {
        Form1 = std::make_unique<TForm1>(platform);
    } catch (const EFailure &failure) {
        return fatalErrorBox(failure);
    }
    readStylePictures(*Form1);
    errors.flushHeld(); // a port that could not be opened is reported before the window shows
    Form1->show();
    const int code = app.exec();
    Form1.reset();
    errors.flushHeld(); // a settings file that could not be written, after the window has gone
    return code;
}
