#include "JackSystem.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace winmm_rtmidi
{

namespace
{

// libjack reports every failed connection attempt on stderr; not running is an answer here. Its
// words are kept, per thread, while a client of ours is being opened: when a running server
// refuses the client, they are the reason.
thread_local std::string* heard = nullptr;
// libjack's notes on its shared memory as it gives up say nothing about why.
constexpr const char* CleanupNote = "JackShm";

void quiet(const char* text)
{
    if (heard == nullptr || text == nullptr ||
        std::strncmp(text, CleanupNote, std::strlen(CleanupNote)) == 0)
        return;
    if (!heard->empty())
        *heard += "; ";
    *heard += text;
}

void silenceLibjack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quiet);
        jack_set_info_function([](const char*) {});
    });
}

jack_client_t* openClient(const char* suffix, std::string* refusal = nullptr)
{
    silenceLibjack();
    const std::string name = std::string(ClientName) + suffix;
    std::string words;
    heard = &words;
    jack_status_t status{};
    // Never start a server: a user without one has simply no JACK ports.
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    heard = nullptr;
    // No server is no refusal; a server that answered and still failed us is one.
    if (refusal != nullptr)
        *refusal = client == nullptr && (status & JackServerFailed) == 0
                       ? (words.empty() ? std::string("status ") + std::to_string(status) : words)
                       : std::string();
    return client;
}

// RtMidi 5.0's JACK output copies each message into a ring of this many bytes; a message that
// does not fit is dropped with a warning.
constexpr std::size_t RtMidiRingBytes = 16384;
// What a JACK MIDI buffer spends on each event besides its bytes.
constexpr std::size_t EventOverhead = 16;
// A message written now is surely in a period buffer once this many cycles have begun.
constexpr std::uint64_t CyclesToDrain = 3;
// Longer than any period a MIDI setup uses.
constexpr std::chrono::milliseconds SettleLimit{500};

// Adds the names of the server's MIDI ports of these flags, as RtMidi asks for them, so the names
// are the ones it opens by.
void appendPorts(jack_client_t* client, unsigned long flags, std::vector<std::string>& names)
{
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
        for (const char** port = ports; *port != nullptr; ++port)
            names.emplace_back(*port);
        jack_free(ports);
    }
}

class JackWatch;

// Quirk: libjack crashes closing a client of a server that has gone; such a client is kept, as
// endRtMidi keeps RtMidi's, to the end of the process.
void keepUnclosed(jack_client_t* client)
{
    static std::mutex mutex;
    // Never destroyed: nothing may close them at exit either.
    static auto* const kept = new std::vector<jack_client_t*>;
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(client);
}

// The client for looks at the ports while no port is open, kept while its server lives: one
// opened for each look cost this process about 30 ms of system time, and every other client of
// the server a notification, each second the window looked. It is never activated, so it takes
// no part in the server's cycles. One of a server that has gone is kept unclosed.
class JackLister
{
public:
    JackLister() = default;
    JackLister(const JackLister&) = delete;
    JackLister& operator=(const JackLister&) = delete;

    ~JackLister()
    {
        if (client_ != nullptr && alive_)
            jack_client_close(client_);
    }

    // Under listerMutex. The kept client, or a new one when there is none or its server has
    // gone; null without a server.
    template <typename Open> jack_client_t* client(Open&& open)
    {
        if (client_ != nullptr && !alive_) {
            keepUnclosed(client_);
            client_ = nullptr;
        }
        if (client_ == nullptr) {
            client_ = open();
            alive_ = client_ != nullptr;
            if (client_ != nullptr)
                jack_on_shutdown(client_, &JackLister::onShutdown, this);
        }
        return client_;
    }

private:
    static void onShutdown(void* self) { static_cast<JackLister*>(self)->alive_ = false; }

    jack_client_t* client_ = nullptr;
    std::atomic<bool> alive_{false};
};

std::mutex listerMutex;
JackLister lister;

// The watches of the ports open now. While one lives, a look at the ports goes through its
// client. Quirk: a client opened for each look while other clients of this process are open can
// make libjack wait on itself; seen during updates, each such open then took about 10 s, the
// window stood still meanwhile, and another program's client waited as long.
std::mutex liveMutex;
std::vector<const JackWatch*> live;

