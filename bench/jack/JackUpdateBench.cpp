// The firmware update over JACK at a 64-frame period beside the bare round trip of one SysEx
// message and its reply between two JACK clients, on the same private server in the same run.
// The update's per-message time over the bare round trip is the ratio to watch (goal: <= 1.10).
// At a 16-frame period, the CPU time of this process for one split-mode update beside that of a
// bare stop-and-wait RtMidi client making the same exchanges (goal: cpu_ratio <= 1.5); and the
// same as a user runs it: the whole kelvane-update process on an X server of its own (Xvfb),
// driven by clicks, beside the bare client in one run (goal: process_cpu_ratio <= 1.5).
#include "BarTimeline.h"
#include "EventLoop.h"
#include "FirmwareTransfer.h"
#include "JackServer.h"
#include "MainWindow.h"
#include "ModalCloser.h"
#include "SimProcess.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <semaphore.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// One server at a time; asking for another period starts a new one.
std::unique_ptr<testjack::JackServer>& server(int period = 64)
{
    static std::unique_ptr<testjack::JackServer> instance;
    static int running = 0;
    if (instance == nullptr || running != period) {
        instance.reset();
        instance = std::make_unique<testjack::JackServer>(period);
        running = period;
    }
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
        process_.waitForLine(testjack::SimReadyLine, std::chrono::seconds(30));
    }

    // Whether it wrote a whole image within the patience. It leaves only once the link has
    // been quiet a while, which is no part of the update.
    bool waitForUpdate(std::chrono::steady_clock::duration patience)
    {
        return process_.waitForLine("kelvane-sim: update complete", patience);
    }

    // Waits for its exit (stopping it if asked) and gives its summary.
    std::string finish(bool stop)
    {
        if (stop)
            process_.stop();
        process_.wait(std::chrono::minutes(5));
        std::string summary = testjack::readFile(output_);
        unlink(output_.c_str());
        return summary;
    }

private:
    std::string output_;
    testjack::SimProcess process_;
};

// The toolkit's application object, for one benchmark.
struct BenchApplication {
    int argc = 1;
    char name[6] = "bench";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
};

