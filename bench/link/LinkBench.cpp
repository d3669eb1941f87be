// What building the firmware messages of a whole update costs, beside a memcpy of as many bytes.
//
// BM_BuildUpdate measures startTransfer and nextBlock until the writer's end (the whole 1 MiB
// image, 3,072 messages in single mode, 11,264 in split mode): for every message the buffer's
// new[], header, packed groups and checksum, F7, and MidiPort::send with its header allocation,
// prepare, hand-over and release (delete[]) through an output that completes at once (no thread,
// no copy). BM_Memcpy copies the same number of output bytes from one buffer into another. The
// ratio of the two is printed after the table, beside BM_AllocationFloor: the allocations and
// releases alone, which the message ownership of the port requires of every message.
#include "DeviceLink.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern std::uint64_t sinkBytes;
extern std::uint64_t sinkMessages;

namespace
{

DeviceLink& linkFor(bool split)
{
    static DeviceLink link;
    static bool opened = false;
    if (!opened) {
        link.openPorts(0, 0);
        std::uint8_t* image = link.imageBuffer();
        for (std::uint32_t i = 0; i < Protocol::ImageBytes; ++i)
            image[i] = static_cast<std::uint8_t>(i * 151 + (i >> 8) * 7);
        opened = true;
    }
    link.splitMode = split;
    return link;
}

// Output bytes and messages of one whole update.
std::pair<std::uint64_t, std::uint64_t> runUpdate(DeviceLink& link)
{
    const std::uint64_t bytes = sinkBytes;
    const std::uint64_t messages = sinkMessages;
    benchmark::DoNotOptimize(link.startTransfer());
    while (link.blockCursor < Protocol::ImageBytes)
        benchmark::DoNotOptimize(link.nextBlock());
    return {sinkBytes - bytes, sinkMessages - messages};
}

void BM_BuildUpdate(benchmark::State& state)
{
    DeviceLink& link = linkFor(state.range(0) != 0);
    std::uint64_t bytes = 0;
    std::uint64_t messages = 0;
    for (auto _ : state)
        std::tie(bytes, messages) = runUpdate(link);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["out_bytes"] = static_cast<double>(bytes);
    state.counters["messages"] = static_cast<double>(messages);
}

void BM_Memcpy(benchmark::State& state)
{
    DeviceLink& link = linkFor(state.range(0) != 0);
    const std::size_t bytes = runUpdate(link).first;
    std::vector<std::uint8_t> from(bytes, 0x5A);
    std::vector<std::uint8_t> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["out_bytes"] = static_cast<double>(bytes);
}

// The part no builder can avoid: each message's own data block and the port's header for it,
// allocated and released, as many and as large as in a whole update.
void BM_AllocationFloor(benchmark::State& state)
{
    const bool split = state.range(0) != 0;
    const int small = split ? 3 * 2048 : 2048;
    const int large = split ? 5 * 1024 : 1024;
    for (auto _ : state) {
        for (int i = 0; i < small + large; ++i) {
            const int size =
                i < small ? Protocol::Block256.bufferBytes : Protocol::Block512.bufferBytes;
            const auto bytes = static_cast<std::size_t>(size);
            auto* data = new std::uint8_t[bytes];
            auto* header = new MIDIHDR{};
            header->lpData = reinterpret_cast<LPSTR>(data);
            benchmark::DoNotOptimize(header);
            delete[] data;
            delete header;
        }
    }
}

BENCHMARK(BM_BuildUpdate)->ArgName("split")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->ArgName("split")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllocationFloor)->ArgName("split")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Prints the table as usual and then, per mode, the building time over the memcpy time.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type == Run::RT_Iteration || median) && run.iterations > 0)
                times[run.run_name.str()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* mode : {"0", "1"}) {
            const std::string suffix = std::string("/split:") + mode;
            const double build = times["BM_BuildUpdate" + suffix];
            const double copy = times["BM_Memcpy" + suffix];
            const double floor = times["BM_AllocationFloor" + suffix];
            if (build > 0 && copy > 0)
                std::printf("%s mode: building %.1f us, memcpy %.1f us, ratio %.2fx (goal <= 8x); "
                            "allocation alone %.1f us, building less allocation %.2fx\n",
                            mode[0] == '0' ? "single" : "split", build * 1e6, copy * 1e6,
                            build / copy, floor * 1e6, (build - floor) / copy);
        }
    }

private:
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
