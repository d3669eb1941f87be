// The simulated instrument on a virtual MIDI port pair: RtMidi's input callback hands each
// message to the responder, whose one thread lets the instrument answer and sends the replies
// (RtMidi's sendMessage is not safe from two threads).
#pragma once

#include "Responder.h"
#include "SimOptions.h"
#include "SimulatedInstrument.h"
#include "TrafficCount.h"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace simapp
{

class VirtualInstrument
{
public:
    explicit VirtualInstrument(const SimOptions& options);
    ~VirtualInstrument();

    // Opens the port pair; false with a message in error.
    bool open(std::string& error);
    // What the pair is called on the system, for the user.
    std::string description() const;
    // Closes the ports and stops answering. A port that did not close in time (its JACK server
    // gone) is left to the end of the process: closedInTime() says so, and the process should
    // then end without running destructors.
    void stop();
    bool closedInTime() const { return closedInTime_; }

    // Whether a whole image has been written since the last identify request.
    std::uint64_t updatesCompleted() const { return updatesCompleted_; }
    // How long nothing has been received or sent.
    std::chrono::steady_clock::duration idleFor() const;

    // Before open: the preset memory to start from (Banks * ProgramsPerBank * PresetBytes).
    void setPresets(const std::vector<std::uint8_t>& presets);
    // Before open: an update that leaves the flash equal to image makes the instrument run
    // version from then on, as a real one restarts on what it received.
    void setImage(const std::vector<std::uint8_t>& image, std::uint16_t version);

    // Closes the ports, waits `pause` and opens them again under the same names, saying so on
    // standard output: the instrument unplugged, or restarting. Nothing is received meanwhile and
    // nothing sent. From any thread; false when they did not open again (or stop came first).
    bool outage(std::chrono::milliseconds pause, const char* why);

    // Prints the summary; true when everything was exact. Null image or presets: not compared.
    bool report(const std::vector<std::uint8_t>* image,
                const std::vector<std::uint8_t>* presets = nullptr);

private:
    static void onMessage(double delta, std::vector<unsigned char>* message, void* self);
    Responder::Answer answer(const std::vector<std::uint8_t>& message);
    void send(const std::vector<sim::Bytes>& replies);
    bool openPorts(std::string& error);
    void closeInput();
    void closeOutput();
    // --vanish-at: whether its block has just been written.
    bool vanishDue();
    void markActivity();
    void printTraffic();
    void runReceivedImage();

    SimOptions options_;
    RtMidi::Api api_ = RtMidi::UNSPECIFIED;
    // The ports change during an outage: whoever uses or swaps them holds portsMutex_.
    std::mutex portsMutex_;
    std::unique_ptr<RtMidiOut> out_;
    std::unique_ptr<RtMidiIn> in_;
    std::atomic<bool> closedInTime_{true};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> outages_{0};
    bool vanished_ = false;

    // The instrument and what follows it, guarded against a summary printed while it runs.
    std::mutex instrumentMutex_;
    sim::SimulatedInstrument instrument_;
    std::uint64_t blocksAtIdentify_ = 0;
    // What went out on the wire.
    sim::TrafficCount sent_;
    std::vector<std::uint8_t> image_;
    std::uint16_t imageVersion_ = 0;
    std::atomic<bool> updateComplete_{false};
    std::atomic<std::uint64_t> updatesCompleted_{0};
    std::atomic<std::chrono::steady_clock::rep> lastActivity_{
        std::chrono::steady_clock::now().time_since_epoch().count()};

    Responder responder_;
};

} // namespace simapp
