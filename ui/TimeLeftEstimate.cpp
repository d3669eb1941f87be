/*
 * Turns progress counts into a time left and the bar text that shows it. start() fixes the
 * reference count and time; secondsLeft() converts counts to bytes through bytesAt() and scales
 * the elapsed time by bytes left over bytes done. The times passed in must come from the same
 * clock as the one given to start().
 */
#include "TimeLeftEstimate.h"

#include <algorithm>

namespace
{

const QString PercentOnly = QStringLiteral("%p%");
constexpr std::int64_t MsPerSecond = 1000;
constexpr std::int64_t SecondsPerMinute = 60;
constexpr std::int64_t SecondsPerHour = 3600;

} // namespace

void TimeLeftEstimate::start(std::int32_t count, std::int64_t msecs)
{
    startCount_ = count;
    startMs_ = msecs;
}

std::int64_t TimeLeftEstimate::secondsLeft(std::int32_t count, std::int32_t total,
                                           std::int64_t msecs) const
{
    const std::int64_t elapsed = msecs - startMs_;
    const std::int64_t done = bytesAt(count) - bytesAt(startCount_);
    // bytesAt() counts whole coarse blocks, so the count can move while done is still 0; this also
    // keeps the division below from meeting zero.
    if (count >= total || elapsed < FirstEstimateMs || done <= 0)
        return -1;
    const std::int64_t left = bytesAt(total) - bytesAt(count);
    // Rounded up: "0:00 left" only at the end.
    const std::int64_t leftMs = (left * elapsed + done - 1) / done;
    return (leftMs + MsPerSecond - 1) / MsPerSecond;
}

QString TimeLeftEstimate::barFormat(std::int32_t count, std::int32_t total,
                                    std::int64_t msecs) const
{
    const std::int64_t seconds = secondsLeft(count, total, msecs);
    if (seconds < 0)
        return PercentOnly;
    return tr("%p% — about %1 left").arg(clockText(seconds));
}

QString TimeLeftEstimate::clockText(std::int64_t seconds)
{
    const std::int64_t minutes = seconds / SecondsPerMinute;
    const QString secs =
        QStringLiteral("%1").arg(seconds % SecondsPerMinute, 2, 10, QLatin1Char('0'));
    if (seconds < SecondsPerHour)
        return QStringLiteral("%1:%2").arg(minutes).arg(secs);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / SecondsPerHour)
        .arg(minutes % SecondsPerMinute, 2, 10, QLatin1Char('0'))
        .arg(secs);
}

std::int64_t TimeLeftEstimate::bytesAt(std::int32_t count) const
{
    // With fineSteps 10, coarseStep 4 and blocks of 100 and 1000 bytes, count 19 gives 10 x 100 +
    // (9 / 4 = 2) x 1000 = 3000.
    const std::int64_t fine = std::min(count, scale_.fineSteps);
    const std::int64_t coarse = std::max(count - scale_.fineSteps, 0) / scale_.coarseStep;
    return fine * scale_.fineBlockBytes + coarse * scale_.coarseBlockBytes;
}