// The window connected to the simulated instrument; false when its ports did not appear or it did
// not answer within half a minute, which the benchmark's state (when given) reports.
bool connectWindow(MainWindow& window, benchmark::State* state)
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
    while (in >= 0 && out >= 0 && window.connectionState != ConnectionState::Connected &&
           std::chrono::steady_clock::now() < until) {
        if (window.connectionState != ConnectionState::Idle)
            window.Connect();
        window.Connect();
        testsupport::runUntil([&] { return window.connectionState == ConnectionState::Connected; },
                              1s);
    }
    const bool connected = window.connectionState == ConnectionState::Connected;
    if (!connected && state != nullptr)
        state->SkipWithError("the simulated instrument did not answer");
    return connected;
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

    BenchApplication bench;
    double seconds = 0;
    for (auto _ : state) {
        MainWindow window;
        if (!connectWindow(window, &state))
            break;
        ModalCloser closer;
        const auto start = std::chrono::steady_clock::now();
        window.Transfer();
        testsupport::runUntil([&] { return !closer.boxes.isEmpty(); }, std::chrono::minutes(30));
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

// The command line's bar against the clock at an imitated link's pace (a MIDI cable: 3125 bytes
// per second), where the bytes on the wire make the time; the real-MIDI tests judge it at JACK's
// own pace, where the messages do. Counters: the share of the time gone at 20, 50 and 80% of the
// bar, and the largest gap at any tenth. Arguments: bytes per second; split mode (1) or not.
void BM_BarAtPace(benchmark::State& state)
{
    if (!server()->running()) {
        state.SkipWithError(server()->problem().c_str());
        return;
    }
    const std::string pace = std::to_string(state.range(0));
    BenchSim sim({"--version", state.range(1) != 0 ? "2.10" : "2.04", "--pace", pace});
    const std::string errors = "/tmp/kelvane-bench-bar-" + std::to_string(getpid()) + ".txt";
    std::vector<std::optional<double>> shares;
    for (auto _ : state) {
        testjack::SimProcess updater;
        updater.start({KELVANE_UPDATE_PATH, "--update"}, "/dev/null", errors);
        testjack::BarTimeline bar(errors);
        if (!bar.followUntilFull(std::chrono::minutes(30)))
            state.SkipWithError("the bar was never full");
        updater.wait(std::chrono::minutes(1));
        shares = bar.elapsedAtTenths();
    }
    sim.finish(false);
    unlink(errors.c_str());
    double worst = 0;
    for (std::size_t tenth = 1; tenth < shares.size() - 1; ++tenth)
        if (shares[tenth])
            worst = std::max(worst, std::abs(*shares[tenth] - double(tenth) / 10));
    for (const std::size_t tenth : {2u, 5u, 8u})
        if (tenth < shares.size() && shares[tenth])
            state.counters["time_at_" + std::to_string(tenth * 10) + "pct"] = *shares[tenth];
    state.counters["largest_gap"] = worst;
}
BENCHMARK(BM_BarAtPace)->Args({3125, 1})->Args({3125, 0})->Iterations(1)->Unit(benchmark::kSecond);

// An instrument that goes silent mid-transfer, with the default reply time-out: from its last
// answer to the first resend, and to the warning box.
void BM_SilenceToWarning(benchmark::State& state)
{
    if (!server()->running()) {
        state.SkipWithError(server()->problem().c_str());
        return;
    }
    BenchSim sim({"--version", "2.10", "--silent-after", "500"});
    BenchApplication bench;
    double toResend = 0;
    double toWarning = 0;
    for (auto _ : state) {
        MainWindow window;
        if (!connectWindow(window, &state))
            break;
        ModalCloser closer;
        auto lastAnswer = std::chrono::steady_clock::now();
        QObject::connect(&window.transfer, &FirmwareTransfer::progressed,
                         [&] { lastAnswer = std::chrono::steady_clock::now(); });
        window.Transfer();
        testsupport::runUntil([&] { return window.link.retryCount > 0; }, 1min);
        toResend = secondsSince(lastAnswer);
        testsupport::runUntil([&] { return !closer.boxes.isEmpty(); }, 1min);
        toWarning = secondsSince(lastAnswer);
        window.Connect();
    }
    sim.finish(true);
    state.counters["to_first_resend_s"] = toResend;
    state.counters["to_warning_s"] = toWarning;
}
BENCHMARK(BM_SilenceToWarning)->Iterations(1)->Unit(benchmark::kSecond);

using Bytes = std::vector<std::uint8_t>;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The first JACK port of this type and direction whose name matches.
std::string jackPort(jack_client_t* client, const char* pattern, unsigned long flags)
{
    const char** ports = jack_get_ports(client, pattern, JACK_DEFAULT_MIDI_TYPE, flags);
    std::string name = ports != nullptr && ports[0] != nullptr ? ports[0] : "";
    jack_free(ports);
    return name;
}

// Listens to both directions of an update: each request, and how many replies came after it
// before the next. The updater needs a cycle to answer a reply, so within a cycle requests go
// before replies.
struct Tap {
    jack_client_t* client = nullptr;
    jack_port_t* requests = nullptr;
    jack_port_t* replies = nullptr;
    std::mutex mutex;
    std::vector<Bytes> sent;
    std::vector<int> repliesAfter;

    // Once the updater's and the instrument's ports exist; may be asked again until then.
    bool open()
    {
        if (client == nullptr) {
            client = jack_client_open("bench tap", JackNoStartServer, nullptr);
            if (client == nullptr)
                return false;
            requests =
                jack_port_register(client, "requests", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            replies =
                jack_port_register(client, "replies", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            jack_set_process_callback(client, &Tap::process, this);
            if (requests == nullptr || replies == nullptr || jack_activate(client) != 0)
                return false;
        }
        const std::string updater =
            jackPort(client, "^Kelvane\\+ Update[^:]*:out$", JackPortIsOutput);
        const std::string instrument =
            jackPort(client, "^Kelvane\\+ \\(simulated\\)[^:]*:out$", JackPortIsOutput);
        // A connection made by an earlier call stands.
        const auto join = [&](const std::string& from, jack_port_t* to) {
            const int result = jack_connect(client, from.c_str(), jack_port_name(to));
            return result == 0 || result == EEXIST;
        };
        return !updater.empty() && !instrument.empty() && join(updater, requests) &&
               join(instrument, replies);
    }

    ~Tap()
    {
        if (client != nullptr)
            jack_client_close(client);
    }

    static int process(jack_nframes_t frames, void* self)
    {
        auto* tap = static_cast<Tap*>(self);
        void* in = jack_port_get_buffer(tap->replies, frames);
        void* out = jack_port_get_buffer(tap->requests, frames);
        std::lock_guard<std::mutex> lock(tap->mutex);
        const std::uint32_t count = jack_midi_get_event_count(out);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, out, i) == 0) {
                tap->sent.emplace_back(event.buffer, event.buffer + event.size);
                tap->repliesAfter.push_back(0);
            }
        }
        if (!tap->repliesAfter.empty())
            tap->repliesAfter.back() += static_cast<int>(jack_midi_get_event_count(in));
        return 0;
    }
};

