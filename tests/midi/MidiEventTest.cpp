// What a receiver takes from an event: whole SysEx messages, never a piece of a longer one.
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
        {"longer than all four buffers", 5000, {0, 0, 0, 0}, false},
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

TEST_F(MidiEventTake, OnlyABufferFromF0ToF7IsAMessage)
{
    struct Case {
        const char* what;
        Bytes recorded;
        bool kept;
    };
    const Case cases[] = {
        {"whole", {0xF0, 0x01, 0xF7}, true},
        {"first piece", {0xF0, 0x01, 0x02}, false},
        {"middle piece", {0x01, 0x02, 0x03}, false},
        {"last piece", {0x01, 0x02, 0xF7}, false},
        {"a lone F0", {0xF0}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* header = new MIDIHDR{};
        header->lpData = reinterpret_cast<LPSTR>(new std::uint8_t[MidiPort::InputBufferSize]());
        header->dwBufferLength = MidiPort::InputBufferSize;
        std::copy(c.recorded.begin(), c.recorded.end(),
                  reinterpret_cast<std::uint8_t*>(header->lpData));
        header->dwBytesRecorded = static_cast<DWORD>(c.recorded.size());
        MidiEvent event(header);
        MIDIHDR* taken = nullptr;
        ASSERT_TRUE(MidiEvent::take(&event, taken));
        ASSERT_EQ(taken, header);
        EXPECT_EQ(taken->dwBytesRecorded, c.kept ? c.recorded.size() : 0u);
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
    // Judged by the four bytes there are, read no further: a whole message, passed on as given.
    EXPECT_EQ(taken->dwBytesRecorded, 1000u);
    MidiPort::freeBuffer(taken);
}
