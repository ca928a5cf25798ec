// ComComboBox1Change: switching the counter to another port, and the handshake begun again when its device comes back.
#include "base/IniFile.h"
#include "window/StatusBar.h"
#include "window/RunObserver.h"
#include "window/Unit1.h"
#include "counter/CounterProtocol.h"
#include "window/ComComboBox.h"

void TForm1::ComComboBox1Change(QObject *)
{
    if (!ComPort1.Connected())
        ComPort1.setConnected(true);
    if (!ComPort1.Connected())
        return;
    IniFile->WriteString(QStringLiteral("COM"), QStringLiteral("Port"), ComComboBox1->Text());
    restartHandshake();
}

void TForm1::restartHandshake()
{
    MessungBeendet = false;
    for (int panel = 0; panel < 4; ++panel)
        setPanel(panel, QString());
    runObserver_->handshakeRestarted();
    // A watchdog period under way goes on; a stopped watchdog starts a full one.
    TimeoutTimer.setEnabled(true);
    sendProbe(counter::InfoLower, counter::StartupProbeWaitMs);
}

void TForm1::linkRestored()
{
    // The lost device is back and the port has opened it again by itself: the
    // counter is probed as after a choice of the same port, so the lamp, the
    // panels and the handshake come back without the operator. A running
    // measurement goes on; its next poll reaches the counter again.
    restartHandshake();
}
