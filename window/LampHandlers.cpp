// ComLed1Change, TXTimerTimer, RxTimerTimer: the port lamp and the send and receive lamps.
#include "window/ComLed.h"
#include "window/Unit1.h"

void TForm1::ComLed1Change(QObject *, TLedState AState)
{
    TXLED->setVisible(AState == lsOn);
}

void TForm1::flashTX()
{
    TXLED->setState(lsOn);
    TXTimer.setEnabled(true);
}

void TForm1::flashRX()
{
    RXLED->setState(lsOn);
    RxTimer.setEnabled(true);
}

void TForm1::TXTimerTimer(QObject *)
{
    TXLED->setState(lsOff);
    TXTimer.setEnabled(false);
}

void TForm1::RxTimerTimer(QObject *)
{
    RXLED->setState(lsOff);
    RxTimer.setEnabled(false);
}
