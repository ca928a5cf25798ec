#pragma once
#include "base/Clock.h"
#include "window/ComLed.h"
#include "base/Timer.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"
#include "serial/SerialDevice.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class ErrorSink;
class RunObserver;
class TComComboBox;
class TComTerminal;
class TIniFile;
class TSpinEdit;
class TStatusBar;

// What the window stands on: the clock under its timers and waits, the serial
// device, the system's list of serial ports, where failures are shown, and how
// the program is told to end. The program passes the real ones, tests their own.
struct TForm1Platform {
    Clock &clock;
    ErrorSink &errors;
    SerialDeviceFactory makeDevice;
    // The names of the system's serial ports; may fail, and then the window
    // cannot be built.
    std::function<QStringList()> listPorts;
    std::function<void()> terminate;
};

// The console's one window. It owns every component; all of the program's
// behaviour is its event handlers, run one at a time on the GUI thread.
// The handlers live in this folder, in files named for the handlers they hold
// (FormHandlers, LampHandlers, ReceiveHandlers, PortHandlers, MessungHandlers).
class TForm1 : public QWidget {
public:
    explicit TForm1(const TForm1Platform &platform);
    ~TForm1() override;

    // Non-visual components, in order of creation (released in reverse).
    TComPort ComPort1;
    TTimer SekundenTimer;
    TTimer MessungTimer;
    TComDataPacket ComDataPacket;
    TTimer TimeoutTimer;
    TTimer TXTimer;
    TTimer RxTimer;

    // Visible components, in order of creation; owned by the window.
    QLabel *Image1;
    QFrame *Bevel1;
    TComTerminal *ComTerminal1;
    QGroupBox *GroupBox1;
    QLabel *MesswertLabel;
    QLabel *Label6;
    QLabel *IPMLabel;
    QLabel *Label2;
    TComLed *TXLED;
    TComLed *RXLED;
    QLabel *Label4;
    QPushButton *MessungAbbrechenButton;
    QPushButton *MessungStartenButton;
    QGroupBox *GroupBox2;
    QLabel *Label3;
    QLabel *Label1;
    TComLed *ComLed1;
    TComComboBox *ComComboBox1;
    TSpinEdit *MesszeitEdit;
    QPushButton *BitBtn1;
    TStatusBar *StatusBar;

    // Event handlers.
    void FormCreate(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void BitBtn1Click(QObject *Sender);
    void ComLed1Change(QObject *Sender, TLedState AState);
    void TXTimerTimer(QObject *Sender);
    void RxTimerTimer(QObject *Sender);
    void ComDataPacketPacket(QObject *Sender, const QByteArray &Str);
    void TimeoutTimerTimer(QObject *Sender);
    void ComComboBox1Change(QObject *Sender);
    void MessungStartenButtonClick(QObject *Sender);
    void SekundenTimerTimer(QObject *Sender);
    void MessungTimerTimer(QObject *Sender);
    void MessungAbbrechenButtonClick(QObject *Sender);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildControls(const QStringList &portNames);
    void wireHandlers();
    void flashTX();
    void flashRX();
    // The connection probe: first command, a blocking wait, then "$R".
    void sendProbe(const QByteArray &first, int waitMs);
    // What a port choice does once the port is open, but storing the name:
    // flags and panels cleared, the watchdog running, "$i", 100 ms, "$R".
    void restartHandshake();
    // The port has reopened by itself after its device came back.
    void linkRestored();
    // The measuring time in whole minutes from 1 to 300, read from the spin box.
    int Messzeit() const;
    // The count and rate display for one line received in measurement mode.
    void showCount(const QByteArray &Str);
    void setPanel(int index, const QString &text);

    Clock &clock_;
    ErrorSink &errors_;
    std::function<void()> terminate_;
    // Keeps every measurement in the record and puts the counting uncertainty
    // of the counts shown into tooltips.
    std::unique_ptr<RunObserver> runObserver_;

    // Private fields.
    std::unique_ptr<TIniFile> IniFile;
    qint32 Restsekunden = 0;
    bool MessungBeendet = false;
    bool ResetEmpfangen = false;
    bool MessungLaeuft = false;
};
