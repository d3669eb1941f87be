// Running the toolkit's event loop in tests and benchmarks until something holds: on any WinMM.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport
{

// A hang guard only, below the test runner's own: it bounds a stall, it measures nothing.
constexpr std::chrono::milliseconds DefaultGiveUp = std::chrono::minutes(2);

// Runs the event loop until done() holds, calling tick() on every turn (about every
// millisecond). Gives up after giveUp and returns done().
bool runUntil(const std::function<bool()>& done, const std::function<void()>& tick = {},
              std::chrono::milliseconds giveUp = DefaultGiveUp);

inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds giveUp)
{
    return runUntil(done, {}, giveUp);
}

} // namespace testsupport
