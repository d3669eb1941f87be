// The WinMM operations on RtMidi against a real MIDI system (a private JACK server, or the
// kernel's ALSA sequencer in scripts/alsa-vm's guest), with a peer of RtMidi's own on the other
// end of the ports.
#include "AlsaRawPeer.h"
#include "TestMidiSystem.h"

#include "winmm/OtherWriters.h"
#include "winmm/WinMM.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Waits are long so a loaded machine passes; nothing here measures time.
constexpr auto Patience = 30s;
constexpr char PeerName[] = "Loop Peer";

std::string utf8(const WCHAR* name)
{
    std::string text;
    for (; *name != 0; ++name)
        text.push_back(static_cast<char>(*name)); // the names used here are ASCII
    return text;
}

std::vector<std::string> inputNames()
{
    std::vector<std::string> names;
    MIDIINCAPSW caps;
    for (UINT i = 0; midiInGetDevCapsW(i, &caps, sizeof(caps)) == MMSYSERR_NOERROR; ++i)
        names.push_back(utf8(caps.szPname));
    return names;
}

std::vector<std::string> outputNames()
{
    std::vector<std::string> names;
    MIDIOUTCAPSW caps;
    for (UINT i = 0; midiOutGetDevCapsW(i, &caps, sizeof(caps)) == MMSYSERR_NOERROR; ++i)
        names.push_back(utf8(caps.szPname));
    return names;
}

int indexOf(const std::vector<std::string>& names, const std::string& wanted)
{
    const auto it = std::find(names.begin(), names.end(), wanted);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Everything the WinMM callbacks reported, for the test thread to wait on.
struct Recorder {
    struct Event {
        UINT message;
        DWORD_PTR param1;
        DWORD_PTR param2;
        Bytes bytes; // a returned input buffer's recorded bytes
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    std::map<const MIDIHDR*, int> done; // MOM_DONE per header

    static void CALLBACK input(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR p1,
                               DWORD_PTR p2)
    {
        auto* self = reinterpret_cast<Recorder*>(instance);
        Event event{message, p1, p2, {}};
        if (message == MIM_LONGDATA || message == MIM_LONGERROR) {
            auto* header = reinterpret_cast<MIDIHDR*>(p1);
            event.bytes.assign(header->lpData, header->lpData + header->dwBytesRecorded);
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->events.push_back(std::move(event));
            self->changed.notify_all();
        }
        if (message == MIM_LONGDATA && p1 != 0 && self->resetOnData.exchange(false))
            midiInReset(handle);
    }

    // The next buffer of data handed back makes the callback reset the port from inside.
    std::atomic<bool> resetOnData{false};

    static void CALLBACK output(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR)
    {
        auto* self = reinterpret_cast<Recorder*>(instance);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (message == MOM_DONE)
            ++self->done[reinterpret_cast<const MIDIHDR*>(p1)];
        self->changed.notify_all();
    }

    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::seconds patience = Patience)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, patience, [&] { return predicate(*this); });
    }

    std::size_t count(UINT message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [&](const Event& e) { return e.message == message; }));
    }
};

// The other end: a virtual port pair that records what reaches it and can send.
struct Peer {
    std::unique_ptr<RtMidiOut> out;
    std::unique_ptr<RtMidiIn> in;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> received;
    std::atomic<bool> echo{false};
    RtMidi::Api api = RtMidi::UNIX_JACK;
    std::string name = PeerName;

    ~Peer() { close(); }

    void open()
    {
        out = std::make_unique<RtMidiOut>(api, name);
        in = std::make_unique<RtMidiIn>(api, name);
        in->ignoreTypes(false, false, false);
        in->setCallback(&Peer::onMessage, this);
        out->openVirtualPort("out");
        in->openVirtualPort("in");
    }

    // RtMidi 5.0's JACK output frees its ring before closing its client; a process cycle still
    // under way when it is destroyed reads freed memory. Closing the port first and letting a
    // few periods pass leaves no cycle in it. The input goes first: its callback may echo.
    void close()
    {
        in.reset();
        if (out) {
            out->closePort();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        out.reset();
    }

    static void onMessage(double, std::vector<unsigned char>* message, void* self)
    {
        auto* peer = static_cast<Peer*>(self);
        std::lock_guard<std::mutex> lock(peer->mutex);
        peer->received.emplace_back(message->begin(), message->end());
        if (peer->echo)
            peer->out->sendMessage(message);
        peer->changed.notify_all();
    }

    bool waitForCount(std::size_t count, std::chrono::seconds patience = Patience)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, patience, [&] { return received.size() >= count; });
    }

    void send(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        out->sendMessage(bytes.data(), bytes.size());
    }
};

