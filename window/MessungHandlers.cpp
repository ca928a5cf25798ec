// MessungStartenButtonClick, SekundenTimerTimer, MessungTimerTimer, MessungAbbrechenButtonClick: the timed measurement, its countdown with the polls, its end and its abort.
#include "window/SpinEdit.h"
#include "window/StatusBar.h"
#include "window/Unit1.h"
#include "counter/CounterProtocol.h"
#include "window/RunObserver.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

int TForm1::Messzeit() const
{
    // The text as typed, also when Enter starts the measurement before the spin
    // box has settled it: no number gives 1, and the range is 1 to 300 minutes.
    return std::clamp(MesszeitEdit->Value(), 1, 300);
}

void TForm1::MessungStartenButtonClick(QObject *)
{
    flashTX();
    MessungStartenButton->setEnabled(false);
    MessungAbbrechenButton->setEnabled(true);
    const int m = Messzeit();
    MessungTimer.setInterval(m * 60 * 1000);
    MessungTimer.setEnabled(true);
    MessungLaeuft = true;
    SekundenTimer.setEnabled(true);
    Restsekunden = m * 60;
    setPanel(1, QStringLiteral("C: ---"));
    MesswertLabel->setText(QStringLiteral("---"));
    MesswertLabel->adjustSize();
    IPMLabel->setText(QStringLiteral("---"));
    IPMLabel->adjustSize();
    runObserver_->runStarted(ComPort1.Port(), m);
    ComPort1.WriteStr(counter::StartStop);
    // Cleared only now, so that the counter's answer to this "$S" is no result.
    MessungBeendet = false;
}

void TForm1::SekundenTimerTimer(QObject *)
{
    --Restsekunden;
    setPanel(0, QStringLiteral("Messung: ") + QString::number(Restsekunden));
    if (counter::pollDue(Restsekunden)) {
        flashTX();
        ComPort1.WriteStr(counter::Info);
    }
}

void TForm1::MessungTimerTimer(QObject *)
{
    ComPort1.WriteStr(counter::StartStop);
    runObserver_->runEnded(); // the end's "$S" has gone out
    MessungTimer.setEnabled(false);
    MessungAbbrechenButton->setEnabled(false);
    MessungStartenButton->setEnabled(true);
    SekundenTimer.setEnabled(false);
    MessungBeendet = true;
    MessungLaeuft = false;
    ResetEmpfangen = false;
    setPanel(0, QStringLiteral("Bereit..."));
    setPanel(1, QStringLiteral("C: ---"));
}

void TForm1::MessungAbbrechenButtonClick(QObject *)
{
    MessungAbbrechenButton->setEnabled(false);
    MessungStartenButton->setEnabled(true);
    SekundenTimer.setEnabled(false);
    setPanel(0, QStringLiteral("Bereit..."));
    setPanel(1, QStringLiteral("C: ---"));
    MessungTimer.setEnabled(false);
    runObserver_->runAborted(); // the run is over, whether its "$S" goes out or not
    ComPort1.WriteStr(counter::StartStop);
    MessungBeendet = true;
    MessungLaeuft = false;
}
