#include "AlsaSystem.h"

#include "ShownNames.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace winmm_rtmidi
{

namespace
{

template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
using SubscribeQuery =
    std::unique_ptr<snd_seq_query_subscribe_t,
                    Freer<snd_seq_query_subscribe_t, snd_seq_query_subscribe_free>>;
using ClientInfo =
    std::unique_ptr<snd_seq_client_info_t, Freer<snd_seq_client_info_t, snd_seq_client_info_free>>;
using PortInfo =
    std::unique_ptr<snd_seq_port_info_t, Freer<snd_seq_port_info_t, snd_seq_port_info_free>>;

// The kernel sequencer buffers and paces what it is given, and a port that vanishes shows in
// the port list; the device checks that list itself, so the watch has nothing to add. Who writes
// to a port it tells through a sequencer client of its own, opened at the first question.
class AlsaWatch : public SystemWatch
{
public:
    AlsaWatch() = default;
    AlsaWatch(const AlsaWatch&) = delete;
    AlsaWatch& operator=(const AlsaWatch&) = delete;
    ~AlsaWatch() override
    {
        if (seq_ != nullptr)
            snd_seq_close(seq_);
    }

    bool alive() const override { return true; }
    bool portExists(const std::string&) const override { return true; }
    bool waitToSend(std::size_t, const std::atomic<bool>& cancel) override { return !cancel; }
    // RtMidi's send blocks while the sequencer's pool is full.
    Admission admitNow(std::size_t) override { return Admission::Later; }
    void settle() override {}

    // The port's subscribers of the writing kind: every port whose events go to it.
    bool writersTo(const std::string& name, const std::string& ownPort,
                   std::vector<std::string>& writers) override
    {
        int client = 0;
        int port = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        // The sequencer numbers clients and ports in a byte each.
        constexpr int LastNumber = 255;
        if (!alsaAddress(name, client, port) || client < 0 || client > LastNumber || port < 0 ||
            port > LastNumber || !openSequencer())
            return false;
        snd_seq_query_subscribe_t* raw = nullptr;
        if (snd_seq_query_subscribe_malloc(&raw) < 0)
            return false;
        const SubscribeQuery query(raw);
        snd_seq_addr_t root{};
        root.client = static_cast<unsigned char>(client);
        root.port = static_cast<unsigned char>(port);
        snd_seq_query_subscribe_set_root(query.get(), &root);
        snd_seq_query_subscribe_set_type(query.get(), SND_SEQ_QUERY_SUBS_WRITE);
        for (int index = 0;; ++index) {
            snd_seq_query_subscribe_set_index(query.get(), index);
            if (snd_seq_query_port_subscribers(seq_, query.get()) < 0)
                return true;
            const snd_seq_addr_t* writer = snd_seq_query_subscribe_get_addr(query.get());
            std::string clientName;
            std::string portName;
            describe(*writer, clientName, portName);
            if (clientName != ClientName || portName != ownPort)
                writers.push_back(clientName + ':' + portName);
        }
    }

private:
    bool openSequencer()
    {
        if (seq_ != nullptr)
            return true;
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
            seq_ = nullptr;
            return false;
        }
        snd_seq_set_client_name(seq_, (std::string(ClientName) + " watch").c_str());
        return true;
    }

    // A writer whose client or port has just gone keeps its numbers as its name.
    void describe(const snd_seq_addr_t& address, std::string& clientName, std::string& portName)
    {
        clientName = std::to_string(address.client);
        portName = std::to_string(address.port);
        snd_seq_client_info_t* rawClient = nullptr;
        snd_seq_port_info_t* rawPort = nullptr;
        if (snd_seq_client_info_malloc(&rawClient) < 0)
            return;
        const ClientInfo clientInfo(rawClient);
        if (snd_seq_port_info_malloc(&rawPort) < 0)
            return;
        const PortInfo portInfo(rawPort);
        if (snd_seq_get_any_client_info(seq_, address.client, clientInfo.get()) >= 0)
            clientName = snd_seq_client_info_get_name(clientInfo.get());
        if (snd_seq_get_any_port_info(seq_, address.client, address.port, portInfo.get()) >= 0)
            portName = snd_seq_port_info_get_name(portInfo.get());
    }

    std::mutex mutex_;
    snd_seq_t* seq_ = nullptr;
};

} // namespace

bool AlsaSystem::running() const
{
    // RtMidi 5.0 prints to stderr and throws when the sequencer cannot be opened; asking the
    // device node first keeps a machine without the sequencer quiet.
    return access("/dev/snd/seq", R_OK | W_OK) == 0;
}

std::unique_ptr<SystemWatch> AlsaSystem::watch() const
{
    return std::make_unique<AlsaWatch>();
}

std::string AlsaSystem::shownName(const std::string& name, bool distinct) const
{
    return alsaShownName(name, distinct);
}

// A sequencer client lists every client's ports each time it is asked.
struct AlsaSystem::Lister {
    RtMidiErrors errors;
    std::unique_ptr<RtMidiIn> in;
    std::unique_ptr<RtMidiOut> out;
};

AlsaSystem::AlsaSystem() = default;
AlsaSystem::~AlsaSystem() = default;

std::vector<std::string> AlsaSystem::portNames(Direction direction) const
{
    if (!running()) {
        lister_.reset();
        return {};
    }
    if (lister_ == nullptr) {
        auto lister = std::make_unique<Lister>();
        lister->in = makeInput(*this, lister->errors);
        lister->out = makeOutput(*this, lister->errors);
        if (lister->in == nullptr || lister->out == nullptr)
            return {};
        lister_ = std::move(lister);
    }
    if (direction == Direction::Input)
        return winmm_rtmidi::portNames(*lister_->in);
    return winmm_rtmidi::portNames(*lister_->out);
}

} // namespace winmm_rtmidi