Bytes sysEx(std::size_t length, std::uint8_t seed)
{
    Bytes bytes(length);
    bytes.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0x7F);
    bytes.back() = 0xF7;
    return bytes;
}

struct Buffer {
    explicit Buffer(std::size_t size) : data(size)
    {
        header.lpData = reinterpret_cast<LPSTR>(data.data());
        header.dwBufferLength = static_cast<DWORD>(size);
    }
    Bytes data;
    MIDIHDR header{};
};

RtMidi::Api apiOf(testmidi::System system)
{
    return system == testmidi::System::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

class RtMidiWinMM : public ::testing::TestWithParam<testmidi::System>
{
protected:
    void SetUp() override
    {
        system = std::make_unique<testmidi::TestMidiSystem>(GetParam());
        if (!system->ready())
            GTEST_SKIP() << system->problem();
        peer.api = apiOf(GetParam());
        peer.open();
        // The peer's ports as devices: where we read from and where we write to.
        ASSERT_TRUE(waitForDevices());
    }

    void TearDown() override
    {
        closeAll();
        peer.close();
        system.reset();
    }

    bool waitForDevices()
    {
        const auto until = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < until) {
            inputDevice = indexOf(inputNames(), std::string(PeerName) + ":out");
            const std::vector<std::string> outs = outputNames();
            outputDevice = -1;
            for (std::size_t i = 0; i < outs.size(); ++i) {
                if (outs[i].rfind(PeerName, 0) == 0 && outs[i].size() > 3 &&
                    outs[i].compare(outs[i].size() - 3, 3, ":in") == 0)
                    outputDevice = static_cast<int>(i);
            }
            if (inputDevice >= 0 && outputDevice >= 0)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void openInput()
    {
        ASSERT_EQ(midiInOpen(&in, static_cast<UINT>(inputDevice),
                             reinterpret_cast<DWORD_PTR>(&Recorder::input),
                             reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }

    void openOutput()
    {
        ASSERT_EQ(midiOutOpen(&out, static_cast<UINT>(outputDevice),
                              reinterpret_cast<DWORD_PTR>(&Recorder::output),
                              reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }

    // Buffers live as long as the fixture, so a port closed in TearDown can still hand them back.
    Buffer& queueNew(std::size_t size)
    {
        Buffer& buffer = buffers.emplace_back(size);
        queue(buffer);
        return buffer;
    }

    void queue(Buffer& buffer)
    {
        ASSERT_EQ(midiInPrepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(midiInAddBuffer(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }

    // Opens both directions and waits until the peer hears us and we hear the peer:
    // JACK connections settle asynchronously. Records are cleared afterwards.
    void connect()
    {
        openInput();
        openOutput();
        midiInStart(in);
        bool heard = false;
        for (int attempt = 0; attempt < 600 && !heard; ++attempt) {
            peer.send({0xFE});
            // Short waits per attempt: early probes are lost while JACK wires the ports.
            heard = sendAndWait(sysEx(11, 99)) && peer.waitForCount(1, 2s) &&
                    recorder.waitFor(
                        [](Recorder& r) {
                            return std::any_of(
                                r.events.begin(), r.events.end(),
                                [](const Recorder::Event& e) { return e.message == MIM_DATA; });
                        },
                        2s);
        }
        ASSERT_TRUE(heard);
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.events.clear();
        std::lock_guard<std::mutex> peerLock(peer.mutex);
        peer.received.clear();
    }

    // The raw peer of the system becomes where we read from: on JACK the RtMidi peer, whose
    // messages JACK carries as they are; on ALSA a sequencer client sending exact events.
    void useRawPeer()
    {
        if (GetParam() != testmidi::System::Alsa) {
            sendRaw = [this](const Bytes& bytes) {
                peer.send(bytes);
                return true;
            };
            return;
        }
        ASSERT_TRUE(raw.open("Raw Peer"));
        midiInReset(in);
        midiInClose(in);
        in = nullptr;
        inputDevice = indexOf(inputNames(), "Raw Peer:raw");
        ASSERT_GE(inputDevice, 0);
        openInput();
        midiInStart(in);
        sendRaw = [this](const Bytes& bytes) { return raw.send(bytes); };
    }

    // One message through midiOutLongMsg, until its MOM_DONE.
    bool sendAndWait(Bytes bytes)
    {
        MIDIHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(bytes.data());
        header.dwBufferLength = static_cast<DWORD>(bytes.size());
        if (midiOutPrepareHeader(out, &header, sizeof(header)) != MMSYSERR_NOERROR ||
            midiOutLongMsg(out, &header, sizeof(header)) != MMSYSERR_NOERROR)
            return false;
        const bool done = recorder.waitFor([&](Recorder& r) { return r.done[&header] == 1; });
        midiOutUnprepareHeader(out, &header, sizeof(header));
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.done.erase(&header);
        return done;
    }

    std::vector<Bytes> longData()
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        std::vector<Bytes> back;
        for (const Recorder::Event& event : recorder.events)
            if (event.message == MIM_LONGDATA)
                back.push_back(event.bytes);
        return back;
    }

    void closeAll()
    {
        if (in != nullptr) {
            midiInReset(in);
            midiInClose(in);
            in = nullptr;
        }
        if (out != nullptr) {
            midiOutReset(out);
            midiOutClose(out);
            out = nullptr;
        }
    }

    std::unique_ptr<testmidi::TestMidiSystem> system;
    Peer peer;
    testmidi::AlsaRawPeer raw;
    std::function<bool(const Bytes&)> sendRaw;
    Recorder recorder;
    std::deque<Buffer> buffers;
    int inputDevice = -1;
    int outputDevice = -1;
    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
};

TEST_P(RtMidiWinMM, NamesAreTheSystemsPortNamesNumberedFromZeroAndEndWithAFailure)
{
    const std::vector<std::string> ins = inputNames();
    const std::vector<std::string> outs = outputNames();
    // Readable ports are inputs, writable ports outputs; our own never appear.
    EXPECT_GE(indexOf(ins, std::string(PeerName) + ":out"), 0);
    EXPECT_EQ(indexOf(ins, std::string(PeerName) + ":in"), -1);
    for (const std::string& name : ins)
        EXPECT_EQ(name.rfind("Kelvane+ Update", 0), std::string::npos) << name;
    for (const std::string& name : outs)
        EXPECT_LT(name.size(), MAXPNAMELEN) << name;
    if (GetParam() == testmidi::System::Alsa) {
        // The kernel's own client comes first, under the name its port has.
        ASSERT_FALSE(ins.empty());
        ASSERT_FALSE(outs.empty());
        EXPECT_EQ(ins[0], "Midi Through Port-0");
        EXPECT_EQ(outs[0], "Midi Through Port-0");
    }

    MIDIINCAPSW inCaps;
    MIDIOUTCAPSW outCaps;
    EXPECT_NE(midiInGetDevCapsW(ins.size(), &inCaps, sizeof(inCaps)), MMSYSERR_NOERROR);
    EXPECT_NE(midiOutGetDevCapsW(outs.size(), &outCaps, sizeof(outCaps)), MMSYSERR_NOERROR);
    // The same look gives the same numbers.
    EXPECT_EQ(inputNames(), ins);
    EXPECT_EQ(outputNames(), outs);
}

TEST_P(RtMidiWinMM, OpeningMinusOneOrANumberWithNoPortFails)
{
    const UINT noPort[] = {static_cast<UINT>(-1), static_cast<UINT>(inputNames().size()),
                           static_cast<UINT>(outputNames().size()) + 5};
    for (UINT device : noPort) {
        HMIDIIN inHandle = reinterpret_cast<HMIDIIN>(1);
        HMIDIOUT outHandle = reinterpret_cast<HMIDIOUT>(1);
        EXPECT_NE(midiInOpen(&inHandle, device, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR) << device;
        EXPECT_EQ(inHandle, nullptr);
        if (device >= outputNames().size()) {
            EXPECT_NE(midiOutOpen(&outHandle, device, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
            EXPECT_EQ(outHandle, nullptr);
        }
    }
}

TEST_P(RtMidiWinMM, SysExGoesOutAndComesBackWholeWithOneDonePerHeader)
{
    connect();
    for (int i = 0; i < 8; ++i)
        queueNew(1024);
    peer.echo = true;

    // The sizes the updater sends: identify, a split part, a whole 256- and 512-byte block.
    const std::size_t lengths[] = {11, 143, 334, 654};
    std::vector<Bytes> sent;
    std::vector<MIDIHDR> headers(std::size(lengths));
    for (std::size_t i = 0; i < std::size(lengths); ++i)
        sent.push_back(sysEx(lengths[i], static_cast<std::uint8_t>(i)));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        headers[i].lpData = reinterpret_cast<LPSTR>(sent[i].data());
        headers[i].dwBufferLength = static_cast<DWORD>(sent[i].size());
        ASSERT_EQ(midiOutPrepareHeader(out, &headers[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(midiOutLongMsg(out, &headers[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (longData().size() < sent.size() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(longData(), sent);
    // An echo may come back before the MOM_DONE of what it echoes: WinMM orders neither.
    EXPECT_TRUE(recorder.waitFor([&](Recorder& r) { return r.done.size() == headers.size(); }));
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    for (MIDIHDR& header : headers)
        EXPECT_EQ(recorder.done[&header], 1);
}

TEST_P(RtMidiWinMM, ShortMessagesComeBackAsDataPackedLowByteFirst)
{
    connect();
    const Bytes shorts[] = {{0x90, 0x3C, 0x64}, {0xC0, 0x05}, {0xF8}};
    const DWORD packed[] = {0x643C90, 0x05C0, 0xF8};
    for (const Bytes& message : shorts)
        peer.send(message);
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.events.size() >= 3; }));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    for (std::size_t i = 0; i < std::size(packed); ++i) {
        EXPECT_EQ(recorder.events[i].message, static_cast<UINT>(MIM_DATA));
        EXPECT_EQ(recorder.events[i].param1, packed[i]);
    }
}

// What finds no buffer waits for one, in order: the application queues buffers only as it handles
// each, and on a MIDI server a reply comes microseconds behind a long SysEx.
TEST_P(RtMidiWinMM, LongMessageContinuesInTheNextBuffersAndWaitsInOrderForThem)
{
    connect();
    const Bytes first = sysEx(40, 1);
    const Bytes second = sysEx(40, 2);
    peer.send(first);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(longData().empty());

    queueNew(16);
    queueNew(16);
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.events.size() >= 2; }));
    peer.send({0xF8});
    peer.send(second);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(longData().size(), 2u);
    EXPECT_EQ(recorder.count(MIM_DATA), 0u) << "the clock came before the rest of a message held";

    for (int i = 0; i < 4; ++i)
        queueNew(16);
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.events.size() >= 7; }));
    std::this_thread::sleep_for(100ms);
    std::vector<std::string> seen;
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        for (const Recorder::Event& event : recorder.events)
            seen.push_back(event.message == MIM_DATA ? "clock"
                                                     : std::to_string(event.bytes.size()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"16", "16", "8", "clock", "16", "16", "8"}));
    Bytes joined;
    for (const Bytes& part : longData())
        joined.insert(joined.end(), part.begin(), part.end());
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(joined, both);
}

// The same from inside the callback, while the rest of a message waits: nothing of it is left,
// and the buffer the callback was given is not handed back a second time.
TEST_P(RtMidiWinMM, ResetFromTheCallbackWhileHoldingDropsTheRest)
{
    connect();
    queueNew(16);
    recorder.resetOnData = true;
    peer.send(sysEx(40, 5));
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return !r.events.empty(); }));
    std::this_thread::sleep_for(300ms);
    midiInStart(in);
    queueNew(64);
    queueNew(64);
    std::this_thread::sleep_for(300ms);
    const Bytes after = sysEx(12, 6);
    peer.send(after);
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.events.size() >= 2; }));
    std::this_thread::sleep_for(100ms);
    const std::vector<Bytes> back = longData();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].size(), 16u);
    EXPECT_EQ(back[1], after);
}