// Sends of one message before the bare client gives up on it.
constexpr int BareAttempts = 5;
// A loaded 16-frame server now and then loses a message on its way to the tap too, and a replay
// of a recording that lacks one never makes a whole image: the update and its replay are then
// measured again, a few times at most.
constexpr int MeasurementAttempts = 3;

// Stop-and-wait over RtMidi alone: a message out, then wait for its replies.
class BareClient
{
public:
    BareClient() : in_(RtMidi::UNIX_JACK, "bench bare"), out_(RtMidi::UNIX_JACK, "bench bare") {}

    bool open()
    {
        const int from = find(in_, ":out");
        const int to = find(out_, ":in");
        if (from < 0 || to < 0)
            return false;
        in_.ignoreTypes(false, false, false);
        in_.setCallback(&BareClient::onMessage, this);
        in_.openPort(static_cast<unsigned>(from), "in");
        out_.openPort(static_cast<unsigned>(to), "out");
        return in_.isPortOpen() && out_.isPortOpen();
    }

    // Waits until `answered` replies have come in all, but for no more than one new one: the tap
    // may count a reply one request early. A loaded 16-frame server now and then loses a message
    // on the way, as it did for the updater (which sent it again): so does this client, after a
    // second of silence, a few times at most.
    bool exchange(const Bytes& message, long long answered)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const long long target = std::min(answered, received_ + 1);
        for (int attempt = 0; attempt < BareAttempts; ++attempt) {
            if (attempt > 0)
                ++resends_;
            lock.unlock();
            out_.sendMessage(message.data(), message.size());
            lock.lock();
            if (arrived_.wait_for(lock, 1s, [&] { return received_ >= target; }))
                return true;
        }
        return false;
    }

    long long resends() const { return resends_; }

private:
    static int find(RtMidi& rt, const char* suffix)
    {
        for (unsigned i = 0; i < rt.getPortCount(); ++i) {
            const std::string name = rt.getPortName(i);
            if (name.rfind("Kelvane+ (simulated)", 0) == 0 && name.size() >= std::strlen(suffix) &&
                name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                return static_cast<int>(i);
        }
        return -1;
    }

    static void onMessage(double, std::vector<unsigned char>*, void* self)
    {
        auto* client = static_cast<BareClient*>(self);
        {
            std::lock_guard<std::mutex> lock(client->mutex_);
            ++client->received_;
        }
        client->arrived_.notify_one();
    }

    RtMidiIn in_;
    RtMidiOut out_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    long long received_ = 0;
    long long resends_ = 0;
};

// Takes the time and this process's CPU time when the window's closing message box shows, and
// closes it: no polling timer, so the update's own wake-ups are all that is measured.
class EndWatcher : public QObject
{
public:
    bool done = false;
    double cpu = 0;
    std::chrono::steady_clock::time_point when;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!done && event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                cpu = cpuSeconds();
                when = std::chrono::steady_clock::now();
                done = true;
                QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
            }
        }
        return false;
    }
};

struct UpdateCost {
    double cpu = 0;
    double wall = 0;
    long long resends = 0;
    // Where a replay stopped, when it did.
    std::string failure;
};

