// The counter protocol as the window speaks it: the dispatch of received lines,
// the connection probe and its watchdog.
#include "window/StatusBar.h"
#include "window/Unit1.h"
#include "counter/CounterProtocol.h"

#include <QPushButton>

void TForm1::sendProbe(const QByteArray &first, int waitMs)
{
    counter::sendProbe(ComPort1, clock_, first, waitMs); // no reply is handled between the two commands
}

void TForm1::ComDataPacketPacket(QObject *, const QByteArray &Str)
{
    flashRX();
    if (MessungLaeuft || MessungBeendet) {
        // During and after a measurement only count lines matter; "Reset" is not looked for.
        if (counter::isCountLine(Str))
            showCount(Str);
        return;
    }
    if (counter::isHandshakeLine(Str)) {
        setPanel(2, QStringLiteral("Verbunden"));
        setPanel(0, QStringLiteral("Bereit..."));
        ResetEmpfangen = true;
        MessungStartenButton->setEnabled(true);
        TimeoutTimer.setEnabled(false); // the counter has answered: the watchdog stops
        return;
    }
    if (ResetEmpfangen) {
        // The line after "Reset" is the counter's identification, whatever it holds.
        ResetEmpfangen = false;
        setPanel(3, QString::fromLatin1(Str));
    }
}

void TForm1::TimeoutTimerTimer(QObject *)
{
    if (!ComPort1.Connected())
        return;
    flashTX();
    sendProbe(counter::Info, counter::WatchdogProbeWaitMs);
    setPanel(2, QStringLiteral("keine Verbindung"));
}