// A reset drops what waits for a buffer: the next buffer gets only what comes after it.
TEST_P(RtMidiWinMM, ResetDropsWhatWaitsForABuffer)
{
    connect();
    peer.send(sysEx(40, 3));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    midiInStart(in);
    queueNew(64);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(longData().empty());
    const Bytes after = sysEx(12, 4);
    peer.send(after);
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return !r.events.empty(); }));
    EXPECT_EQ(longData(), std::vector<Bytes>{after});
}

// What a raw peer sends, one event of the system per piece (on JACK through RtMidi, on ALSA as the
// sequencer's own events, SysEx in pieces as a cable's driver delivers it), and what the WinMM
// callbacks must report. Every case ends with a whole SysEx: RtMidi holds back a SysEx that has
// no F7 yet, and the marker lets it go.
struct StreamCase {
    const char* what;
    std::vector<Bytes> pieces;
    std::vector<std::string> expected;
};

const Bytes StreamMarker{0xF0, 0x7D, 0xF7};

std::string describe(const Recorder::Event& event)
{
    char text[24];
    if (event.message == MIM_DATA) {
        std::snprintf(text, sizeof(text), "data %06X", static_cast<unsigned>(event.param1));
        return text;
    }
    std::string line = event.message == MIM_LONGERROR ? "error" : "long";
    for (std::uint8_t byte : event.bytes) {
        std::snprintf(text, sizeof(text), " %02X", byte);
        line += text;
    }
    return line;
}