// One split-mode update by the window, from the transfer's start to its closing message, with
// the application's own blocking event loop; a tap, when given, records it.
UpdateCost windowUpdate(Tap* tap)
{
    BenchSim sim({"--version", "2.10"});
    BenchApplication bench;
    UpdateCost cost;
    {
        MainWindow window;
        if (!connectWindow(window, nullptr))
            return cost;
        if (tap != nullptr && !tap->open())
            return cost;
        EndWatcher watcher;
        bench.application.installEventFilter(&watcher);
        // Only a bound on a lost update, far apart enough to cost nothing.
        QTimer bound;
        bound.start(1000);
        const auto start = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds();
        window.Transfer();
        while (!watcher.done && std::chrono::steady_clock::now() - start < 10min)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        bench.application.removeEventFilter(&watcher);
        cost.cpu = watcher.cpu - cpu;
        cost.wall = std::chrono::duration<double>(watcher.when - start).count();
        window.Connect();
    }
    sim.finish(false);
    return cost;
}

// The recorded exchanges again, from a bare RtMidi client; zero when the instrument stopped
// answering as recorded.
UpdateCost bareUpdate(const std::vector<Bytes>& sent, const std::vector<int>& replies)
{
    BenchSim sim({"--version", "2.10"});
    UpdateCost cost;
    bool whole = false;
    {
        BareClient client;
        Bytes identify(64);
        const int n = DeviceLink::writeHeader(identify.data(),
                                              static_cast<std::uint8_t>(SysExCommand::Identify));
        identify.resize(static_cast<std::size_t>(n) + 1);
        identify[static_cast<std::size_t>(n)] = Protocol::SysExEnd;
        // The instrument's ports appear a moment after it starts.
        bool opened = false;
        for (int attempt = 0; attempt < 600 && !opened; ++attempt) {
            opened = client.open();
            if (!opened)
                std::this_thread::sleep_for(50ms);
        }
        if (!opened)
            cost.failure = "the instrument's ports did not appear";
        else if (!client.exchange(identify, 1))
            cost.failure = "the identify went unanswered";
        else {
            const auto start = std::chrono::steady_clock::now();
            const double cpu = cpuSeconds();
            whole = true;
            long long answered = 1;
            for (std::size_t i = 0; i < sent.size() && whole; ++i) {
                answered += replies[i];
                whole = client.exchange(sent[i], answered);
                if (!whole)
                    cost.failure = "message " + std::to_string(i + 1) + " of " +
                                   std::to_string(sent.size()) + " (" +
                                   std::to_string(sent[i].size()) + " bytes) went unanswered";
            }
            cost.cpu = cpuSeconds() - cpu;
            cost.wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cost.resends = client.resends();
        }
    }
    // The replay ends with its last reply; the instrument's wait for a quiet link is no part of it.
    const bool complete = whole && sim.waitForUpdate(10s);
    const std::string summary = sim.finish(true);
    if (whole && !complete)
        cost.failure = "every message was answered, but the image is not whole; the instrument "
                       "says: " +
                       summary;
    if (complete)
        return cost;
    UpdateCost failed;
    failed.failure = cost.failure;
    return failed;
}

// First a recorded update (the tap's own cost kept out of the figures), then the update measured
// alone, then the bare client making the recorded exchanges, all on one 16-frame server.
void BM_UpdateCpuBesideBareClient(benchmark::State& state)
{
    if (!server(16)->running()) {
        state.SkipWithError(server(16)->problem().c_str());
        return;
    }
    UpdateCost updater;
    UpdateCost bare;
    std::size_t exchanges = 0;
    int attempts = 0;
    for (auto _ : state) {
        for (attempts = 1; attempts <= MeasurementAttempts; ++attempts) {
            std::vector<Bytes> sent;
            std::vector<int> replies;
            {
                Tap tap;
                windowUpdate(&tap);
                std::lock_guard<std::mutex> lock(tap.mutex);
                sent = tap.sent;
                replies = tap.repliesAfter;
            }
            if (sent.empty()) {
                state.SkipWithError("the tap recorded no update");
                return;
            }
            exchanges = sent.size();
            updater = windowUpdate(nullptr);
            bare = bareUpdate(sent, replies);
            if (bare.cpu > 0)
                break;
        }
        if (bare.cpu <= 0) {
            state.SkipWithError(
                ("the instrument did not answer the bare client as recorded: " + bare.failure)
                    .c_str());
            return;
        }
    }
    state.counters["exchanges"] = static_cast<double>(exchanges);
    state.counters["updater_cpu_s"] = updater.cpu;
    state.counters["updater_wall_s"] = updater.wall;
    state.counters["bare_cpu_s"] = bare.cpu;
    state.counters["bare_wall_s"] = bare.wall;
    state.counters["bare_resends"] = static_cast<double>(bare.resends);
    state.counters["attempts"] = attempts;
    state.counters["cpu_ratio"] = updater.cpu / bare.cpu;
    state.counters["wall_ratio"] = updater.wall / bare.wall;
}
BENCHMARK(BM_UpdateCpuBesideBareClient)->Iterations(1)->Unit(benchmark::kSecond);

