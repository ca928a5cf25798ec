/*
 * Paints a lamp whose state follows a serial port once setComPort has attached one: the port's
 * callback sets the state, repaints and passes the change on through OnChange. While a port is
 * attached, setState refuses with a failure.
 */
#include "app/ComLed.h"

#include "app/Art.h"
#include "app/Failure.h"
#include "link/ComPort.h"

#include <QPainter>

TComLed::TComLed(QWidget *parent, TLedKind kind) : QWidget(parent), kind_(kind)
{
    setFixedSize(25, 25);
}

TComLed::~TComLed()
{
    // The port's callback captures this, so the lamp detaches before it is gone.
    setComPort(nullptr);
}

void TComLed::setState(TLedState state)
{
    if (port_)
        throw EFailure(QStringLiteral("Cannot change led state if ComPort is selected"), QStringLiteral("EComPort"));
    if (state == state_)
        return;
    state_ = state;
    update();
}

void TComLed::setComPort(TComPort *port)
{
    if (port_)
        port_->detach(this);
    port_ = port;
    if (port_)
        port_->attachConnectionReceiver(this, [this](bool connected) { connectionChanged(connected); });
}

void TComLed::connectionChanged(bool connected)
{
    state_ = connected ? lsOn : lsOff;
    repaint(); // the connection lamp shows its change at once
    if (OnChange)
        OnChange(state_);
}

void TComLed::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintLamp(painter, QRect(5, 5, 15, 15), kind_ == lkRedLight ? Qt::red : Qt::green, state_ == lsOn);
}
