// What a receiver takes from an event: whole SysEx messages, never a piece of a longer one nor a
// frame another status byte cut short.
#include "PortFixture.h"

#include <QCoreApplication>

namespace
{

// Takes each buffer through MidiEvent::take, as the link's decodeEvent does.
class TakingReceiver : public QObject
{
public:
    explicit TakingReceiver(MidiPort& port) : port_(port) {}

    bool event(QEvent* e) override
    {
        MIDIHDR* header = nullptr;
        if (!MidiEvent::take(e, header))
            return QObject::event(e);
        port_.addInputBuffer();
        const auto* data = reinterpret_cast<const std::uint8_t*>(header->lpData);
        taken.emplace_back(data, data + header->dwBytesRecorded);
        port_.releaseInputBuffer(header);
        return true;
    }

    std::vector<Bytes> taken;

private:
    MidiPort& port_;
};

using MidiEventTake = PortFixture;

} // namespace

TEST_F(MidiEventTake, APieceOfALongerSysExComesEmptyAndTheQueueStaysFull)
{
    // A device's reply in its first 1,024 bytes: taken whole, it would read as an acceptance.
    const Bytes acceptance = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24};
    constexpr std::size_t Queued = MidiPort::InputBufferCount;
    struct Case {
        const char* what;
        std::size_t length;
        std::vector<std::size_t> taken; // bytes each buffer hands over
        bool whole;                     // the platform had room for every byte
    };
    const Case cases[] = {
        {"short message", 11, {11}, true},
        {"exactly one buffer", 1024, {1024}, true},
        {"a 512-byte block's length, in two buffers", 1344, {0, 0}, true},
        {"longer than all buffers queued", Queued * MidiPort::InputBufferSize + 100,
         std::vector<std::size_t>(Queued, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renewPort();
        fakewinmm::reset();
        TakingReceiver taker(*port);
        port->setReceiver(&taker);
        ASSERT_TRUE(port->open(0, 0));
        Bytes message = sysEx(c.length);
        std::copy(acceptance.begin(), acceptance.end(), message.begin());
        EXPECT_EQ(fakewinmm::deliverSysEx(message), c.whole);
        drain();

        ASSERT_EQ(taker.taken.size(), c.taken.size());
        for (std::size_t i = 0; i < c.taken.size(); ++i)
            EXPECT_EQ(taker.taken[i].size(), c.taken[i]) << "buffer " << i;
        if (c.taken.size() == 1) {
            EXPECT_EQ(taker.taken[0], message);
        }
        EXPECT_EQ(fakewinmm::queuedInputBuffers(), MidiPort::InputBufferCount);

        // The next reply after the lost rest is whole again.
        ASSERT_TRUE(fakewinmm::deliverSysEx(sysEx(11)));
        drain();
        EXPECT_EQ(taker.taken.back(), sysEx(11));
        port->close();
        port->setReceiver(&receiver);
    }
}

namespace
{

// A buffer as the port makes one, holding `recorded`.
MIDIHDR* filledBuffer(const Bytes& recorded)
{
    auto* header = new MIDIHDR{};
    header->lpData = reinterpret_cast<LPSTR>(new std::uint8_t[MidiPort::InputBufferSize]());
    header->dwBufferLength = MidiPort::InputBufferSize;
    std::copy(recorded.begin(), recorded.end(), reinterpret_cast<std::uint8_t*>(header->lpData));
    header->dwBytesRecorded = static_cast<DWORD>(recorded.size());
    return header;
}

Bytes recordedBytes(const MIDIHDR& header)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(header.lpData);
    return Bytes(data, data + header.dwBytesRecorded);
}

} // namespace