// A program of this bench's own making: started with its environment, stopped by its id.
class Child
{
public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Standard output and error go to the log.
    bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& env,
               const std::string& log)
    {
        pid_ = fork();
        if (pid_ == 0) {
            for (const std::string& entry : env)
                putenv(const_cast<char*>(entry.c_str()));
            if (FILE* out = std::fopen(log.c_str(), "w")) {
                dup2(fileno(out), STDOUT_FILENO);
                dup2(fileno(out), STDERR_FILENO);
            }
            for (int fd = 3; fd < 1024; ++fd)
                ::close(fd);
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid_ > 0;
    }

    // User and system CPU time of the running process so far, from /proc.
    double cpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t end = text.rfind(')');
        if (end == std::string::npos)
            return 0;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        double ticks = 0;
        // Fields 14 and 15 of the file (utime, stime); the text after the name starts at field 3.
        for (int number = 3; number <= 15 && fields >> field; ++number)
            if (number >= 14)
                ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    bool running()
    {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ > 0;
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// An X server of its own for one measurement, on the first display number no other holds; its
// display, or empty when it did not come up.
std::string startXvfb(Child& server)
{
    constexpr int FirstDisplay = 90;
    constexpr int LastDisplay = 190;
    for (int number = FirstDisplay; number <= LastDisplay; ++number) {
        std::string display = ":" + std::to_string(number);
        if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0)
            continue;
        server.start({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {},
                     "/tmp/kelvane-bench-xvfb-" + std::to_string(getpid()) + ".log");
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (server.running() && access(socket.c_str(), F_OK) != 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        if (server.running() && access(socket.c_str(), F_OK) == 0)
            return display;
        server.stop();
    }
    return {};
}

// The form's places in the window, as the run-as-a-user test clicks them (no window manager, so
// the window's own corner is the screen's).
constexpr int ConnectButtonX = 237;
constexpr int UpdateButtonX = 317;
constexpr int ButtonsY = 251;

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

bool click(const std::string& display, const std::string& window, int x, int y)
{
    return run("DISPLAY=" + display + " xdotool mousemove --window " + window + " " +
               std::to_string(x) + " " + std::to_string(y) + " click 1");
}

std::string windowOn(const std::string& display)
{
    const std::string command = "DISPLAY=" + display +
                                " timeout 60 xdotool search --sync --onlyvisible --name "
                                "'^Kelvane\\+ Update$' | head -n 1";
    std::string id;
    if (FILE* out = popen(command.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof(line), out) != nullptr)
            id.assign(line, std::strcspn(line, "\n"));
        pclose(out);
    }
    return id;
}

struct ProcessCost {
    double total = 0;    // from its start to the end of the update
    double transfer = 0; // from the click on Update
    double wall = 0;
};

std::size_t requestsTapped(Tap& tap)
{
    std::lock_guard<std::mutex> lock(tap.mutex);
    return tap.sent.size();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    return done();
}

// kelvane-update as a user runs it: started on the display, Connect clicked, then Update once the
// window has connected; measured until the instrument has the whole image. The updater's ports
// exist only once it connects, so the tap that records the transfer's exchanges joins then.
ProcessCost processUpdate(const std::string& display, std::vector<Bytes>& sent,
                          std::vector<int>& replies)
{
    BenchSim sim({"--version", "2.10"});
    ProcessCost cost;
    const std::string runtime = "/tmp/kelvane-bench-runtime-" + std::to_string(getpid());
    run("mkdir -p -m 0700 " + runtime);
    Child updater;
    updater.start({KELVANE_UPDATE_PATH},
                  {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime},
                  "/tmp/kelvane-bench-update-" + std::to_string(getpid()) + ".log");
    const std::string window = windowOn(display);
    // As the run-as-a-user test: the window takes a moment to preselect the instrument.
    std::this_thread::sleep_for(1s);
    std::unique_ptr<Tap> tap;
    // Requests before the click on Update (an identify asked again) are no part of the transfer.
    std::size_t first = 0;
    double before = 0;
    auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 20 && !window.empty() && tap == nullptr; ++attempt) {
        click(display, window, ConnectButtonX, ButtonsY);
        auto listening = std::make_unique<Tap>();
        if (!waitFor([&] { return listening->open(); }, 2s)) {
            click(display, window, ConnectButtonX, ButtonsY); // back to idle
            continue;
        }
        // The identify answered, the window shows it and enables Update.
        std::this_thread::sleep_for(1s);
        first = requestsTapped(*listening);
        before = updater.cpuSeconds();
        start = std::chrono::steady_clock::now();
        click(display, window, UpdateButtonX, ButtonsY);
        if (waitFor([&] { return requestsTapped(*listening) > first; }, 2s))
            tap = std::move(listening);
        else
            click(display, window, ConnectButtonX, ButtonsY);
    }
    if (tap == nullptr) {
        sim.finish(true);
        return cost;
    }
    const bool updated = sim.waitForUpdate(std::chrono::minutes(5));
    cost.wall = secondsSince(start);
    cost.total = updater.cpuSeconds();
    cost.transfer = cost.total - before;
    updater.stop();
    const std::string summary = sim.finish(true);
    run("rm -rf " + runtime);
    if (!updated || summary.find("protocol violations: 0") == std::string::npos)
        return ProcessCost{};
    std::lock_guard<std::mutex> lock(tap->mutex);
    sent.assign(tap->sent.begin() + static_cast<long>(first), tap->sent.end());
    replies.assign(tap->repliesAfter.begin() + static_cast<long>(first), tap->repliesAfter.end());
    return cost;
}

// The whole process on a real X server, start-up, painting and all, beside the bare client
// replaying its exchanges, on one 16-frame server in one run.
void BM_ProcessCpuOnXvfbBesideBareClient(benchmark::State& state)
{
    if (!server(16)->running()) {
        state.SkipWithError(server(16)->problem().c_str());
        return;
    }
    ProcessCost updater;
    UpdateCost bare;
    std::size_t exchanges = 0;
    int attempts = 0;
    for (auto _ : state) {
        for (attempts = 1; attempts <= MeasurementAttempts; ++attempts) {
            Child xvfb;
            const std::string display = startXvfb(xvfb);
            if (display.empty()) {
                state.SkipWithError("Xvfb did not start");
                return;
            }
            std::vector<Bytes> sent;
            std::vector<int> replies;
            updater = processUpdate(display, sent, replies);
            if (sent.empty() || updater.total <= 0) {
                state.SkipWithError("kelvane-update did not update the instrument on Xvfb");
                return;
            }
            exchanges = sent.size();
            bare = bareUpdate(sent, replies);
            if (bare.cpu > 0)
                break;
        }
        if (bare.cpu <= 0) {
            state.SkipWithError(
                ("the instrument did not answer the bare client as recorded: " + bare.failure)
                    .c_str());
            return;
        }
    }
    state.counters["exchanges"] = static_cast<double>(exchanges);
    state.counters["process_cpu_s"] = updater.total;
    state.counters["process_transfer_cpu_s"] = updater.transfer;
    state.counters["process_wall_s"] = updater.wall;
    state.counters["bare_cpu_s"] = bare.cpu;
    state.counters["bare_wall_s"] = bare.wall;
    state.counters["bare_resends"] = static_cast<double>(bare.resends);
    state.counters["attempts"] = attempts;
    state.counters["process_cpu_ratio"] = updater.total / bare.cpu;
    state.counters["transfer_cpu_ratio"] = updater.transfer / bare.cpu;
    state.counters["wall_ratio"] = updater.wall / bare.wall;
}
BENCHMARK(BM_ProcessCpuOnXvfbBesideBareClient)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
