/*
 * Draws a row of sunken text panels and answers tooltip events for the panel under the mouse.
 * Widths, texts and tooltips are parallel lists, and painting and hit testing both start from
 * panelRect, so they agree on where a panel lies.
 */
#include "window/StatusBar.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <qdrawutil.h>

TStatusBar::TStatusBar(QWidget *parent, QList<int> widths) : QWidget(parent), widths_(std::move(widths))
{
    for (int i = 0; i < widths_.size(); ++i) {
        texts_.append(QString());
        toolTips_.append(QString());
    }
}

void TStatusBar::setPanelText(int index, const QString &text)
{
    // An unchanged text keeps its tooltip and costs no repaint; index must name an existing panel.
    if (texts_[index] == text)
        return;
    texts_[index] = text;
    toolTips_[index].clear();
    update(panelRect(index));
}

bool TStatusBar::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    for (int i = 0; i < texts_.size(); ++i) {
        const QRect r = panelRect(i);
        if (r.contains(help->pos()) && !toolTips_[i].isEmpty()) {
            QToolTip::showText(help->globalPos(), toolTips_[i], this, r);
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

QRect TStatusBar::panelRect(int index) const
{
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += widths_[i];
    // With widths 90, 60, 90 and 50 in a bar 389 wide, the last panel starts at 240 and gets 149,
    // not 50.
    const int right = index == widths_.size() - 1 ? width() : left + widths_[index];
    return QRect(left, 0, right - left, height());
}

void TStatusBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    for (int i = 0; i < texts_.size(); ++i) {
        const QRect r = panelRect(i).adjusted(0, 2, -2, 0);
        qDrawShadePanel(&painter, r, palette(), true, 1);
        painter.drawText(r.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, texts_[i]);
    }
}
