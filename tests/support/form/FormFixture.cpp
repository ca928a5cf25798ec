/*
 * Builds the window on fakes inside a temporary working directory and takes it through startup,
 * handshake and start of a measurement, each start method building on the one before. The
 * process's working directory is changed meanwhile, so fixtures must end in the reverse order of
 * their making.
 */
#include "FormFixture.h"

#include "window/StatusBar.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>

namespace {

QString workDirTemplate(const QString &parentDir)
{
    const QString name = QCoreApplication::applicationName();
    return (parentDir.isEmpty() ? QDir::tempPath() : parentDir) + QLatin1Char('/')
        + (name.isEmpty() ? QStringLiteral("form") : name) + QStringLiteral("-XXXXXX");
}

} // namespace

FormFixture::FormFixture(const QString &parentDir) : dir_(workDirTemplate(parentDir)), previousDir_(QDir::currentPath())
{
    QDir::setCurrent(dir_.path());
}

FormFixture::~FormFixture()
{
    // The window goes first, while the clock and line it uses still exist and relative paths still
    // lead to the temporary directory.
    form.reset();
    QDir::setCurrent(previousDir_);
}

QString FormFixture::iniPath() const
{
    return dir_.filePath(QStringLiteral("brenk.ini"));
}

bool FormFixture::iniExists() const
{
    return QFile::exists(iniPath());
}

void FormFixture::writeIni(const QByteArray &content) const
{
    QFile file(iniPath());
    file.open(QIODevice::WriteOnly);
    file.write(content);
}

QByteArray FormFixture::readIni() const
{
    QFile file(iniPath());
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TForm1 &FormFixture::start(const QStringList &portNames)
{
    // The sink is chosen here, so a test must set it before calling start().
    const TForm1Platform platform{clock, sink ? *sink : errors, fakeDeviceFactory(line), [portNames] { return portNames; },
                                  [this] { ++terminations; }};
    form = std::make_unique<TForm1>(platform);
    return *form;
}

TForm1 &FormFixture::startConnected()
{
    start();
    receive("\nReset\r\nGZ 1.0\r");
    // Drops what was written during startup, so a test sees just what follows.
    line.clearWrites();
    return *form;
}

TForm1 &FormFixture::startMeasuring(int minutes)
{
    writeIni("[Messung]\nMesszeit=" + QByteArray::number(minutes) + "\n");
    startConnected();
    form->MessungStartenButton->click();
    return *form;
}

QString FormFixture::panel(int index) const
{
    return form->StatusBar->panelText(index);
}
