// The cable between the fake WinMM and the simulated instrument, seen from the WinMM operations.
#include "InstrumentCable.h"
#include "FakeWinmm.h"
#include "Wire.h"

#include "winmm/WinMM.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace
{

using sim::Bytes;

// The callback does not queue a filled buffer again, so one Input takes at most four messages of
// up to 1024 bytes. The FirstDoubled case below uses all four; a test that expects more needs more
// buffers.
constexpr int Buffers = 4;
constexpr DWORD BufferBytes = 1024;

// An input port with its buffers queued, collecting what arrives.
class Input
{
public:
    Input()
    {
        // The port keeps this object's address as its instance value, so an Input must stay where
        // it is until it is closed.
        EXPECT_EQ(midiInOpen(&handle_, 0, reinterpret_cast<DWORD_PTR>(&Input::callback),
                             reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        // The buffers are prepared and queued before the port starts, so the first reply already
        // has somewhere to go.
        for (int i = 0; i < Buffers; ++i) {
            data_[i].assign(BufferBytes, 0);
            headers_[i] = MIDIHDR{};
            headers_[i].lpData = reinterpret_cast<LPSTR>(data_[i].data());
            headers_[i].dwBufferLength = BufferBytes;
            midiInPrepareHeader(handle_, &headers_[i], sizeof(MIDIHDR));
            midiInAddBuffer(handle_, &headers_[i], sizeof(MIDIHDR));
        }
        midiInStart(handle_);
    }
    ~Input()
    {
        // midiInReset hands back the buffers still queued through the same MIM_LONGDATA callback,
        // with nothing recorded. The flag has to be set first, or they would be collected as empty
        // messages. The reset in turn must come before the headers are unprepared and the port
        // closed, since WinMM refuses both while buffers are queued.
        closing_ = true;
        midiInReset(handle_);
        for (MIDIHDR& header : headers_)
            midiInUnprepareHeader(handle_, &header, sizeof(MIDIHDR));
        midiInClose(handle_);
    }

    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    // WinMM takes a plain function, so this is static and finds its object through the instance
    // value given to midiInOpen. For MIM_LONGDATA, param1 is the address of the filled buffer's
    // header.
    static void CALLBACK callback(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR)
    {
        auto* self = reinterpret_cast<Input*>(instance);
        if (message != MIM_LONGDATA || self->closing_)
            return;
        const auto* header = reinterpret_cast<const MIDIHDR*>(param1);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Only dwBytesRecorded bytes belong to the message; the rest of the 1024 is left out of
        // the copy.
        self->received_.emplace_back(bytes, bytes + header->dwBytesRecorded);
    }

    HMIDIIN handle_ = nullptr;
    std::vector<std::uint8_t> data_[Buffers];
    MIDIHDR headers_[Buffers];
    std::mutex mutex_;
    std::vector<Bytes> received_;
    std::atomic<bool> closing_{false};
};

// Opens and closes the output port around a single message. It returns nothing because ASSERT_EQ
// leaves the function on failure, which works only in a void function; the calling test then goes
// on.
void send(const Bytes& message)
{
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, 0), MMSYSERR_NOERROR);
    // A copy, because lpData takes a pointer to bytes that are not const.
    Bytes data = message;
    MIDIHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(data.data());
    header.dwBufferLength = static_cast<DWORD>(data.size());
    midiOutPrepareHeader(out, &header, sizeof header);
    midiOutLongMsg(out, &header, sizeof header);
    // The header and the data are locals that the output uses until the message is done, so wait
    // before unpreparing them. This also means that the cable has carried one message before the
    // next is sent, which gives the tests below predictable indexes.
    fakewinmm::waitIdle();
    midiOutUnprepareHeader(out, &header, sizeof header);
    midiOutClose(out);
}

const Bytes IdentifyRequest = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};

} // namespace

