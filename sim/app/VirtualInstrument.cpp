#include "VirtualInstrument.h"

#include "VersionLabel.h"
#include "Wire.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>

namespace simapp
{

namespace
{

// The updater sends the image from this offset on, this many bytes, into flash from 0.
constexpr std::size_t ImageOffset = 0x12000;
constexpr std::size_t TransferBytes = 0xEE000;
// Violations described in the summary; the rest are only counted.
constexpr std::size_t ViolationsShown = 5;

void quiet(const char*) {}

bool alsaSequencerThere()
{
    return access("/dev/snd/seq", R_OK | W_OK) == 0;
}

bool jackServerAnswers()
{
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_client_t* client = jack_client_open("kelvane-sim probe", JackNoStartServer, nullptr);
    if (client == nullptr)
        return false;
    jack_client_close(client);
    return true;
}

// A JACK client of a server that has gone may never close: libjack can wait on the dead server
// for good. Closing may take this long; after that the end goes on without it.
constexpr std::chrono::milliseconds ClosePatience{500};

// Runs before(port), then closes the port, on a thread of its own; false when that did not end
// within ClosePatience, and the thread is left to the end of the process.
template <typename Port, typename Before>
bool closeWithin(std::unique_ptr<Port> port, Before before)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([port = std::move(port), before, done]() mutable {
        before(*port);
        port.reset();
        done->set_value();
    }).detach();
    return ended.wait_for(ClosePatience) == std::future_status::ready;
}

unsigned long long count(std::uint64_t number)
{
    return static_cast<unsigned long long>(number);
}

bool flashEquals(const sim::Bytes& flash, const std::vector<std::uint8_t>& image)
{
    return image.size() >= ImageOffset + TransferBytes && flash.size() >= TransferBytes &&
           std::equal(flash.begin(), flash.begin() + TransferBytes, image.begin() + ImageOffset);
}

void onRtMidiError(RtMidiError::Type type, const std::string& text, void*)
{
    if (type != RtMidiError::DEBUG_WARNING)
        std::fprintf(stderr, "kelvane-sim: %s\n", text.c_str());
}

} // namespace

VirtualInstrument::VirtualInstrument(const SimOptions& options)
    : options_(options), instrument_(options.identity),
      responder_(
          Responder::Timing{options.bytesPerSecond, options.lateBy, options.staleAfter,
                            options.erasePause},
          [this](const sim::Bytes& message) { return answer(message); },
          [this](const std::vector<sim::Bytes>& replies) { send(replies); })
{
    instrument_.setFaults(options.faults);
}

VirtualInstrument::~VirtualInstrument()
{
    stop();
}

bool VirtualInstrument::open(std::string& error)
{
    // RtMidi 5.0 left to itself throws when the ALSA sequencer is missing and never tries JACK.
    const bool alsa = alsaSequencerThere();
    if (options_.api == MidiApi::Alsa || (options_.api == MidiApi::Auto && alsa)) {
        if (!alsa) {
            error = "the ALSA sequencer (/dev/snd/seq) is not available";
            return false;
        }
        api_ = RtMidi::LINUX_ALSA;
    } else {
        if (!jackServerAnswers()) {
            error = options_.api == MidiApi::Jack
                        ? "no JACK server is running"
                        : "neither the ALSA sequencer nor a JACK server is available";
            return false;
        }
        api_ = RtMidi::UNIX_JACK;
    }
    if (!openPorts(error))
        return false;
    responder_.start();
    return true;
}

bool VirtualInstrument::openPorts(std::string& error)
{
    try {
        // Output first: on JACK the second client of the same name is renamed by the server.
        auto out = std::make_unique<RtMidiOut>(api_, options_.portName);
        out->setErrorCallback(&onRtMidiError, nullptr);
        auto in = std::make_unique<RtMidiIn>(api_, options_.portName);
        in->setErrorCallback(&onRtMidiError, nullptr);
        in->ignoreTypes(false, true, true);
        in->setCallback(&VirtualInstrument::onMessage, this);
        out->openVirtualPort("out");
        in->openVirtualPort("in");
        std::lock_guard<std::mutex> lock(portsMutex_);
        out_ = std::move(out);
        in_ = std::move(in);
    } catch (const RtMidiError& e) {
        error = e.getMessage();
        return false;
    }
    return true;
}

std::string VirtualInstrument::description() const
{
    const char* system = api_ == RtMidi::LINUX_ALSA ? "ALSA" : "JACK";
    // JACK gives the second client of the same name a numbered name of its own.
    return std::string(system) + " ports \"out\" (its replies) and \"in\" (its requests) of \"" +
           options_.portName + "\"";
}

