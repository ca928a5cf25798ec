// The floor for startup time and memory: an empty Qt Widgets window of the
// console's size, nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.setFixedSize(389, 446);
    window.show();
    return app.exec();
}
