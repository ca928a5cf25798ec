#pragma once
#include <QStringList>
#include <QWidget>

// The status bar along the window's bottom edge: text panels of fixed widths,
// the last one running to the bar's right end. No size grip.
class TStatusBar : public QWidget {
public:
    TStatusBar(QWidget *parent, QList<int> widths);
    QString panelText(int index) const { return texts_.value(index); }
    void setPanelText(int index, const QString &text);
    int panelCount() const { return int(texts_.size()); }

    // A panel's tooltip explains the text it was given for: a new text clears it.
    QString panelToolTip(int index) const { return toolTips_.value(index); }
    void setPanelToolTip(int index, const QString &text) { toolTips_[index] = text; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect panelRect(int index) const;

    QList<int> widths_;
    QStringList texts_;
    QStringList toolTips_;
};
