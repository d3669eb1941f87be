// The time a piece of work has left, from the pace measured since it started, as the progress
// bar's text. A Scale says what each count is worth where counts are not the same work (one small
// block up to fineSteps, then coarseStep counts for one large block, the pace in bytes); the
// update's bar already moves by the time its blocks take, so it counts Even.
//
// What is shown follows the measured figure only as fast as a user can read it calmly: it counts
// down with the clock, and moves towards the measured figure by at most half of itself per
// second (compounded, under a factor 1.65 in any second), and by at most half from one figure
// shown to the next however long ago that was. A lost reply stalls the count for the
// reply time-out and then a burst of fast blocks follows; the average since the start swings
// with each, and shown raw it would jump back and forth.
#pragma once

#include "RetryCauses.h"

#include <QCoreApplication>
#include <QString>

#include <cstdint>

class TimeLeftEstimate
{
    Q_DECLARE_TR_FUNCTIONS(TimeLeftEstimate)

public:
    struct Scale {
        std::int32_t fineSteps;
        std::int32_t coarseStep;
        std::int64_t fineBlockBytes;
        std::int64_t coarseBlockBytes;
    };
    // Before this much time and some progress, no estimate is given.
    static constexpr std::int64_t FirstEstimateMs = 2000;
    // Every count the same amount of work.
    static constexpr Scale Even{INT32_MAX, 1, 1, 1};

    explicit TimeLeftEstimate(const Scale& scale) : scale_(scale) {}

    // The shown figure may move by this part of itself per second of the clock.
    static constexpr double MaxChangePerSecond = 0.5;
    // Below this the shown figure does not count down by itself, so that it can still rise.
    static constexpr std::int64_t LeastShownMs = 1000;

    void start(std::int32_t count, std::int64_t msecs);
    // Whole seconds left at this count, rounded up; -1 while there is no pace yet or at the end.
    // Each call moves the shown figure, so it is asked at each redraw, with the clock's time.
    std::int64_t secondsLeft(std::int32_t count, std::int32_t total, std::int64_t msecs);
    // The bar's format at this count: "%p%", "%p% — about 1:23 left" once there is a pace, and
    // " — 12 retries (4 rejected, 8 resent after a silence)" added once there is a retry.
    QString barFormat(std::int32_t count, std::int32_t total, std::int64_t msecs,
                      const RetryCauses& retries = {});

    // "m:ss", or "h:mm:ss" from an hour on.
    static QString clockText(std::int64_t seconds);
    // "1 retry", "12 retries".
    static QString retriesText(std::int64_t retries);

private:
    std::int64_t bytesAt(std::int32_t count) const;
    // The time left at the pace since the start, in ms; -1 without a pace.
    std::int64_t measuredMs(std::int32_t count, std::int32_t total, std::int64_t msecs) const;
    double smoothed(double measured, std::int64_t msecs);

    Scale scale_;
    std::int32_t startCount_ = 0;
    std::int64_t startMs_ = 0;
    // The figure shown last and when; negative: none yet.
    double shownMs_ = -1;
    std::int64_t shownAtMs_ = 0;
};
