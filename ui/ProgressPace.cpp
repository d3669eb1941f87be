/*
 * Merges bursts of progress values: show() keeps the newest value and format, apply() draws them
 * and starts the single-shot timer, and its time-out draws what came in meanwhile.
 */
#include "ProgressPace.h"

#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{

constexpr double MillisecondsPerSecond = 1000.0;

} // namespace

ProgressPace::ProgressPace()
{
    frame_.setSingleShot(true);
    connect(&frame_, &QTimer::timeout, this, [this] {
        if (pending_)
            apply();
    });
}

void ProgressPace::show(QProgressBar* bar, std::int32_t value, Format format)
{
    // The timer's later call uses this pointer, so the bar must live until then.
    bar_ = bar;
    value_ = value;
    format_ = std::move(format);
    pending_ = true;
    if (value == bar->maximum()) {
        frame_.stop();
        apply();
        return;
    }
    if (!frame_.isActive())
        apply();
}

int ProgressPace::frameMilliseconds(QProgressBar* bar)
{
    const QScreen* screen = bar->screen();
    // A rate below 1 counts as unknown, which also keeps zero out of the division; 60 Hz gives 17
    // ms.
    const double rate = screen != nullptr && screen->refreshRate() >= 1.0 ? screen->refreshRate()
                                                                          : DefaultFramesPerSecond;
    return std::max(1, static_cast<int>(std::lround(MillisecondsPerSecond / rate)));
}

// The next value waits for the frame this one starts.
void ProgressPace::apply()
{
    pending_ = false;
    bar_->setValue(value_);
    bar_->setFormat(format_());
    frame_.start(frameMilliseconds(bar_));
}
