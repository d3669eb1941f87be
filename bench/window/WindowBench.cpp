// How fast the window drives a split-mode update through the port and the event loop, beside
// the bare cost of the hand-over it rests on: one event from a second thread to the GUI thread
// and the answer back. Each firmware message is one such round trip plus the window's and the
// port's work, so the ratio of the two rates says what that work costs.
#include "EventLoop.h"
#include "FakeWinmm.h"
#include "MainWindow.h"
#include "ModalCloser.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t SplitUpdateMessages = 3 * 2048 + 5 * 880;

constexpr std::size_t CommandIndex = 9;
constexpr std::uint8_t IdentifyCommand = 0x00;
// Identify reply of an instrument with firmware 2.10 (version bytes 02 14): split mode.
const Bytes IdentifyReply = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x01, 0x02, 0x03, 0x04, 0x20,
                             0x02, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
const Bytes Accepted = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24, 0xF7};

// An instrument that accepts everything at once, so that only the updater's side is measured.
std::vector<Bytes> answerAtOnce(const std::uint8_t* data, std::size_t length)
{
    if (length > CommandIndex && data[CommandIndex] == IdentifyCommand)
        return {IdentifyReply};
    return {Accepted};
}

void splitModeUpdate(benchmark::State& state)
{
    fakewinmm::reset();
    fakewinmm::setPeer(answerAtOnce);
    auto window = std::make_unique<MainWindow>();
    window->show();
    window->initWindow();
    window->ConnectButton->click();
    testsupport::runUntil([&] { return window->connectionState == ConnectionState::Connected; });
    if (!window->link.splitMode) {
        state.SkipWithError("the instrument did not select split mode");
        return;
    }

    QEventLoop loop;
    ModalCloser closer([&loop] { loop.quit(); });
    for (auto _ : state) {
        window->Transfer();
        loop.exec();
    }
    state.counters["messages_per_s"] = benchmark::Counter(
        static_cast<double>(SplitUpdateMessages * state.iterations()), benchmark::Counter::kIsRate);
    if (closer.boxes.size() != state.iterations() ||
        closer.boxes.back().text != QStringLiteral("transfer successful"))
        state.SkipWithError("an update did not end with \"transfer successful\"");
    window.reset();
    fakewinmm::setPeer(nullptr);
    fakewinmm::waitIdle();
}

// The second thread answers every event the GUI thread hands it with one posted event.
class RoundTrip : public QObject
{
public:
    explicit RoundTrip(std::int64_t trips) : trips_(trips), worker_([this] { run(); }) {}
    ~RoundTrip() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }

    void start(QEventLoop* loop)
    {
        loop_ = loop;
        done_ = 0;
        hand();
    }

    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        if (++done_ == trips_)
            loop_->quit();
        else
            hand();
        return true;
    }

private:
    void hand()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++pending_;
        }
        wake_.notify_one();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || pending_ > 0; });
            if (stop_)
                return;
            --pending_;
            lock.unlock();
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            lock.lock();
        }
    }

    const std::int64_t trips_;
    std::int64_t done_ = 0;
    QEventLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    int pending_ = 0;
    bool stop_ = false;
    std::thread worker_;
};

void bareRoundTrip(benchmark::State& state)
{
    RoundTrip trip(SplitUpdateMessages);
    QEventLoop loop;
    for (auto _ : state) {
        trip.start(&loop);
        loop.exec();
    }
    state.counters["messages_per_s"] = benchmark::Counter(
        static_cast<double>(SplitUpdateMessages * state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(bareRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(splitModeUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
