// ComDataPacketPacket, TimeoutTimerTimer: each line the counter sends (the handshake, its
// identification, the counts and the result) and the watchdog that probes until it answers.
#include "base/StrToInt.h"
#include "counter/CounterProtocol.h"
#include "statistics/Rate.h"
#include "window/RunObserver.h"
#include "window/StatusBar.h"
#include "window/Unit1.h"

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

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
    switch (counter::handshakeStep(Str, ResetEmpfangen)) {
    case counter::HandshakeStep::Answered:
        setPanel(2, QStringLiteral("Verbunden"));
        setPanel(0, QStringLiteral("Bereit..."));
        MessungStartenButton->setEnabled(true);
        TimeoutTimer.setEnabled(false); // the counter has answered: the watchdog stops
        break;
    case counter::HandshakeStep::Identified:
        setPanel(3, QString::fromLatin1(Str));
        runObserver_->counterIdentified(Str);
        break;
    case counter::HandshakeStep::None:
        break;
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

void TForm1::showCount(const QByteArray &Str)
{
    const QString line = QString::fromLatin1(Str); // the counter speaks 8-bit text
    setPanel(1, QStringLiteral("C: ") + line);
    if (!MessungBeendet) {
        runObserver_->countShown(Str);
        return;
    }
    MesswertLabel->setText(line + QStringLiteral(" Impulse"));
    MesswertLabel->adjustSize();
    // The record and the tooltips hear of the result also when the line is no
    // number and its conversion fails.
    std::optional<qint64> shownIpm;
    const auto tell = qScopeGuard([&] {
        try {
            runObserver_->resultShown(Str, Messzeit(), shownIpm);
        } catch (...) {
        }
    });
    const qint32 count = strToInt(line);
    shownIpm = pulsesPerMinute(count, Messzeit());
    IPMLabel->setText(QString::number(*shownIpm) + QStringLiteral(" ipm"));
    IPMLabel->adjustSize();
}
