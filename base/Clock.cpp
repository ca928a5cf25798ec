#include "base/Clock.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <ctime>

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

// The time since boot, also while the machine was suspended: a measurement
// that spans a suspend counted over all of it.
qint64 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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
