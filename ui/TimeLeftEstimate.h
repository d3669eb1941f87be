// The time an update has left, from the pace measured since it started, as the progress bar's
// text. The progress count is not proportional to the work: a count is one small block up to
// fineSteps, then coarseStep counts make one large block; the pace is measured in bytes.
#pragma once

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

    void start(std::int32_t count, std::int64_t msecs);
    // Whole seconds left at this count, rounded up; -1 while there is no pace yet or at the end.
    std::int64_t secondsLeft(std::int32_t count, std::int32_t total, std::int64_t msecs) const;
    // The bar's format at this count: "%p%", or "%p% — about 1:23 left" once there is a pace.
    QString barFormat(std::int32_t count, std::int32_t total, std::int64_t msecs) const;

    // "m:ss", or "h:mm:ss" from an hour on.
    static QString clockText(std::int64_t seconds);

private:
    std::int64_t bytesAt(std::int32_t count) const;

    Scale scale_;
    std::int32_t startCount_ = 0;
    std::int64_t startMs_ = 0;
};