TEST_P(RtMidiWinMM, BytesFromARawPeerComeBackAsTheMessagesOfAByteStream)
{
    const StreamCase cases[] = {
        {"a cut-off frame before a reply",
         {{0xF0, 0x00, 0x11}, {0xF0, 0x00, 0x01, 0x24, 0xF7}},
         {"error F0 00 11", "long F0 00 01 24 F7"}},
        {"another maker's cut-off SysEx, a clock, a reply",
         {{0xF0, 0x43, 0x10, 0x4C}, {0xF8}, {0xF0, 0x00, 0x02, 0xF7}},
         {"data 0000F8", "error F0 43 10 4C", "long F0 00 02 F7"}},
        {"a note cuts a SysEx",
         {{0xF0, 0x01, 0x02}, {0x90, 0x3C, 0x64}},
         {"error F0 01 02", "data 643C90"}},
        {"realtime bytes inside one SysEx",
         {{0xF0, 0x01, 0xFE, 0x02, 0xF8, 0xF7}},
         {"data 0000FE", "data 0000F8", "long F0 01 02 F7"}},
        {"a SysEx in pieces", {{0xF0, 0x05}, {0x06, 0x07}, {0xF7}}, {"long F0 05 06 07 F7"}},
    };
    connect();
    useRawPeer();
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 16; ++i)
        queueNew(64);
    for (const StreamCase& c : cases) {
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            recorder.events.clear();
        }
        for (const Bytes& piece : c.pieces)
            ASSERT_TRUE(sendRaw(piece)) << c.what;
        ASSERT_TRUE(sendRaw(StreamMarker)) << c.what;
        const std::string marker = "long F0 7D F7";
        ASSERT_TRUE(recorder.waitFor([&](Recorder& r) {
            return !r.events.empty() && describe(r.events.back()) == marker;
        })) << c.what;
        std::vector<std::string> seen;
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            for (const Recorder::Event& event : recorder.events)
                seen.push_back(describe(event));
        }
        std::vector<std::string> expected = c.expected;
        expected.push_back(marker);
        EXPECT_EQ(seen, expected) << c.what;
    }
}

