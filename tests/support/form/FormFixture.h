#pragma once
#include "FakeClock.h"
#include "FakeDevice.h"
#include "RecordingSink.h"

#include "window/Unit1.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// The real window on virtual time, an in-memory line and a fresh working
// directory of its own (where "brenk.ini" lives), made in parentDir when one
// is given (a full file system, say), else in the system's temporary folder.
class FormFixture {
public:
    explicit FormFixture(const QString &parentDir = {});
    ~FormFixture();

    // Writes brenk.ini in the working directory before the window is built.
    void writeIni(const QByteArray &content) const;
    QByteArray readIni() const;
    QString iniPath() const;
    bool iniExists() const;

    // Builds the window (runs its startup) with the given port list.
    TForm1 &start(const QStringList &portNames = {QStringLiteral("COM1"), QStringLiteral("COM4")});
    // Releases the window as the program's end does.
    void release() { form.reset(); }

    // Startup and handshake done on COM1: "Bereit..." and the Start button enabled.
    TForm1 &startConnected();
    // Connected with this measuring time in brenk.ini, and "Start" pressed.
    TForm1 &startMeasuring(int minutes);

    QString panel(int index) const;
    void receive(const QByteArray &bytes) { line.receive(bytes); }
    void advance(qint64 ms) { clock.advance(ms); }

    FakeClock clock;
    RecordingSink errors;
    ErrorSink *sink = nullptr; // where failures go instead of errors, when set
    FakeLine line{clock};
    int terminations = 0;
    std::unique_ptr<TForm1> form;

private:
    QTemporaryDir dir_;
    QString previousDir_;
};
