/*
 * Turns the progress lines in a growing file into times: poll() stamps each tenth of the bar when
 * a line first reaches it, and the reporting methods turn those stamps into shares of the whole
 * run. The shares exist only once the bar has been full, so followUntilFull(), or enough calls of
 * poll(), must come first.
 */
#include "BarTimeline.h"

#include "SimProcess.h"

#include <cmath>
#include <cstdio>
#include <thread>

namespace testjack
{

namespace
{

// The command line's progress line without a terminal: "Updating the firmware: 42% (...".
const std::string Task = "Updating the firmware: ";
constexpr int Percent = 100;
// Also the precision of the stamps, which record when a line was read, not when it was written.
constexpr std::chrono::milliseconds PollEvery{5};

} // namespace

BarTimeline::BarTimeline(std::string errorsFile) : file_(std::move(errorsFile)) {}

void BarTimeline::poll()
{
    const std::string text = readFile(file_);
    const Clock::time_point now = Clock::now();
    // Whole lines only: the last one may still be on its way.
    const std::size_t end = text.rfind('\n');
    // read_ is the offset just past the last whole line handled; without a new line end beyond it
    // there is nothing to do.
    if (end == std::string::npos || end + 1 <= read_)
        return;
    for (std::size_t at = text.find(Task, read_); at != std::string::npos && at < end;
         at = text.find(Task, at + 1)) {
        const int percent = std::atoi(text.c_str() + at + Task.size());
        if (!first_)
            first_ = now;
        // A line marks each tenth up to its percentage: 42% marks 0 to 4. Tenths skipped by a jump
        // share one time, and later lines leave earlier stamps alone.
        for (int tenth = 0; tenth <= Tenths && tenth * Percent / Tenths <= percent; ++tenth)
            if (!reached_[tenth])
                reached_[tenth] = now;
    }
    read_ = end + 1;
}

bool BarTimeline::followUntilFull(Clock::duration patience)
{
    const Clock::time_point until = Clock::now() + patience;
    while (!reached_[Tenths] && Clock::now() < until) {
        poll();
        std::this_thread::sleep_for(PollEvery);
    }
    return reached_[Tenths].has_value();
}

std::vector<std::optional<double>> BarTimeline::elapsedAtTenths() const
{
    std::vector<std::optional<double>> shares(Tenths + 1);
    // Without a full bar, or with no time between first line and full bar, there is no whole to
    // divide by.
    if (!first_ || !reached_[Tenths] || *reached_[Tenths] <= *first_)
        return shares;
    const double whole = std::chrono::duration<double>(*reached_[Tenths] - *first_).count();
    for (int tenth = 0; tenth <= Tenths; ++tenth)
        if (reached_[tenth])
            shares[static_cast<std::size_t>(tenth)] =
                std::chrono::duration<double>(*reached_[tenth] - *first_).count() / whole;
    return shares;
}

std::string BarTimeline::describe() const
{
    std::string text;
    const std::vector<std::optional<double>> shares = elapsedAtTenths();
    // The ends are left out, being 0 and 1 by definition. A missing share prints as -1.0%.
    for (int tenth = 1; tenth < Tenths; ++tenth) {
        const std::optional<double>& share = shares[static_cast<std::size_t>(tenth)];
        char item[48];
        std::snprintf(item, sizeof item, "%s%d%% at %.1f%%", text.empty() ? "" : ", ",
                      tenth * Percent / Tenths, share ? *share * Percent : -1.0);
        text += item;
    }
    return text;
}

std::vector<std::string> BarTimeline::outOfStep(double most) const
{
    std::vector<std::string> faults;
    const std::vector<std::optional<double>> shares = elapsedAtTenths();
    for (int tenth = 1; tenth < Tenths; ++tenth) {
        const std::optional<double>& share = shares[static_cast<std::size_t>(tenth)];
        char line[96];
        // A missing share is a fault whatever the tolerance. With most = 0.05, 30% reached at 0.36
        // of the time is one too.
        if (!share)
            std::snprintf(line, sizeof line, "no line showed %d%%", tenth * Percent / Tenths);
        else if (std::abs(*share - double(tenth) / Tenths) > most)
            std::snprintf(line, sizeof line, "%d%% of the bar at %.1f%% of the time",
                          tenth * Percent / Tenths, *share * Percent);
        else
            continue;
        faults.emplace_back(line);
    }
    return faults;
}

} // namespace testjack
