// Counts the heap allocations of one thread and the whole process's live heap, for the memory
// benchmark. The program's malloc family is replaced (glibc's own functions do the work), so
// allocations through operator new and the toolkit's own malloc calls are both seen.
#pragma once

#include <cstdint>

namespace heapcount
{

struct Counts {
    std::uint64_t allocations = 0;
    std::uint64_t bytes = 0;
};

// Counting covers the calling thread only, and nothing made inside a PlatformScope.
void start();
Counts stop();

// Bytes allocated and not yet freed, all threads; the highest value since resetPeak.
std::int64_t liveBytes();
std::int64_t peakLiveBytes();
void resetPeak();

// The call stacks of the next `count` counted allocations, kept to be printed afterwards.
void sampleNext(int count);
void printSamples();

// Marks a call into the platform (the test double's WinMM): what it allocates is not ours.
class PlatformScope
{
public:
    PlatformScope();
    ~PlatformScope();
    PlatformScope(const PlatformScope&) = delete;
    PlatformScope& operator=(const PlatformScope&) = delete;
};

} // namespace heapcount