TEST(InstrumentCable, RequestsReachTheInstrumentAndRepliesArriveAsInput)
{
    const struct {
        const char* name;
        sim::SimulatedInstrument::Noise noise;
        std::vector<std::size_t> lengths; // of the messages that arrive
    } cases[] = {
        {"Quiet", sim::SimulatedInstrument::Noise::None, {29}},
        {"WithNoise", sim::SimulatedInstrument::Noise::ShortMessages, {1, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh instrument for each case, so the count of one identify request below holds for
        // both.
        sim::SimulatedInstrument instrument;
        fakewinmm::reset();
        InstrumentCable cable(instrument);
        cable.inspect([&](sim::SimulatedInstrument& i) {
            sim::SimulatedInstrument::Faults faults;
            faults.noise = c.noise;
            i.setFaults(faults);
        });
        {
            // The port lives only in this block: it closes before the cable goes and before the
            // next case resets the fake.
            Input input;
            send(IdentifyRequest);
            fakewinmm::waitIdle();
            const std::vector<Bytes> received = input.received();
            ASSERT_EQ(received.size(), c.lengths.size());
            for (std::size_t i = 0; i < received.size(); ++i)
                EXPECT_EQ(received[i].size(), c.lengths[i]);
            // The noise comes ahead of the reply, so the last message is the reply in both cases.
            // The size check above makes sure there is one.
            EXPECT_EQ(received.back()[9], 0x20);
        }
        cable.inspect([](const sim::SimulatedInstrument& i) {
            EXPECT_EQ(i.identifyRequests(), 1u);
            EXPECT_TRUE(i.violations().empty());
        });
    }
}

TEST(InstrumentCable, WithoutAnInputPortRepliesAreDropped)
{
    sim::SimulatedInstrument instrument;
    fakewinmm::reset();
    InstrumentCable cable(instrument);
    send(IdentifyRequest);
    fakewinmm::waitIdle();
    // No Input is open here, so the fake counts the one reply as dropped, although the instrument
    // did receive the request and answer it.
    EXPECT_EQ(fakewinmm::droppedInput(), 1u);
    EXPECT_EQ(cable.inspect([](const sim::SimulatedInstrument& i) { return i.messagesReceived(); }),
              1u);
}

// What a test does to the replies on their way back, as the input port sees it: three identify
// requests, one reply each, shaped, then what comes once the test lets go.
TEST(InstrumentCable, ShapesTheRepliesOnTheirWayBack)
{
    const struct {
        const char* name;
        std::function<void(InstrumentCable&)> shape;
        std::size_t arrived;
        std::function<void(InstrumentCable&)> letGo;
        std::size_t arrivedAtLast;
    } cases[] = {
        {"Untouched", [](InstrumentCable&) {}, 3, [](InstrumentCable&) {}, 3},
        {"HeldThenReleased", [](InstrumentCable& c) { c.holdFrom(1); }, 1,
         [](InstrumentCable& c) { c.release(); }, 3},
        {"HeldThenLost", [](InstrumentCable& c) { c.holdFrom(1); }, 1,
         [](InstrumentCable& c) { c.dropHeld(); }, 1},
        {"SecondDropped",
         [](InstrumentCable& c) {
             // Index 1 is the second of the three requests, so the replies to 0 and 2 remain and
             // two arrive.
             c.setShaper([](std::uint64_t index, InstrumentCable::Replies replies) {
                 return index == 1 ? InstrumentCable::Replies{} : std::move(replies);
             });
         },
         2, [](InstrumentCable&) {}, 2},
        {"FirstDoubled",
         [](InstrumentCable& c) {
             c.setShaper([](std::uint64_t index, InstrumentCable::Replies replies) {
                 // These requests are answered without loss or noise, so back() has a reply to
                 // copy. The first one goes out twice and the others once: 2 + 1 + 1 = 4.
                 if (index == 0)
                     replies.push_back(replies.back());
                 return replies;
             });
         },
         4, [](InstrumentCable&) {}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before the cable, which makes itself the fake's peer when it is built.
        fakewinmm::reset();
        InstrumentCable cable;
        // Set before anything is sent, so the indexes in the table count from the first request.
        c.shape(cable);
        Input input;
        for (int i = 0; i < 3; ++i)
            send(IdentifyRequest);
        fakewinmm::waitIdle();
        EXPECT_EQ(input.received().size(), c.arrived);
        c.letGo(cable);
        fakewinmm::waitIdle();
        EXPECT_EQ(input.received().size(), c.arrivedAtLast);
        EXPECT_EQ(cable.messagesSeen(), 3u);
        // Counted as the instrument sent them, whatever became of them.
        EXPECT_EQ(cable.repliesWith(sim::wire::IdentifyReply), 3u);
    }
}

// A request lost on its way: the instrument never sees it, so it neither counts it nor answers.
TEST(InstrumentCable, LosesRequestsOnTheirWayThere)
{
    sim::SimulatedInstrument instrument;
    fakewinmm::reset();
    InstrumentCable cable(instrument);
    // Of the requests 0, 1 and 2 the middle one is lost: the cable has carried three and dropped
    // one, and two replies arrive.
    cable.dropRequests({1});
    Input input;
    for (int i = 0; i < 3; ++i)
        send(IdentifyRequest);
    fakewinmm::waitIdle();
    EXPECT_EQ(input.received().size(), 2u);
    EXPECT_EQ(cable.messagesSeen(), 3u);
    EXPECT_EQ(cable.requestsDropped(), 1u);
    EXPECT_EQ(cable.repliesWith(sim::wire::IdentifyReply), 2u);
    EXPECT_EQ(cable.inspect([](const sim::SimulatedInstrument& i) { return i.identifyRequests(); }),
              2u);
}
