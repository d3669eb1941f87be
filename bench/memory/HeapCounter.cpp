/*
 * Blocks from the replaced allocator functions pass through allocated on their way out and through
 * released on their way back, which keeps a process-wide live total and its peak in atomics. The
 * same path adds to per-thread counts between start and stop, unless a PlatformScope is open on
 * that thread. When sampleNext has armed it, a counted allocation also stores its call stack,
 * which printSamples writes out later.
 */
#include "HeapCounter.h"

#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace
{

constexpr int MaxSamples = 16;
constexpr int SampleDepth = 24;

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

thread_local bool counting = false;
thread_local int platformDepth = 0;
thread_local int inHook = 0;
thread_local heapcount::Counts counts;

void* samples[MaxSamples][SampleDepth];
int sampleDepths[MaxSamples];
int samplesWanted = 0;
int samplesTaken = 0;

void raisePeak(std::int64_t now)
{
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this value is stored or another thread
    // has stored one at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

// The live total uses the block's usable size, since that is what released can read back, while
// the counts use the size asked for: malloc(20) may add 24 to live but adds 20 to bytes.
void* allocated(void* pointer, std::size_t requested)
{
    if (pointer == nullptr)
        return nullptr;
    raisePeak(live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                             std::memory_order_relaxed) +
              static_cast<std::int64_t>(malloc_usable_size(pointer)));
    if (counting && platformDepth == 0 && inHook == 0) {
        ++counts.allocations;
        counts.bytes += requested;
        if (samplesTaken < samplesWanted) {
            ++inHook; // backtrace may allocate the first time it runs
            sampleDepths[samplesTaken] = backtrace(samples[samplesTaken], SampleDepth);
            ++samplesTaken;
            --inHook;
        }
    }
    return pointer;
}

void released(void* pointer)
{
    if (pointer != nullptr)
        live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                       std::memory_order_relaxed);
}

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    return allocated(__libc_malloc(size), size);
}

void* calloc(std::size_t count, std::size_t size)
{
    // When the product overflows, glibc's calloc returns null and allocated leaves before using
    // it.
    return allocated(__libc_calloc(count, size), count * size);
}

void* realloc(void* pointer, std::size_t size)
{
    // The old size has to be read while the block still exists; realloc may free or move it.
    released(pointer);
    void* moved = __libc_realloc(pointer, size);
    if (moved == nullptr && size != 0 && pointer != nullptr) {
        // Failed: the old block stays.
        live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer)));
        return nullptr;
    }
    return allocated(moved, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    return allocated(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return allocated(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* pointer = allocated(__libc_memalign(alignment, size), size);
    if (pointer == nullptr)
        return ENOMEM;
    *out = pointer;
    return 0;
}

void free(void* pointer)
{
    released(pointer);
    __libc_free(pointer);
}
}

namespace heapcount
{

void start()
{
    counts = Counts{};
    counting = true;
}

Counts stop()
{
    counting = false;
    return counts;
}

std::int64_t liveBytes()
{
    return live.load();
}
std::int64_t peakLiveBytes()
{
    return peak.load();
}
void resetPeak()
{
    peak.store(live.load());
}

void sampleNext(int count)
{
    void* warmUp[1];
    backtrace(warmUp, 1);
    samplesTaken = 0;
    // Capped at the 16 slots of samples: 8 stays 8, 20 becomes 16.
    samplesWanted = count < MaxSamples ? count : MaxSamples;
}

void printSamples()
{
    for (int i = 0; i < samplesTaken; ++i) {
        std::fprintf(stderr, "-- allocation %d on the hot path:\n", i + 1);
        // backtrace_symbols_fd writes straight to the descriptor, so the heading must leave
        // stdio's buffer first.
        std::fflush(stderr);
        backtrace_symbols_fd(samples[i], sampleDepths[i], STDERR_FILENO);
    }
    samplesWanted = 0;
    samplesTaken = 0;
}

PlatformScope::PlatformScope()
{
    ++platformDepth;
}
PlatformScope::~PlatformScope()
{
    --platformDepth;
}

} // namespace heapcount
