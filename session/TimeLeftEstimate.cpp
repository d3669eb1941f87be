/*
 * Estimates the time left from the average pace since start() and steadies the figure before it is
 * shown. secondsLeft() takes the raw figure from measuredMs(), limits its movement in smoothed()
 * and keeps the result as the base for the next call. start() has to come first, with times from
 * the same clock. barFormat() wraps the figure in the progress bar's text.
 */
#include "TimeLeftEstimate.h"

#include <algorithm>
#include <cmath>

namespace
{

const QString PercentOnly = QStringLiteral("%p%");
const QString RetriesSeparator = QStringLiteral(" — ");
constexpr std::int64_t MsPerSecond = 1000;
constexpr std::int64_t SecondsPerMinute = 60;
constexpr std::int64_t SecondsPerHour = 3600;

} // namespace

void TimeLeftEstimate::start(std::int32_t count, std::int64_t msecs)
{
    startCount_ = count;
    startMs_ = msecs;
    // Forgets the last figure, so the first estimate of new work is shown as measured.
    shownMs_ = -1;
}

std::int64_t TimeLeftEstimate::measuredMs(std::int32_t count, std::int32_t total,
                                          std::int64_t msecs) const
{
    const std::int64_t elapsed = msecs - startMs_;
    const std::int64_t done = bytesAt(count) - bytesAt(startCount_);
    // The test on done also keeps the division below from dividing by zero.
    if (count >= total || elapsed < FirstEstimateMs || done <= 0)
        return -1;
    const std::int64_t left = bytesAt(total) - bytesAt(count);
    // Adding done - 1 rounds up: left = 100, elapsed = 3000 and done = 70 give 4286, where the
    // exact value is 4285.7.
    return (left * elapsed + done - 1) / done;
}

double TimeLeftEstimate::smoothed(double measured, std::int64_t msecs)
{
    // Without an earlier figure, or with a clock behind it, there is nothing to move from.
    if (shownMs_ < 0 || msecs < shownAtMs_)
        return measured;
    const double passed = static_cast<double>(msecs - shownAtMs_);
    // With 10000 shown and 1000 ms passed, counted is 9000 and reach is 1.5, so a measured 20000
    // becomes 13500 and a measured 3000 becomes 6000.
    const double counted = std::max(shownMs_ - passed, static_cast<double>(LeastShownMs));
    // A bar redrawn only after a stall moves no further than after a second.
    const double reach =
        1 + MaxChangePerSecond * std::min(passed, double(MsPerSecond)) / MsPerSecond;
    return std::clamp(measured, counted / reach, counted * reach);
}

std::int64_t TimeLeftEstimate::secondsLeft(std::int32_t count, std::int32_t total,
                                           std::int64_t msecs)
{
    const std::int64_t measured = measuredMs(count, total, msecs);
    if (measured < 0)
        return -1;
    // Kept unrounded, so that the rounding below does not add up from call to call.
    shownMs_ = smoothed(static_cast<double>(measured), msecs);
    shownAtMs_ = msecs;
    // Rounded up: "0:00 left" only at the end.
    return static_cast<std::int64_t>(std::ceil(shownMs_ / MsPerSecond));
}

QString TimeLeftEstimate::barFormat(std::int32_t count, std::int32_t total, std::int64_t msecs,
                                    const RetryCauses& retries)
{
    const std::int64_t seconds = secondsLeft(count, total, msecs);
    // "%p" is the progress bar's own placeholder for the percentage; arg() replaces only numbered
    // ones and leaves it in place.
    QString format = seconds < 0 ? PercentOnly : tr("%p% — about %1 left").arg(clockText(seconds));
    if (retries.total() > 0)
        format += RetriesSeparator + retriesText(retries.total()) + QStringLiteral(" (") +
                  retries.text() + QLatin1Char(')');
    return format;
}

QString TimeLeftEstimate::retriesText(std::int64_t retries)
{
    return retries == 1 ? tr("1 retry") : tr("%1 retries").arg(retries);
}

QString TimeLeftEstimate::clockText(std::int64_t seconds)
{
    // 3725 seconds give minutes = 62 and secs = "05"; from an hour on the minutes are reduced to
    // 2, which makes "1:02:05".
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
    // A large block counts only once complete. With Even the fine part covers every count and the
    // coarse part stays 0.
    const std::int64_t fine = std::min(count, scale_.fineSteps);
    const std::int64_t coarse = std::max(count - scale_.fineSteps, 0) / scale_.coarseStep;
    return fine * scale_.fineBlockBytes + coarse * scale_.coarseBlockBytes;
}
