// The firmware update over JACK at a 64-frame period beside the bare round trip of one SysEx
// message and its reply between two JACK clients, on the same private server in the same run.
// The update's per-message time over the bare round trip is the ratio to watch (goal: <= 1.10).
#include "FirmwareTransfer.h"
#include "JackServer.h"
#include "MainWindow.h"
#include "ModalCloser.h"
#include "SimProcess.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;

std::unique_ptr<testjack::JackServer>& server()
{
    static std::unique_ptr<testjack::JackServer> instance;
    if (instance == nullptr)
        instance = std::make_unique<testjack::JackServer>(64);
    return instance;
}

double bareRoundTripSeconds = 0;

// Two clients: the updater's stand-in sends one message when asked, the instrument's stand-in
// answers each message with a short reply in its own process callback.
struct BarePair {
    // A split part out, an acceptance back: the update's commonest exchange.
    static constexpr std::size_t RequestBytes = 143;
    static constexpr std::size_t ReplyBytes = 11;

    jack_client_t* updater = nullptr;
    jack_client_t* instrument = nullptr;
    jack_port_t* updaterOut = nullptr;
    jack_port_t* updaterIn = nullptr;
    jack_port_t* instrumentIn = nullptr;
    jack_port_t* instrumentOut = nullptr;
    std::atomic<bool> sendNow{false};
    sem_t replied;