// A client of our own beside RtMidi's: it sees the server go (RtMidi 5.0 does not tell), counts
// cycles and learns how many bytes one period's MIDI buffer carries.
//
// RtMidi's JACK output hands everything in its ring to the next cycle and silently drops what
// does not fit that cycle's buffer; so a send waits until the bytes handed over within the
// last two cycles fit, which a per-cycle count of our own can tell.
//
// A process callback would wake this client every cycle for the whole time a port is open. So
// it runs only until the first cycle has told the buffer's room; cycles are then counted from
// the server's frame clock.
class JackWatch : public SystemWatch
{
public:
    JackWatch() : client_(openClient(" watch"))
    {
        if (client_ == nullptr)
            return;
        probe_ = jack_port_register(client_, "probe", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_on_shutdown(client_, &JackWatch::onShutdown, this);
        jack_set_process_callback(client_, &JackWatch::onProcess, this);
        alive_ = probe_ != nullptr && jack_activate(client_) == 0;
        if (!alive_)
            return;
        const auto deadline = std::chrono::steady_clock::now() + SettleLimit;
        while (alive_ && budget_ == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Active again, without a process callback: the server then leaves it out of its cycles.
        jack_deactivate(client_);
        jack_set_process_callback(client_, nullptr, nullptr);
        alive_ = alive_ && jack_activate(client_) == 0;
        lastFrame_ = jack_last_frame_time(client_);
        std::lock_guard<std::mutex> lock(liveMutex);
        live.push_back(this);
    }

    ~JackWatch() override
    {
        {
            std::lock_guard<std::mutex> lock(liveMutex);
            live.erase(std::remove(live.begin(), live.end(), this), live.end());
        }
        if (client_ == nullptr)
            return;
        if (alive_)
            jack_client_close(client_);
        else
            keepUnclosed(client_);
    }

    // False when its server has gone: the look then needs a client of its own.
    bool listPorts(unsigned long flags, std::vector<std::string>& names) const
    {
        if (!alive_)
            return false;
        appendPorts(client_, flags, names);
        return true;
    }

    bool alive() const override { return alive_; }

    bool portExists(const std::string& name) const override
    {
        return alive_ && jack_port_by_name(client_, name.c_str()) != nullptr;
    }

    // The port's connections: every port whose events go to it.
    bool writersTo(const std::string& name, const std::string& ownPort,
                   std::vector<std::string>& writers) override
    {
        if (!alive_)
            return false;
        const jack_port_t* port = jack_port_by_name(client_, name.c_str());
        if (port == nullptr)
            return false;
        const char** connections = jack_port_get_all_connections(client_, port);
        if (connections == nullptr)
            return true;
        const std::string ownSuffix = ':' + ownPort;
        for (const char** connection = connections; *connection != nullptr; ++connection) {
            const std::string writer = *connection;
            const bool ours =
                writer.compare(0, std::strlen(ClientName), ClientName) == 0 &&
                writer.size() > ownSuffix.size() &&
                writer.compare(writer.size() - ownSuffix.size(), ownSuffix.size(), ownSuffix) == 0;
            if (!ours)
                writers.push_back(writer);
        }
        jack_free(connections);
        return true;
    }

    bool waitToSend(std::size_t bytes, const std::atomic<bool>& cancel) override
    {
        while (!cancel) {
            switch (admitNow(bytes)) {
            case Admission::Now:
                return true;
            case Admission::Never:
                return false;
            case Admission::Later:
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                break;
            }
        }
        return false;
    }

    // RtMidi's JACK send only writes into its ring.
    Admission admitNow(std::size_t bytes) override
    {
        if (!alive_)
            return Admission::Never;
        const std::size_t cost = bytes + EventOverhead;
        const std::uint64_t cycle = cycles();
        const std::size_t budget = budget_;
        if (cycle == 0 || budget == 0)
            return Admission::Later;
        if (cost > budget)
            return Admission::Never;
        return cycle >= blockedUntil_ && admit(cost, cycle, budget) ? Admission::Now
                                                                    : Admission::Later;
    }

    // Cycles run one after another, so once two more have begun the one under way has ended.
    // Bounded, since a server that stalls without shutting down would otherwise hold us here.
    void settle() override
    {
        const std::uint64_t start = cycles();
        const auto deadline = std::chrono::steady_clock::now() + SettleLimit;
        while (alive_ && cycles() < start + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

private:
    // Cycles begun since the watch opened: the frame clock at the start of the current cycle,
    // read across its 32-bit wrap.
    std::uint64_t cycles()
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        if (!alive_)
            return cycles_;
        const jack_nframes_t frame = jack_last_frame_time(client_);
        const jack_nframes_t period = jack_get_buffer_size(client_);
        frames_ += static_cast<jack_nframes_t>(frame - lastFrame_);
        lastFrame_ = frame;
        if (period > 0 && frames_ >= period) {
            cycles_ += frames_ / period;
            frames_ %= period;
        }
        return cycles_;
    }

    bool admit(std::size_t cost, std::uint64_t cycle, std::size_t budget)
    {
        if (cycle != window_) {
            window_ = cycle;
            used_ = 0;
        }
        // RtMidi's callback may collect what was written during two of our counts at once.
        const std::size_t half = std::min(budget, RtMidiRingBytes) / 2;
        if (cost <= half) {
            if (used_ + cost > half)
                return false;
            used_ += cost;
            lastWrite_ = cycle;
            return true;
        }
        // A message larger than half a period goes alone, after everything before it drained.
        if (cost > RtMidiRingBytes || cycle < lastWrite_ + CyclesToDrain)
            return false;
        lastWrite_ = cycle;
        blockedUntil_ = cycle + CyclesToDrain;
        return true;
    }

    static int onProcess(jack_nframes_t frames, void* self)
    {
        auto* watch = static_cast<JackWatch*>(self);
        void* buffer = jack_port_get_buffer(watch->probe_, frames);
        jack_midi_clear_buffer(buffer);
        watch->budget_ = jack_midi_max_event_size(buffer);
        return 0;
    }

    static void onShutdown(void* self) { static_cast<JackWatch*>(self)->alive_ = false; }

    jack_client_t* client_;
    jack_port_t* probe_ = nullptr;
    std::atomic<bool> alive_{false};
    std::atomic<std::size_t> budget_{0};
    std::mutex clockMutex_;
    jack_nframes_t lastFrame_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t cycles_ = 0;
    // Used by one send at a time.
    std::uint64_t window_ = 0;
    std::size_t used_ = 0;
    std::uint64_t lastWrite_ = 0;
    std::uint64_t blockedUntil_ = 0;
};

} // namespace

jack_client_t* JackSystem::open(const char* suffix) const
{
    std::string refusal;
    jack_client_t* client = openClient(suffix, &refusal);
    std::lock_guard<std::mutex> lock(mutex_);
    refusal_ = std::move(refusal);
    return client;
}

std::string JackSystem::refusal() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refusal_;
}

bool JackSystem::running() const
{
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        for (const JackWatch* watch : live) {
            if (watch->alive())
                return true;
        }
    }
    // RtMidi 5.0 never falls back to JACK by itself and, asked for it without a server, leaves
    // an object that knows no ports; ask the server directly, without starting one.
    std::lock_guard<std::mutex> lock(listerMutex);
    return listClient() != nullptr;
}

jack_client_t* JackSystem::listClient() const
{
    return lister.client([this] { return open(" list"); });
}

std::unique_ptr<SystemWatch> JackSystem::watch() const
{
    return std::make_unique<JackWatch>();
}

// One look at the server's ports: through the client of an open port's watch when there is one,
// else through the kept one; without a server that is one failed connection, which disturbs
// nobody.
std::vector<std::string> JackSystem::portNames(Direction direction) const
{
    std::vector<std::string> names;
    const unsigned long flags = direction == Direction::Input ? JackPortIsOutput : JackPortIsInput;
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        for (const JackWatch* watch : live) {
            if (watch->listPorts(flags, names))
                return names;
        }
    }
    std::lock_guard<std::mutex> lock(listerMutex);
    if (jack_client_t* client = listClient())
        appendPorts(client, flags, names);
    return names;
}

// libjack's choice, which RtMidi's clients follow: the server JACK_DEFAULT_SERVER names, or
// the one named "default".
std::string JackSystem::server() const
{
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    return named != nullptr && *named != 0 ? named : "default";
}

} // namespace winmm_rtmidi