// What a receiver is handed from one buffer, named by what is wrong with it: the last whole
// F0 ... F7 in it, without real-time bytes, or nothing.
TEST_F(MidiEventTake, OnlyTheLastWholeSysExOfABufferIsAMessage)
{
    struct Case {
        const char* what;
        Bytes recorded;
        Bytes taken;
    };
    const Case cases[] = {
        {"nothing wrong", {0xF0, 0x01, 0xF7}, {0xF0, 0x01, 0xF7}},
        {"first piece of a longer one", {0xF0, 0x01, 0x02}, {}},
        {"middle piece", {0x01, 0x02, 0x03}, {}},
        {"last piece", {0x01, 0x02, 0xF7}, {}},
        {"a lone F0", {0xF0}, {}},
        {"a lone F7", {0xF7}, {}},
        {"nothing recorded", {}, {}},
        {"a frame without its F7 joined to the next",
         {0xF0, 0x01, 0x24, 0xF0, 0x02, 0x27, 0xF7},
         {0xF0, 0x02, 0x27, 0xF7}},
        {"two frames without their F7 before a whole one",
         {0xF0, 0x01, 0xF0, 0x02, 0xF0, 0x03, 0xF7},
         {0xF0, 0x03, 0xF7}},
        {"two whole frames", {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}, {0xF0, 0x02, 0xF7}},
        {"a whole frame, then the first piece of a longer one",
         {0xF0, 0x01, 0xF7, 0xF0, 0x02},
         {0xF0, 0x01, 0xF7}},
        {"a channel status inside", {0xF0, 0x01, 0x90, 0x3C, 0x64, 0xF7}, {}},
        {"a system common status inside", {0xF0, 0x01, 0xF2, 0x00, 0xF7}, {}},
        {"the undefined status F4 inside", {0xF0, 0x01, 0xF4, 0xF7}, {}},
        {"a frame cut by a channel message, then a whole one",
         {0xF0, 0x01, 0x24, 0x90, 0x3C, 0x64, 0xF0, 0x02, 0x27, 0xF7},
         {0xF0, 0x02, 0x27, 0xF7}},
        {"real-time bytes inside, which belong to no message",
         {0xF0, 0x01, 0xF8, 0x02, 0xFE, 0xFF, 0xF7},
         {0xF0, 0x01, 0x02, 0xF7}},
        {"real-time bytes around", {0xF8, 0xF0, 0x01, 0xF7, 0xFE}, {0xF0, 0x01, 0xF7}},
        {"an F7 right after the F0", {0xF0, 0xF7}, {0xF0, 0xF7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MIDIHDR* header = filledBuffer(c.recorded);
        MidiEvent event(header);
        MIDIHDR* taken = nullptr;
        ASSERT_TRUE(MidiEvent::take(&event, taken));
        ASSERT_EQ(taken, header);
        EXPECT_EQ(recordedBytes(*taken), c.taken);
        MidiPort::freeBuffer(taken);
    }
}

TEST_F(MidiEventTake, ARecordedLengthBeyondTheBufferIsNotBelieved)
{
    auto* header = new MIDIHDR{};
    header->lpData = reinterpret_cast<LPSTR>(new std::uint8_t[4]{0xF0, 0x01, 0x02, 0xF7});
    header->dwBufferLength = 4;
    header->dwBytesRecorded = 1000;
    MidiEvent event(header);
    MIDIHDR* taken = nullptr;
    ASSERT_TRUE(MidiEvent::take(&event, taken));
    // Judged by the four bytes there are, read no further.
    EXPECT_EQ(recordedBytes(*taken), (Bytes{0xF0, 0x01, 0x02, 0xF7}));
    MidiPort::freeBuffer(taken);
}

// As Wine hands them over: a frame that lost its F7 and the next one in one buffer, with
// MIM_LONGDATA. The receiver gets the whole one alone, and the queue stays full.
TEST_F(MidiEventTake, AFrameCutShortInFrontOfTheNextIsNotTaken)
{
    TakingReceiver taker(*port);
    port->setReceiver(&taker);
    ASSERT_TRUE(port->open(0, 0));
    const Bytes cut = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24};
    const Bytes whole = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x27, 0x00, 0xF7};
    Bytes joined = cut;
    joined.insert(joined.end(), whole.begin(), whole.end());
    const Bytes twoCut = [&] {
        Bytes b = cut;
        b.insert(b.end(), cut.begin(), cut.end());
        b.insert(b.end(), whole.begin(), whole.end());
        return b;
    }();
    ASSERT_TRUE(fakewinmm::deliverSysEx(joined));
    ASSERT_TRUE(fakewinmm::deliverSysEx(twoCut));
    ASSERT_TRUE(fakewinmm::deliverSysEx(cut));
    drain();
    EXPECT_EQ(taker.taken, (std::vector<Bytes>{whole, whole, Bytes{}}));
    EXPECT_EQ(fakewinmm::queuedInputBuffers(), MidiPort::InputBufferCount);
    EXPECT_EQ(fakewinmm::droppedInput(), 0u);
    port->close();
    port->setReceiver(&receiver);
}