TEST_P(RtMidiWinMM, LongSysExInTheSequencersPiecesArrivesAsOneMessage)
{
    connect();
    useRawPeer();
    if (HasFatalFailure())
        return;
    queueNew(1024);
    queueNew(1024);
    // A whole 512-byte block's message in the 256-byte events a cable's driver makes of it.
    constexpr std::size_t Piece = 256;
    const Bytes message = sysEx(654, 9);
    for (std::size_t at = 0; at < message.size(); at += Piece) {
        const auto end = message.begin() + static_cast<long>(std::min(at + Piece, message.size()));
        ASSERT_TRUE(sendRaw(Bytes(message.begin() + static_cast<long>(at), end)));
    }
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) {
        return std::any_of(r.events.begin(), r.events.end(),
                           [](const Recorder::Event& e) { return e.message == MIM_LONGDATA; });
    }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(longData(), std::vector<Bytes>{message});
}

TEST_P(RtMidiWinMM, ResetHandsBackEveryQueuedBufferEmptyBeforeItReturns)
{
    openInput();
    for (int i = 0; i < 4; ++i)
        queueNew(1024);
    midiInStart(in);
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    const std::vector<Bytes> back = longData();
    ASSERT_EQ(back.size(), 4u);
    for (const Bytes& bytes : back)
        EXPECT_TRUE(bytes.empty());
    for (Buffer& buffer : buffers) {
        EXPECT_EQ(midiInUnprepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        // A header of no port is refused, untouched.
        EXPECT_NE(midiInUnprepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
}

// As on Windows: a device holding buffers stays open until a reset has handed them back.
TEST_P(RtMidiWinMM, CloseIsRefusedWhileBuffersAreQueuedAndSucceedsAfterAReset)
{
    openInput();
    queueNew(1024);
    midiInStart(in);
    EXPECT_EQ(midiInClose(in), MIDIERR_STILLPLAYING);
    EXPECT_TRUE(longData().empty());
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(longData().size(), 1u);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(in), MMSYSERR_INVALHANDLE);
    in = nullptr;
}

TEST_P(RtMidiWinMM, EveryHeaderGetsExactlyOneDoneWhetherSentOrReset)
{
    connect();
    constexpr std::size_t Messages = 300;
    std::vector<Bytes> data;
    std::vector<MIDIHDR> headers(Messages);
    for (std::size_t i = 0; i < Messages; ++i)
        data.push_back(sysEx(654, static_cast<std::uint8_t>(i)));
    for (std::size_t i = 0; i < Messages; ++i) {
        headers[i].lpData = reinterpret_cast<LPSTR>(data[i].data());
        headers[i].dwBufferLength = static_cast<DWORD>(data[i].size());
        ASSERT_EQ(midiOutPrepareHeader(out, &headers[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(midiOutLongMsg(out, &headers[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        // Returns once everything taken so far has its MOM_DONE.
        if (i == Messages / 2) {
            ASSERT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
        }
    }
    ASSERT_TRUE(recorder.waitFor([&](Recorder& r) { return r.done.size() == Messages; }));
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    for (MIDIHDR& header : headers)
        EXPECT_EQ(recorder.done[&header], 1);
}

// Sends until one is refused; each one taken still gets its MOM_DONE.
bool sendsFail(HMIDIOUT out, Recorder& recorder)
{
    Bytes message = sysEx(334, 3);
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < until) {
        MIDIHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(message.data());
        header.dwBufferLength = static_cast<DWORD>(message.size());
        if (midiOutPrepareHeader(out, &header, sizeof(header)) != MMSYSERR_NOERROR)
            return false;
        const bool refused = midiOutLongMsg(out, &header, sizeof(header)) != MMSYSERR_NOERROR;
        const bool done =
            refused || recorder.waitFor([&](Recorder& r) { return r.done[&header] == 1; });
        midiOutUnprepareHeader(out, &header, sizeof(header));
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            recorder.done.erase(&header);
        }
        if (!done)
            return false;
        if (refused)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST_P(RtMidiWinMM, PortVanishingWhileOpenIsNoticedAndMakesSendsFailWithoutACrash)
{
    connect();
    queueNew(1024);
    // The instrument unplugged: its ports go, the system stays.
    peer.close();
    EXPECT_TRUE(sendsFail(out, recorder));
    closeAll();
    EXPECT_EQ(indexOf(inputNames(), std::string(PeerName) + ":out"), -1);

    // A fresh peer is found and works again.
    peer.open();
    ASSERT_TRUE(waitForDevices());
    connect();
}

TEST_P(RtMidiWinMM, PortsOfTheSameNameAreListedApartAndTheChosenOneOpens)
{
    Peer twins[2];
    for (Peer& twin : twins) {
        twin.api = peer.api;
        twin.name = "Twin";
        twin.open();
    }
    std::vector<std::size_t> rows;
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (rows.size() < 2 && std::chrono::steady_clock::now() < until) {
        rows.clear();
        const std::vector<std::string> outs = outputNames();
        for (std::size_t i = 0; i < outs.size(); ++i) {
            if (outs[i].find("Twin") != std::string::npos &&
                outs[i].find("in") != std::string::npos)
                rows.push_back(i);
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> outs = outputNames();
    EXPECT_NE(outs[rows[0]], outs[rows[1]]);
    // Each row opens its own port: what is sent there reaches that twin alone.
    for (std::size_t chosen = 0; chosen < 2; ++chosen) {
        outputDevice = static_cast<int>(rows[chosen]);
        openOutput();
        bool heard = false;
        for (int attempt = 0; attempt < 100 && !heard; ++attempt)
            heard = sendAndWait(sysEx(11, 5)) && twins[chosen].waitForCount(1, 1s);
        EXPECT_TRUE(heard) << outs[rows[chosen]];
        std::this_thread::sleep_for(100ms);
        {
            std::lock_guard<std::mutex> lock(twins[1 - chosen].mutex);
            EXPECT_TRUE(twins[1 - chosen].received.empty()) << outs[rows[chosen]];
        }
        midiOutReset(out);
        midiOutClose(out);
        out = nullptr;
        std::lock_guard<std::mutex> lock(twins[chosen].mutex);
        twins[chosen].received.clear();
    }
    for (Peer& twin : twins)
        twin.close();
}

// Names that agree in the 31 characters a device record holds look alike in the lists; the
// device interface query gives each port's system and full name, which tells them apart.
TEST_P(RtMidiWinMM, PortsAlikeInTheirFirst31CharactersHaveDistinctIdentities)
{
    const std::string prefix = "Kelvane+ USB MIDI Interface Number ";
    Peer twins[2];
    twins[0].name = prefix + "One";
    twins[1].name = prefix + "Two";
    for (Peer& twin : twins) {
        twin.api = peer.api;
        twin.open();
    }
    auto identity = [](UINT device) {
        ULONG bytes = 0;
        const auto handle = reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(device));
        if (midiOutMessage(handle, DRV_QUERYDEVICEINTERFACESIZE,
                           reinterpret_cast<DWORD_PTR>(&bytes), 0) != MMSYSERR_NOERROR)
            return std::string();
        std::vector<WCHAR> text(bytes / sizeof(WCHAR));
        EXPECT_EQ(midiOutMessage(handle, DRV_QUERYDEVICEINTERFACE,
                                 reinterpret_cast<DWORD_PTR>(text.data()), 1),
                  static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
        if (midiOutMessage(handle, DRV_QUERYDEVICEINTERFACE,
                           reinterpret_cast<DWORD_PTR>(text.data()), bytes) != MMSYSERR_NOERROR)
            return std::string();
        return utf8(text.data());
    };
    std::vector<std::string> identities;
    std::vector<std::string> shown;
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (identities.size() < 2 && std::chrono::steady_clock::now() < until) {
        identities.clear();
        shown.clear();
        const std::vector<std::string> outs = outputNames();
        for (std::size_t i = 0; i < outs.size(); ++i) {
            const std::string full = identity(static_cast<UINT>(i));
            if (full.find(prefix) != std::string::npos && full.find(":in") != std::string::npos) {
                identities.push_back(full);
                shown.push_back(outs[i]);
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(identities.size(), 2u);
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_EQ(shown[0].size(), 31u);
    EXPECT_NE(identities[0], identities[1]);
    // On JACK the server's name too: the same names on two servers are two instruments.
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    const std::string expected =
        peer.api == RtMidi::UNIX_JACK
            ? "JACK:" + std::string(server != nullptr ? server : "default") + ":"
            : "ALSA:";
    for (const std::string& full : identities)
        EXPECT_TRUE(full.rfind(expected, 0) == 0) << full;
    EXPECT_NE(identities[0].find(prefix + "One"), std::string::npos) << identities[0];
    EXPECT_NE(identities[1].find(prefix + "Two"), std::string::npos) << identities[1];
    // A number beyond the list, and a query the layer does not answer.
    ULONG bytes = 0;
    EXPECT_EQ(midiOutMessage(reinterpret_cast<HMIDIOUT>(UINT_PTR{9999}),
                             DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0),
              static_cast<MMRESULT>(MMSYSERR_BADDEVICEID));
    EXPECT_EQ(midiInMessage(nullptr, DRV_RESERVED, 0, 0),
              static_cast<MMRESULT>(MMSYSERR_NOTSUPPORTED));
    for (Peer& twin : twins)
        twin.close();
}

// The other writers the system names for an open output, or nullopt when it does not answer.
std::optional<std::vector<std::string>> otherWriters(HMIDIOUT handle)
{
    OtherWriters record{};
    record.count = OtherWritersUnknown;
    if (midiOutMessage(handle, QueryOtherWriters, reinterpret_cast<DWORD_PTR>(&record),
                       sizeof(record)) != MMSYSERR_NOERROR)
        return std::nullopt;
    std::vector<std::string> names;
    for (const WCHAR* name = record.names; names.size() < record.count && *name != 0;
         name += std::char_traits<WCHAR>::length(name) + 1)
        names.push_back(utf8(name));
    EXPECT_EQ(names.size(), record.count);
    return names;
}

// Who writes to the peer's input, as the system says it: our own output is left out, another
// output of ours (as of a second updater) and a client of the test's own are named.
TEST_P(RtMidiWinMM, OtherWritersToTheInstrumentsInputAreNamedAndOurOwnOutputIsNot)
{
    connect();
    EXPECT_EQ(otherWriters(out), std::vector<std::string>{});

    HMIDIOUT second = nullptr;
    ASSERT_EQ(midiOutOpen(&second, static_cast<UINT>(outputDevice), 0, 0, CALLBACK_NULL),
              MMSYSERR_NOERROR);
    const auto firstSees = otherWriters(out);
    const auto secondSees = otherWriters(second);
    ASSERT_TRUE(firstSees && secondSees);
    ASSERT_EQ(firstSees->size(), 1u);
    ASSERT_EQ(secondSees->size(), 1u);
    EXPECT_EQ(firstSees->front().rfind("Kelvane+ Update", 0), 0u) << firstSees->front();
    EXPECT_NE(firstSees->front(), secondSees->front());
    ASSERT_EQ(midiOutClose(second), MMSYSERR_NOERROR);

    RtMidiOut writer(peer.api, "Test Writer");
    int peerInput = -1;
    for (unsigned i = 0; i < writer.getPortCount(); ++i) {
        const std::string name = writer.getPortName(i);
        if (name.rfind(PeerName, 0) == 0 && name.find(":in") != std::string::npos)
            peerInput = static_cast<int>(i);
    }
    ASSERT_GE(peerInput, 0);
    writer.openPort(static_cast<unsigned>(peerInput), "firmware");
    EXPECT_EQ(otherWriters(out), std::vector<std::string>{"Test Writer:firmware"});
    writer.closePort();
    // On JACK the port goes with a later cycle.
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (otherWriters(out) != std::vector<std::string>{} &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(otherWriters(out), std::vector<std::string>{});

    // Asked of what is no open output, or with no room for the answer.
    OtherWriters record{};
    EXPECT_EQ(midiOutMessage(reinterpret_cast<HMIDIOUT>(UINT_PTR{9999}), QueryOtherWriters,
                             reinterpret_cast<DWORD_PTR>(&record), sizeof(record)),
              static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(midiOutMessage(out, QueryOtherWriters, reinterpret_cast<DWORD_PTR>(&record), 4),
              static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
}

using RtMidiWinMMOnJack = RtMidiWinMM;

TEST_P(RtMidiWinMMOnJack, ServerVanishingWhileOpenMakesSendsFailWithoutACrash)
{
    connect();
    queueNew(1024);
    // RtMidi 5.0 may crash unregistering a virtual JACK port of a server that is gone, so the
    // peer leaves first; our own ports stay open while the server stops.
    peer.close();
    system->jack()->stop();
    EXPECT_TRUE(sendsFail(out, recorder));
    closeAll();
    // No server, no JACK ports, and no error.
    EXPECT_EQ(indexOf(inputNames(), std::string(PeerName) + ":out"), -1);
}

// Clients the server registers while the ports are looked at a number of times, as a raw
// client of the test counts them.
int clientsRegisteredDuringLooks()
{
    const std::vector<std::string> ins = inputNames();
    const std::vector<std::string> outs = outputNames();
    std::atomic<int> registered{0};
    jack_client_t* counter = jack_client_open("kelvane-test-counter", JackNoStartServer, nullptr);
    if (counter == nullptr)
        return -1;
    jack_set_client_registration_callback(
        counter,
        [](const char*, int registering, void* count) {
            if (registering != 0)
                ++*static_cast<std::atomic<int>*>(count);
        },
        &registered);
    if (jack_activate(counter) != 0) {
        jack_client_close(counter);
        return -1;
    }
    constexpr int Looks = 20;
    for (int look = 0; look < Looks; ++look) {
        EXPECT_EQ(inputNames(), ins);
        EXPECT_EQ(outputNames(), outs);
    }
    // A registration is announced to every client within a cycle or two; these are far more.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    jack_client_close(counter);
    return registered;
}

// A window looks at the ports every second, also while an update runs: through the clients of
// the open ports, never a new one, since opening a client beside ours could make libjack wait on
// itself for seconds.
TEST_P(RtMidiWinMMOnJack, LooksAtThePortsWhileOpenRegisterNoClient)
{
    connect();
    ASSERT_NE(indexOf(inputNames(), std::string(PeerName) + ":out"), -1);
    EXPECT_EQ(clientsRegisteredDuringLooks(), 0);
    closeAll();
}

// Nor while nothing is open (the window waiting for an instrument): one client is kept for it.
TEST_P(RtMidiWinMMOnJack, LooksAtThePortsWhileNothingIsOpenRegisterNoClient)
{
    ASSERT_NE(indexOf(inputNames(), std::string(PeerName) + ":out"), -1);
    EXPECT_EQ(clientsRegisteredDuringLooks(), 0);
}

// The kept client of a server that has gone is given up, unclosed, for one of the next server.
TEST_P(RtMidiWinMMOnJack, AServerStartedAfterOneStoppedIsLookedAtAfresh)
{
    ASSERT_NE(indexOf(inputNames(), std::string(PeerName) + ":out"), -1);
    peer.close();
    system.reset();
    // libjack tells its clients of a stopped server from a thread of its own, a moment later.
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (indexOf(inputNames(), std::string(PeerName) + ":out") != -1 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(indexOf(inputNames(), std::string(PeerName) + ":out"), -1);
    system = std::make_unique<testmidi::TestMidiSystem>(GetParam());
    ASSERT_TRUE(system->ready()) << system->problem();
    peer.open();
    EXPECT_TRUE(waitForDevices());
}

std::string nameOf(const ::testing::TestParamInfo<testmidi::System>& info)
{
    return testmidi::systemName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Jack, RtMidiWinMM, ::testing::Values(testmidi::System::Jack), nameOf);
INSTANTIATE_TEST_SUITE_P(Alsa, RtMidiWinMM, ::testing::Values(testmidi::System::Alsa), nameOf);
INSTANTIATE_TEST_SUITE_P(Jack, RtMidiWinMMOnJack, ::testing::Values(testmidi::System::Jack),
                         nameOf);

} // namespace