void VirtualInstrument::onMessage(double, std::vector<unsigned char>* message, void* self)
{
    if (message == nullptr || message->empty())
        return;
    auto* instrument = static_cast<VirtualInstrument*>(self);
    instrument->markActivity();
    instrument->responder_.post(std::vector<std::uint8_t>(message->begin(), message->end()));
}

void VirtualInstrument::markActivity()
{
    lastActivity_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

std::chrono::steady_clock::duration VirtualInstrument::idleFor() const
{
    return std::chrono::steady_clock::now().time_since_epoch() -
           std::chrono::steady_clock::duration(lastActivity_.load());
}

void VirtualInstrument::stop()
{
    stopping_ = true;
    // The input goes first, so no callback is left when the responder ends.
    closeInput();
    responder_.stop();
    closeOutput();
}

void VirtualInstrument::closeInput()
{
    std::unique_ptr<RtMidiIn> in;
    {
        std::lock_guard<std::mutex> lock(portsMutex_);
        in = std::move(in_);
    }
    if (in && !closeWithin(std::move(in), [](RtMidiIn&) {}))
        closedInTime_ = false;
}

void VirtualInstrument::closeOutput()
{
    std::unique_ptr<RtMidiOut> out;
    {
        std::lock_guard<std::mutex> lock(portsMutex_);
        out = std::move(out_);
    }
    // RtMidi 5.0's JACK output frees its ring before closing its client: with the port closed
    // first and a few periods gone by, no process cycle is left to read it.
    const bool jack = api_ == RtMidi::UNIX_JACK;
    const auto closePortFirst = [jack](RtMidiOut& port) {
        if (!jack)
            return;
        port.closePort();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    if (out && !closeWithin(std::move(out), closePortFirst))
        closedInTime_ = false;
}

bool VirtualInstrument::outage(std::chrono::milliseconds pause, const char* why)
{
    closeInput();
    closeOutput();
    ++outages_;
    std::printf("kelvane-sim: %s: ports closed for %lld ms\n", why,
                static_cast<long long>(pause.count()));
    std::fflush(stdout);
    constexpr std::chrono::milliseconds step{10};
    for (auto waited = std::chrono::milliseconds(0); waited < pause && !stopping_; waited += step)
        std::this_thread::sleep_for(std::min(step, pause - waited));
    std::string error;
    if (stopping_ || !openPorts(error)) {
        if (!error.empty())
            std::fprintf(stderr, "kelvane-sim: %s\n", error.c_str());
        return false;
    }
    std::uint16_t version = 0;
    {
        std::lock_guard<std::mutex> lock(instrumentMutex_);
        version = instrument_.identity().firmwareVersion;
    }
    std::printf("kelvane-sim: ports open again; firmware %s\n", sim::versionLabel(version).c_str());
    std::fflush(stdout);
    markActivity();
    return true;
}

bool VirtualInstrument::vanishDue()
{
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    if (vanished_ || !options_.vanishAtBlock ||
        instrument_.blocksWritten() < *options_.vanishAtBlock)
        return false;
    vanished_ = true;
    return true;
}

Responder::Answer VirtualInstrument::answer(const std::vector<std::uint8_t>& message)
{
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    const std::uint64_t identifies = instrument_.identifyRequests();
    Responder::Answer answer = Responder::answerOf(instrument_, message);
    if (instrument_.identifyRequests() != identifies) {
        blocksAtIdentify_ = instrument_.blocksWritten();
        updateComplete_ = false;
    }
    return answer;
}

void VirtualInstrument::send(const std::vector<sim::Bytes>& replies)
{
    // The replies to the block it vanished at never go out.
    if (vanishDue()) {
        outage(options_.vanishFor, "unplugged");
        return;
    }
    std::vector<const sim::Bytes*> sent;
    {
        std::lock_guard<std::mutex> lock(portsMutex_);
        for (const sim::Bytes& reply : replies) {
            if (!out_)
                break;
            try {
                out_->sendMessage(reply.data(), reply.size());
                sent.push_back(&reply);
            } catch (const RtMidiError& e) {
                std::fprintf(stderr, "kelvane-sim: %s\n", e.what());
            }
        }
    }
    markActivity();
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    for (const sim::Bytes* reply : sent)
        sent_.count(*reply);
    // Only once its reply is out: --exit-after-update must not take the last acceptance along.
    // Blocks go in address order, so the last one written since the identify request ends the
    // update; counting blocks would count the ones written twice after a lost reply.
    if (!updateComplete_ && instrument_.blocksWritten() > blocksAtIdentify_ &&
        instrument_.lastBlockEnd() == TransferBytes) {
        updateComplete_ = true;
        runReceivedImage();
        ++updatesCompleted_;
    }
}

// Under instrumentMutex_, once the final acceptance is out: only an image that came whole and
// exact is run; anything else leaves the instrument on what it ran.
void VirtualInstrument::runReceivedImage()
{
    if (!image_.empty() && flashEquals(instrument_.flash(), image_))
        instrument_.runFirmware(imageVersion_);
}

void VirtualInstrument::setImage(const std::vector<std::uint8_t>& image, std::uint16_t version)
{
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    image_ = image;
    imageVersion_ = version;
}

void VirtualInstrument::setPresets(const std::vector<std::uint8_t>& presets)
{
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    instrument_.presets() = presets;
}

// Under instrumentMutex_. Both directions by kind, so a test can hold them against what the other
// side of the link counted; the faults' extra replies are among those sent.
void VirtualInstrument::printTraffic()
{
    using namespace sim::wire;
    const sim::TrafficCount& in = instrument_.received();
    std::printf("received in all:     %llu (firmware %llu, identify %llu, preset requests %llu, "
                "preset writes %llu, other %llu)\n",
                count(in.total()), count(in.withAnyOf(Block512, Part4)), count(in.with(Identify)),
                count(in.with(RequestPreset)), count(in.with(WritePreset)), count(in.other()));
    std::printf("sent in all:         %llu (identify %llu, acceptances %llu, rejections %llu, "
                "preset replies %llu, preset acks %llu, other %llu)\n",
                count(sent_.total()), count(sent_.with(IdentifyReply)),
                count(sent_.withAnyOf(BlockDone, PartTaken)),
                count(sent_.withAnyOf(Reject512, Reject256)), count(sent_.with(PresetReply)),
                count(sent_.with(PresetAck)), count(sent_.other()));
    std::printf("extra replies made:  twice %llu, stale %llu, foreign serial %llu, unasked "
                "identify %llu (held for an identify reply: sent %llu, held %llu)\n",
                count(instrument_.repliesSentTwice()), count(instrument_.staleAcceptances()),
                count(instrument_.foreignAcceptances()),
                count(instrument_.unaskedIdentifyReplies()),
                count(instrument_.overtakingRepliesSent()), count(instrument_.repliesHeld()));
    std::printf("erase pauses:        %llu\n", count(instrument_.erasePauses()));
    std::printf("port outages:        %llu\n", count(outages_));
}

bool VirtualInstrument::report(const std::vector<std::uint8_t>* image,
                               const std::vector<std::uint8_t>* presets)
{
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    const std::vector<std::string>& violations = instrument_.violations();
    std::printf("messages received:   %llu (firmware %llu, identify %llu)\n",
                static_cast<unsigned long long>(instrument_.messagesReceived()),
                static_cast<unsigned long long>(instrument_.firmwareMessagesReceived()),
                static_cast<unsigned long long>(instrument_.identifyRequests()));
    std::printf("blocks written:      %llu\n",
                static_cast<unsigned long long>(instrument_.blocksWritten()));
    std::printf("rejections sent:     %llu\n",
                static_cast<unsigned long long>(instrument_.rejectionsSent()));
    std::printf("replies dropped:     %llu (cut-off frames sent %llu, messages ignored %llu)\n",
                static_cast<unsigned long long>(instrument_.repliesDropped()),
                static_cast<unsigned long long>(instrument_.cutFramesSent()),
                static_cast<unsigned long long>(instrument_.messagesIgnored()));
    std::printf("foreign SysEx sent:  %llu\n",
                static_cast<unsigned long long>(instrument_.foreignSysExSent()));
    std::printf("late replies:        %llu (messages unanswered %llu)\n",
                static_cast<unsigned long long>(instrument_.lateReplies()),
                static_cast<unsigned long long>(responder_.unanswered()));
    std::printf("channel messages ignored: %llu\n",
                static_cast<unsigned long long>(instrument_.channelMessagesIgnored()));
    std::printf("firmware running:    %s\n",
                sim::versionLabel(instrument_.identity().firmwareVersion).c_str());
    std::printf("protocol violations: %zu\n", violations.size());
    for (std::size_t i = 0; i < std::min(violations.size(), ViolationsShown); ++i)
        std::printf("  %s\n", violations[i].c_str());
    bool exact = violations.empty();
    if (image != nullptr) {
        const bool equal = flashEquals(instrument_.flash(), *image);
        std::printf("flash equals image:  %s\n", equal ? "yes" : "no");
        exact = exact && equal;
    }
    std::printf("preset requests:     %llu (writes %llu)\n",
                static_cast<unsigned long long>(instrument_.presetRequests()),
                static_cast<unsigned long long>(instrument_.presetWrites()));
    if (presets != nullptr) {
        const bool equal = *presets == instrument_.presets();
        std::printf("presets equal file:  %s\n", equal ? "yes" : "no");
        exact = exact && equal;
    }
    printTraffic();
    std::fflush(stdout);
    return exact;
}

} // namespace simapp
