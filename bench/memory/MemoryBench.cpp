// Memory of an update. Beside the time Google Benchmark reports, each benchmark sets counters:
//   link_send_path: heap allocations (and bytes) per firmware message made by the link and the
//     port when sending, on the GUI thread and outside the platform's own calls;
//   window_update: the resident memory of the program idle after start-up and its peak during a
//     whole update, the live heap the update adds at its peak, and the GUI thread's allocations
//     per firmware message for the whole round trip (send, re-queue of the input buffer,
//     decoding, dispatch, progress bar).
// The WinMM is the test double, with an instrument that accepts everything at once; its own
// allocations are left out of the counts (PlatformScopes.cpp), and the copy it keeps of every
// message sent is reported apart (double_kept_KiB), since the program does not hold it.
#include "DeviceLink.h"
#include "EventLoop.h"
#include "FakeWinmm.h"
#include "HeapCounter.h"
#include "MainWindow.h"
#include "ModalCloser.h"
#include "ProcStatus.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t SingleUpdateMessages = 2048 + 880;
constexpr std::int64_t SplitUpdateMessages = 3 * 2048 + 5 * 880;
constexpr std::size_t CommandIndex = 9;
constexpr std::uint8_t IdentifyCommand = 0x00;
// Allocations per message the send path needs: the message and its header.
constexpr double SendPathAllocations = 2.0;
// Call stacks printed when the send path allocates more than that, or on request
// (KELVANE_BENCH_SAMPLES set) from the middle of a window update.
constexpr int Samples = 8;

Bytes identifyReply(bool split)
{
    // Version 2.10 (02 14) takes parts, 2.09 (02 12) whole blocks.
    return {0xF0, 0x00, 0x11, 0x22, 0x02, 0x01,
            0x02, 0x03, 0x04, 0x20, 0x02, static_cast<std::uint8_t>(split ? 0x14 : 0x12),
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0xF7};
}
const Bytes Accepted = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24, 0xF7};

// Starts the peak resident size (VmHWM) afresh from the current one; false where not possible.
bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// An estimate of the heap the fake's copies of the sent messages take: each copy a block of
// its own (glibc: 8 bytes of header, 16-byte steps), the list of them grown by doubling.
double keptBySentCopies()
{
    const auto sent = fakewinmm::sentMessages();
    double bytes = 0;
    for (const Bytes& message : sent) {
        const std::size_t block = (message.size() + 8 + 15) / 16 * 16;
        bytes += static_cast<double>(block);
    }
    std::size_t capacity = 1;
    while (capacity < sent.size())
        capacity *= 2;
    return bytes + static_cast<double>(capacity * sizeof(Bytes));
}

void linkSendPath(benchmark::State& state)
{
    const bool split = state.range(0) != 0;
    const std::int64_t messages = split ? SplitUpdateMessages : SingleUpdateMessages;
    fakewinmm::reset();
    DeviceLink link;
    if (!link.openPorts(0, 0)) {
        state.SkipWithError("the fake's ports did not open");
        return;
    }
    link.splitMode = split;
    heapcount::Counts counts;
    for (auto _ : state) {
        heapcount::start();
        link.startTransfer();
        for (std::int64_t i = 1; i < messages; ++i)
            link.nextBlock();
        counts = heapcount::stop();
        state.PauseTiming();
        fakewinmm::reset(); // the fake's copies of what was sent
        link.openPorts(0, 0);
        state.ResumeTiming();
    }
    const double perMessage =
        static_cast<double>(counts.allocations) / static_cast<double>(messages);
    state.counters["allocs_per_msg"] = perMessage;
    state.counters["bytes_per_msg"] =
        static_cast<double>(counts.bytes) / static_cast<double>(messages);
    if (perMessage > SendPathAllocations) {
        heapcount::sampleNext(Samples);
        heapcount::start();
        link.nextBlock();
        heapcount::stop();
        heapcount::printSamples();
    }
    link.port.close();
    fakewinmm::reset();
}

void windowUpdate(benchmark::State& state)
{
    const bool split = state.range(0) != 0;
    const std::int64_t messages = split ? SplitUpdateMessages : SingleUpdateMessages;
    fakewinmm::reset();
    const Bytes identify = identifyReply(split);
    fakewinmm::setPeer([&identify](const std::uint8_t* data, std::size_t length) {
        if (length > CommandIndex && data[CommandIndex] == IdentifyCommand)
            return std::vector<Bytes>{identify};
        return std::vector<Bytes>{Accepted};
    });
    auto window = std::make_unique<MainWindow>();
    window->show();
    window->initWindow();
    window->ConnectButton->click();
    testsupport::runUntil([&] { return window->connectionState == ConnectionState::Connected; });
    QEventLoop loop;
    ModalCloser closer([&loop] { loop.quit(); });
    // The fake logs every call and callback; cleared as the update runs, so that only its copies
    // of the messages sent stay (counted apart).
    QTimer logTrim;
    QObject::connect(&logTrim, &QTimer::timeout, [] { fakewinmm::clearCalls(); });
    logTrim.start(10);

    // Idle after start-up includes the window's first painting (backing store, picture), which
    // the offscreen platform would otherwise defer into the update.
    window->repaint();
    QCoreApplication::processEvents();
    const long idleKiB = procstatus::kib("VmRSS");
    const bool peakReset = resetPeakResident();
    const std::int64_t idleHeap = heapcount::liveBytes();
    heapcount::resetPeak();
    heapcount::Counts counts;
    const bool sample = std::getenv("KELVANE_BENCH_SAMPLES") != nullptr;
    for (auto _ : state) {
        heapcount::start();
        // Some call stacks from the middle of the update, on request.
        if (sample)
            QTimer::singleShot(50, [] { heapcount::sampleNext(Samples); });
        window->Transfer();
        loop.exec();
        counts = heapcount::stop();
    }
    heapcount::printSamples();
    const long peakKiB = procstatus::kib("VmHWM");
    const double heapAdded = static_cast<double>(heapcount::peakLiveBytes() - idleHeap);
    const double kept = keptBySentCopies();
    state.counters["idle_KiB"] = static_cast<double>(idleKiB);
    state.counters["update_peak_KiB"] = peakReset ? static_cast<double>(peakKiB) : -1.0;
    state.counters["heap_added_KiB"] = (heapAdded - kept) / 1024.0;
    state.counters["double_kept_KiB"] = kept / 1024.0;
    state.counters["allocs_per_msg"] =
        static_cast<double>(counts.allocations) / static_cast<double>(messages);
    if (closer.boxes.isEmpty() || closer.boxes.back().text != QStringLiteral("transfer successful"))
        state.SkipWithError("the update did not end with \"transfer successful\"");
    window.reset();
    fakewinmm::setPeer(nullptr);
    fakewinmm::waitIdle();
    fakewinmm::reset();
}

} // namespace

BENCHMARK(linkSendPath)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("split")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(windowUpdate)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("split")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