    bool open()
    {
        sem_init(&replied, 0, 0);
        updater = jack_client_open("bench updater", JackNoStartServer, nullptr);
        instrument = jack_client_open("bench instrument", JackNoStartServer, nullptr);
        if (updater == nullptr || instrument == nullptr)
            return false;
        updaterOut =
            jack_port_register(updater, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        updaterIn = jack_port_register(updater, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        instrumentIn =
            jack_port_register(instrument, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        instrumentOut =
            jack_port_register(instrument, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(updater, &BarePair::updaterProcess, this);
        jack_set_process_callback(instrument, &BarePair::instrumentProcess, this);
        if (jack_activate(updater) != 0 || jack_activate(instrument) != 0)
            return false;
        return jack_connect(updater, jack_port_name(updaterOut), jack_port_name(instrumentIn)) ==
                   0 &&
               jack_connect(updater, jack_port_name(instrumentOut), jack_port_name(updaterIn)) == 0;
    }

    ~BarePair()
    {
        if (updater != nullptr)
            jack_client_close(updater);
        if (instrument != nullptr)
            jack_client_close(instrument);
        sem_destroy(&replied);
    }

    static void write(jack_port_t* port, jack_nframes_t frames, std::size_t bytes)
    {
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        if (bytes == 0)
            return;
        if (jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, bytes)) {
            data[0] = 0xF0;
            for (std::size_t i = 1; i + 1 < bytes; ++i)
                data[i] = 0;
            data[bytes - 1] = 0xF7;
        }
    }

    static int updaterProcess(jack_nframes_t frames, void* self)
    {
        auto* pair = static_cast<BarePair*>(self);
        void* in = jack_port_get_buffer(pair->updaterIn, frames);
        if (jack_midi_get_event_count(in) > 0)
            sem_post(&pair->replied);
        write(pair->updaterOut, frames, pair->sendNow.exchange(false) ? RequestBytes : 0);
        return 0;
    }

    static int instrumentProcess(jack_nframes_t frames, void* self)
    {
        auto* pair = static_cast<BarePair*>(self);
        void* in = jack_port_get_buffer(pair->instrumentIn, frames);
        write(pair->instrumentOut, frames, jack_midi_get_event_count(in) > 0 ? ReplyBytes : 0);
        return 0;
    }
};

void BM_BareJackRoundTrip(benchmark::State& state)
{
    if (!server()->running()) {
        state.SkipWithError(server()->problem().c_str());
        return;
    }
    BarePair pair;
    if (!pair.open()) {
        state.SkipWithError("JACK clients could not be set up");
        return;
    }
    // Until the connections carry: one round trip that completes.
    pair.sendNow = true;
    while (sem_trywait(&pair.replied) != 0) {
        std::this_thread::sleep_for(5ms);
        pair.sendNow = true;
    }
    const auto start = std::chrono::steady_clock::now();
    std::int64_t trips = 0;
    for (auto _ : state) {
        pair.sendNow = true;
        sem_wait(&pair.replied);
        ++trips;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bareRoundTripSeconds = seconds / static_cast<double>(trips);
    state.counters["us_per_round_trip"] = bareRoundTripSeconds * 1e6;
}
BENCHMARK(BM_BareJackRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

int findRow(QListWidget* list, const QString& suffix)
{
    for (int row = 0; row < list->count(); ++row) {
        const QString text = list->item(row)->text();
        if (text.startsWith("Kelvane+ (simulated)") && text.endsWith(suffix))
            return row;
    }
    return -1;
}

template <typename Predicate>
bool processEventsUntil(Predicate predicate, std::chrono::steady_clock::duration patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// kelvane-sim with these options, its summary in a file of its own.
class BenchSim
{
public:
    explicit BenchSim(const std::vector<std::string>& options)
        : output_("/tmp/kelvane-bench-sim-" + std::to_string(getpid()) + ".txt")
    {
        std::vector<std::string> arguments{KELVANE_SIM_PATH, "--midi", "jack",
                                           "--exit-after-update"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        process_.start(arguments, output_);
    }

    // Waits for its exit (stopping it if asked) and gives its summary.
    std::string finish(bool stop)
    {
        if (stop)
            process_.stop();
        process_.wait(std::chrono::minutes(5));
        const std::string summary = testjack::readFile(output_);
        unlink(output_.c_str());
        return summary;
    }

private:
    std::string output_;
    testjack::SimProcess process_;
};

// The window connected to the simulated instrument.
void connectWindow(MainWindow& window)
{
    int in = -1;
    int out = -1;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while ((in < 0 || out < 0) && std::chrono::steady_clock::now() < until) {
        window.MidiInList->clear();
        window.MidiOutList->clear();
        window.initWindow();
        in = findRow(window.MidiInList, ":out");
        out = findRow(window.MidiOutList, ":in");
        std::this_thread::sleep_for(50ms);
    }
    window.MidiInList->setCurrentRow(in);
    window.MidiOutList->setCurrentRow(out);
    while (window.connectionState != ConnectionState::Connected) {
        if (window.connectionState != ConnectionState::Idle)
            window.Connect();
        window.Connect();
        processEventsUntil([&] { return window.connectionState == ConnectionState::Connected; },
                           1s);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Arguments: split mode (1) or single (0); replies dropped on the way (each costs one reply
// time-out of the default 3 s).
void BM_UpdateOverJack(benchmark::State& state)
{
    if (!server()->running()) {
        state.SkipWithError(server()->problem().c_str());
        return;
    }
    const bool split = state.range(0) != 0;
    const int drops = static_cast<int>(state.range(1));
    std::vector<std::string> options{"--version", split ? "2.10" : "2.04"};
    if (drops > 0) {
        std::string list;
        for (int i = 0; i < drops; ++i)
            list += (i ? "," : "") + std::to_string(100 + i * (split ? 1000 : 280));
        options.insert(options.end(), {"--drop", list});
    }
    BenchSim sim(options);

    int argc = 1;
    char name[] = "bench";
    char* qtArgv[] = {name, nullptr};
    QApplication application(argc, qtArgv);
    double seconds = 0;
    for (auto _ : state) {
        MainWindow window;
        connectWindow(window);
        ModalCloser closer;
        const auto start = std::chrono::steady_clock::now();
        window.Transfer();
        processEventsUntil([&] { return !closer.boxes.isEmpty(); }, std::chrono::minutes(30));
        seconds = secondsSince(start);
        window.Connect();
    }
    const std::string summary = sim.finish(false);
    std::smatch match;
    double messages = 0;
    if (std::regex_search(summary, match, std::regex("messages received: +([0-9]+)")))
        messages = std::stod(match[1]);
    state.counters["wall_s"] = seconds;
    state.counters["messages"] = messages;
    state.counters["messages_per_s"] = messages / seconds;
    state.counters["us_per_message"] = seconds / messages * 1e6;
    if (bareRoundTripSeconds > 0 && drops == 0)
        state.counters["ratio_to_bare"] = seconds / messages / bareRoundTripSeconds;
}
BENCHMARK(BM_UpdateOverJack)
    ->Args({1, 0})
    ->Args({1, 10})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// An instrument that goes silent mid-transfer, with the default reply time-out: from its last
// answer to the first resend, and to the warning box.
void BM_SilenceToWarning(benchmark::State& state)
{
    if (!server()->running()) {
        state.SkipWithError(server()->problem().c_str());
        return;
    }
    BenchSim sim({"--version", "2.10", "--silent-after", "500"});
    int argc = 1;
    char name[] = "bench";
    char* qtArgv[] = {name, nullptr};
    QApplication application(argc, qtArgv);
    double toResend = 0;
    double toWarning = 0;
    for (auto _ : state) {
        MainWindow window;
        connectWindow(window);
        ModalCloser closer;
        auto lastAnswer = std::chrono::steady_clock::now();
        QObject::connect(&window.transfer, &FirmwareTransfer::progressed,
                         [&] { lastAnswer = std::chrono::steady_clock::now(); });
        window.Transfer();
        processEventsUntil([&] { return window.link.retryCount > 0; }, 1min);
        toResend = secondsSince(lastAnswer);
        processEventsUntil([&] { return !closer.boxes.isEmpty(); }, 1min);
        toWarning = secondsSince(lastAnswer);
        window.Connect();
    }
    sim.finish(true);
    state.counters["to_first_resend_s"] = toResend;
    state.counters["to_warning_s"] = toWarning;
}
BENCHMARK(BM_SilenceToWarning)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
