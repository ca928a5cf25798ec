// The floor for the console's CPU under a streaming counter: a Qt Widgets window
// of the console's size with one label, shown, that opens the port named in
// "brenk.ini" (as bench_stream writes it), sends "$R" once and then only reads
// whatever arrives and drops it: the cost of waking up for the bytes.
#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::ifstream ini("brenk.ini");
    std::string port;
    for (std::string line; std::getline(ini, line);)
        if (line.rfind("Port=", 0) == 0)
            port = line.substr(5);
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    if (::write(fd, "$R", 2) != 2)
        return 1;

    QWidget window;
    window.setWindowTitle(QStringLiteral("floor"));
    window.setFixedSize(389, 446);
    QLabel label(QStringLiteral("Messwert:"), &window);
    label.move(8, 24);
    window.show();

    QSocketNotifier readable(fd, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [fd] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    return app.exec();
}
