// The running count and, after the end, the result and its rate.
#include "window/StatusBar.h"
#include "base/StrToInt.h"
#include "window/Unit1.h"
#include "statistics/Rate.h"
#include "window/RunObserver.h"

#include <QLabel>

void TForm1::showCount(const QByteArray &Str)
{
    const auto observed = runObserver_->watchCount(Str, MessungBeendet, Messzeit());
    const QString line = QString::fromLatin1(Str); // the counter speaks 8-bit text
    setPanel(1, QStringLiteral("C: ") + line);
    if (!MessungBeendet)
        return;
    MesswertLabel->setText(line + QStringLiteral(" Impulse"));
    MesswertLabel->adjustSize();
    const qint32 count = strToInt(line);
    IPMLabel->setText(QString::number(pulsesPerMinute(count, Messzeit())) + QStringLiteral(" ipm"));
    IPMLabel->adjustSize();
}
