// The floor for startup time, CPU and memory: a Qt Widgets window of the
// console's size that shows one label, nothing else.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.setFixedSize(389, 446);
    QLabel label(QStringLiteral("Messwert:"), &window);
    label.move(8, 24);
    window.show();
    return app.exec();
}
