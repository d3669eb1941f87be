// Not a test but a stress run: rounds of open, send, close through the WinMM operations on a
// private JACK server, against a peer of RtMidi's own that is opened and destroyed every round,
// as the real-MIDI tests and an updater's Connect and Disconnect do. Each round must carry its
// message both ways; a crash or a round without its message ends the run with a failure.
//   platform_open_send_close_rounds [ROUNDS]   (500 by default)
#include "TestMidiSystem.h"

#include "winmm/WinMM.h"

#include <rtmidi/RtMidi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Bounds a hang; nothing here measures time.
constexpr auto Patience = 30s;
constexpr char PeerName[] = "Round Peer";
constexpr std::size_t BufferBytes = 1024;

// What arrives, on either side, for the main thread to wait on.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> messages;

    void add(Bytes bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(std::move(bytes));
        changed.notify_all();
    }
    bool waitFor(const Bytes& wanted)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, Patience, [&] {
            for (const Bytes& m : messages)
                if (m == wanted)
                    return true;
            return false;
        });
    }
};

void CALLBACK onInput(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR)
{
    if (message != MIM_LONGDATA)
        return;
    const auto* header = reinterpret_cast<const MIDIHDR*>(p1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
    reinterpret_cast<Arrivals*>(instance)->add(Bytes(bytes, bytes + header->dwBytesRecorded));
}

void onPeerInput(double, std::vector<unsigned char>* message, void* arrivals)
{
    static_cast<Arrivals*>(arrivals)->add(Bytes(message->begin(), message->end()));
}

std::string utf8(const WCHAR* name)
{
    std::string text;
    for (; *name != 0; ++name)
        text.push_back(static_cast<char>(*name));
    return text;
}

// The peer's two RtMidi objects are two JACK clients: the second gets a numbered name.
int peerDevice(bool input, const std::string& port)
{
    for (UINT i = 0;; ++i) {
        MIDIINCAPSW inCaps;
        MIDIOUTCAPSW outCaps;
        const MMRESULT result = input ? midiInGetDevCapsW(i, &inCaps, sizeof inCaps)
                                      : midiOutGetDevCapsW(i, &outCaps, sizeof outCaps);
        if (result != MMSYSERR_NOERROR)
            return -1;
        const std::string name = utf8(input ? inCaps.szPname : outCaps.szPname);
        if (name.rfind(PeerName, 0) == 0 && name.size() > port.size() &&
            name.compare(name.size() - port.size(), port.size(), port) == 0)
            return static_cast<int>(i);
    }
}

Bytes sysEx(std::uint32_t round)
{
    return {0xF0, 0x7D, static_cast<std::uint8_t>(round & 0x7F),
            static_cast<std::uint8_t>((round >> 7) & 0x7F), 0xF7};
}

// One round; an empty string when it carried its message both ways.
std::string round(std::uint32_t number)
{
    Arrivals atPeer;
    Arrivals atUs;
    auto peerOut = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, PeerName);
    auto peerIn = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, PeerName);
    peerIn->ignoreTypes(false, false, false);
    peerIn->setCallback(&onPeerInput, &atPeer);
    peerOut->openVirtualPort("out");
    peerIn->openVirtualPort("in");

    int inDevice = -1;
    int outDevice = -1;
    for (const auto until = std::chrono::steady_clock::now() + Patience;
         (inDevice < 0 || outDevice < 0) && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
        inDevice = peerDevice(true, ":out");
        outDevice = peerDevice(false, ":in");
    }
    if (inDevice < 0 || outDevice < 0)
        return "the peer's ports never showed";

    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
    Bytes data(BufferBytes);
    MIDIHDR buffer{};
    buffer.lpData = reinterpret_cast<LPSTR>(data.data());
    buffer.dwBufferLength = BufferBytes;
    const MMRESULT inResult =
        midiInOpen(&in, static_cast<UINT>(inDevice), reinterpret_cast<DWORD_PTR>(&onInput),
                   reinterpret_cast<DWORD_PTR>(&atUs), CALLBACK_FUNCTION);
    const MMRESULT outResult = midiOutOpen(&out, static_cast<UINT>(outDevice), 0, 0, CALLBACK_NULL);
    if (inResult != MMSYSERR_NOERROR || outResult != MMSYSERR_NOERROR)
        return "cannot open the ports: input " + std::to_string(inResult) + ", output " +
               std::to_string(outResult);
    midiInPrepareHeader(in, &buffer, sizeof buffer);
    midiInAddBuffer(in, &buffer, sizeof buffer);
    midiInStart(in);

    // Each way, the round's message, sent once: a connection that is there carries it.
    Bytes message = sysEx(number);
    MIDIHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(message.data());
    header.dwBufferLength = static_cast<DWORD>(message.size());
    midiOutPrepareHeader(out, &header, sizeof header);
    midiOutLongMsg(out, &header, sizeof header);
    const bool heard = atPeer.waitFor(message);
    peerOut->sendMessage(message.data(), message.size());
    const bool answered = atUs.waitFor(message);

    midiInReset(in);
    midiInUnprepareHeader(in, &buffer, sizeof buffer);
    midiInClose(in);
    midiOutReset(out);
    midiOutUnprepareHeader(out, &header, sizeof header);
    midiOutClose(out);
    // The peer goes as the tests' peer goes.
    peerIn.reset();
    peerOut->closePort();
    std::this_thread::sleep_for(50ms);
    peerOut.reset();
    if (!heard)
        return "the peer did not get our message";
    if (!answered)
        return "we did not get the peer's message";
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 500;
    testmidi::TestMidiSystem system(testmidi::System::Jack);
    if (!system.ready()) {
        std::fprintf(stderr, "no JACK server: %s\n", system.problem().c_str());
        return 1;
    }
    for (long i = 0; i < rounds; ++i) {
        const std::string fault = round(static_cast<std::uint32_t>(i));
        if (!fault.empty()) {
            std::fprintf(stderr, "round %ld of %ld: %s\n", i + 1, rounds, fault.c_str());
            return 1;
        }
    }
    std::printf("%ld rounds, each carried its message both ways\n", rounds);
    return 0;
}
