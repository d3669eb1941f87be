// The bar of a running kelvane-update as its progress lines show it: when each tenth of it first
// appeared in the file its standard error goes to, on the test's own clock. Whether equal
// stretches of the bar took about equal time is a property of the program, not a speed: it holds
// at any pace, so the tests may judge it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testjack
{

class BarTimeline
{
public:
    static constexpr int Tenths = 10;

    explicit BarTimeline(std::string errorsFile);

    // Reads what came since the last call; call it often while the updater runs.
    void poll();
    // Polls until the bar has been full, or the patience runs out; whether it was.
    bool followUntilFull(std::chrono::steady_clock::duration patience);

    // The time from the first line to each tenth, as a share of the time to the full bar;
    // nothing for a tenth no line showed.
    std::vector<std::optional<double>> elapsedAtTenths() const;
    // "10% at 9.8%, 20% at 20.4%, ...": the share of the time at each tenth, for a test's log.
    std::string describe() const;
    // Each tenth whose share of the time lies further than `most` from its share of the bar,
    // described; empty when the bar moved with the time.
    std::vector<std::string> outOfStep(double most) const;

private:
    using Clock = std::chrono::steady_clock;

    std::string file_;
    std::size_t read_ = 0;
    std::optional<Clock::time_point> first_;
    std::optional<Clock::time_point> reached_[Tenths + 1];
};

} // namespace testjack
