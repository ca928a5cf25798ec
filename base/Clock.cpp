#include "base/Clock.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace {

class QtTimerEngine : public TimerEngine {
public:
    QtTimerEngine()
    {
        // Coarse timers drift by up to 5 % and round long intervals to seconds:
        // a measurement of 300 minutes must still end on time.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (onTimeout)
                onTimeout();
        });
    }
    bool start(int intervalMs) override
    {
        timer_.start(intervalMs);
        return timer_.isActive();
    }
    void stop() override { timer_.stop(); }

private:
    QTimer timer_;
};

qint64 monotonicMs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs() / 1000000;
}

} // namespace

QtClock::QtClock() : origin_(monotonicMs()) {}

qint64 QtClock::nowMs() const
{
    return monotonicMs() - origin_;
}

void QtClock::sleep(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

std::unique_ptr<TimerEngine> QtClock::createTimer()
{
    return std::make_unique<QtTimerEngine>();
}
