#include "window/ComLed.h"

#include "art/Art.h"
#include "base/Failure.h"
#include "serial/ComPort.h"

#include <QEvent>
#include <QPainter>

TComLed::TComLed(QWidget *parent, TLedKind kind) : QWidget(parent), kind_(kind)
{
    setFixedSize(25, 25);
    setAttribute(Qt::WA_OpaquePaintEvent); // every pixel comes from the lamp's look
}

TComLed::~TComLed()
{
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

// A receive lamp flashes with every line the counter sends. Each of the two
// looks is drawn once: the parent's own painting beneath the lamp (nothing else
// lies beneath one), the lamp over it. A flash then copies it, and repaints
// neither the parent nor the lamp's gradient.
void TComLed::paintEvent(QPaintEvent *)
{
    QImage &look = looks_[state_ == lsOn ? 1 : 0];
    if (look.isNull()) {
        look = QImage(size(), QImage::Format_RGB32);
        if (QWidget *parent = parentWidget())
            parent->render(&look, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
        else
            look.fill(palette().color(backgroundRole()));
        QPainter painter(&look);
        paintLamp(painter, QRect(5, 5, 15, 15), kind_ == lkRedLight ? Qt::red : Qt::green, state_ == lsOn);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, look);
}

void TComLed::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::ParentChange)
        looks_ = {};
    QWidget::changeEvent(event);
}

void TComLed::moveEvent(QMoveEvent *event)
{
    looks_ = {};
    QWidget::moveEvent(event);
}
