// Input delivery: buffers queued at the platform, filtered on its thread, handled on this one.
#include "PortFixture.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <initializer_list>

using F = fakewinmm::Function;

using PortInput = PortFixture;

TEST_F(PortInput, DeliversEachBufferToTheReceiverAndRequeuesBeforeTheRead)
{
    struct Case {
        const char* what;
        std::size_t length;
        std::vector<std::size_t> buffers; // what each delivered buffer holds
    };
    const Case cases[] = {
        {"short reply", 6, {6}},
        {"exactly one buffer", 1024, {1024}},
        {"longer than a buffer", 1500, {1024, 476}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakewinmm::reset();
        receiver.clear();
        ASSERT_TRUE(port->open(0, 0));
        const Bytes message = sysEx(c.length, 0x42);
        ASSERT_TRUE(fakewinmm::deliverSysEx(message));
        drain();

        ASSERT_EQ(receiver.messages.size(), c.buffers.size());
        Bytes joined;
        for (std::size_t i = 0; i < c.buffers.size(); ++i) {
            EXPECT_EQ(receiver.messages[i].size(), c.buffers[i]);
            joined.insert(joined.end(), receiver.messages[i].begin(), receiver.messages[i].end());
        }
        EXPECT_EQ(joined, message);
        EXPECT_EQ(fakewinmm::queuedInputBuffers(), MidiPort::InputBufferCount);
        port->close();
        expectEachPreparedHeaderUnpreparedOnce(F::InPrepareHeader, F::InUnprepareHeader);
    }
}

TEST_F(PortInput, TheReceiverRunsOnTheGuiThreadAndFindsTheQueueFullAgain)
{
    // Messages whose events wait hold their buffers; each handled event queues one back first,
    // so the k-th of n handled finds the queue short by the n - k still waiting.
    constexpr int Queued = MidiPort::InputBufferCount;
    struct Case {
        int messages;
        std::uint64_t dropped;
    };
    const Case cases[] = {
        {1, 0}, {3, 0}, {Queued, 0}, {Queued + 1, 1}, // the last finds no buffer queued
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messages);
        fakewinmm::reset();
        receiver.clear();
        ASSERT_TRUE(port->open(0, 0));
        for (int i = 0; i < c.messages; ++i)
            fakewinmm::deliverSysEx(sysEx(8, static_cast<std::uint8_t>(i)));
        fakewinmm::waitIdle();
        EXPECT_TRUE(receiver.messages.empty()) << "nothing is handled on the platform's thread";
        drain();

        const int handled = std::min(c.messages, Queued);
        std::vector<int> expected;
        for (int k = 1; k <= handled; ++k)
            expected.push_back(Queued - handled + k);
        EXPECT_EQ(receiver.queuedWhileDecoding, expected);
        EXPECT_EQ(fakewinmm::droppedInput(), c.dropped);
        EXPECT_EQ(receiver.threads, std::vector<QThread*>(receiver.messages.size(),
                                                          QCoreApplication::instance()->thread()));
        for (std::size_t i = 0; i < receiver.messages.size(); ++i)
            EXPECT_EQ(receiver.messages[i], sysEx(8, static_cast<std::uint8_t>(i)));
        port->close();
        expectEachPreparedHeaderUnpreparedOnce(F::InPrepareHeader, F::InUnprepareHeader);
    }
}

TEST_F(PortInput, AnEmptyBufferIsDeliveredLikeAnyOther)
{
    ASSERT_TRUE(port->open(0, 0));
    ASSERT_TRUE(fakewinmm::deliverSysEx({}));
    drain();
    EXPECT_EQ(receiver.messages, std::vector<Bytes>{Bytes{}});
    EXPECT_EQ(fakewinmm::queuedInputBuffers(), MidiPort::InputBufferCount);
}

TEST_F(PortInput, AnIncompleteMessageArrivesEmptyAndItsBufferIsReplaced)
{
    ASSERT_TRUE(port->open(0, 0));
    ASSERT_TRUE(fakewinmm::deliverSysExError({0xF0, 0x00, 0x11, 0x22}));
    ASSERT_TRUE(fakewinmm::deliverSysEx(sysEx(7)));
    drain();
    EXPECT_EQ(receiver.messages, (std::vector<Bytes>{Bytes{}, sysEx(7)}));
    EXPECT_EQ(receiver.queuedWhileDecoding,
              (std::vector<int>{MidiPort::InputBufferCount - 1, MidiPort::InputBufferCount}));
    port->close();
    expectEachPreparedHeaderUnpreparedOnce(F::InPrepareHeader, F::InUnprepareHeader);
}

namespace
{

// A buffer made the way the port makes one, for callbacks the platform did not originate.
MIDIHDR* foreignBuffer()
{
    auto* header = new MIDIHDR{};
    header->lpData = reinterpret_cast<LPSTR>(new std::uint8_t[MidiPort::InputBufferSize]());
    header->dwBufferLength = MidiPort::InputBufferSize;
    // Three recorded bytes make a delivery of this buffer distinguishable from a message that
    // arrives empty.
    header->dwBytesRecorded = 3;
    return header;
}

} // namespace

TEST_F(PortInput, OnlyAFinishedBufferOfThisOpenPortIsDelivered)
{
    enum class Handle { Own, Other, Null };
    struct Case {
        const char* what;
        bool open;
        Handle handle;
        UINT message;
        bool delivered;
    };
    // Once a port is open, its own handle and MIM_LONGDATA are both needed. The last row shows
    // that before an open a handle that matches nothing is still let through.
    const Case cases[] = {
        {"own buffer", true, Handle::Own, MIM_LONGDATA, true},
        {"another port's buffer", true, Handle::Other, MIM_LONGDATA, false},
        {"no handle given", true, Handle::Null, MIM_LONGDATA, false},
        {"short message", true, Handle::Own, MIM_DATA, false},
        {"error", true, Handle::Own, MIM_ERROR, false},
        {"open notice", true, Handle::Own, MIM_OPEN, false},
        {"close notice", true, Handle::Own, MIM_CLOSE, false},
        {"output message", true, Handle::Own, MOM_DONE, false},
        {"no port open yet", false, Handle::Other, MIM_LONGDATA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renewPort(); // closes the old one before the fake forgets it
        fakewinmm::reset();
        receiver.clear();
        if (c.open) {
            ASSERT_TRUE(port->open(0, 0));
        }
        const HMIDIIN own = port->inputHandle.load();
        const HMIDIIN handle = c.handle == Handle::Own     ? own
                               : c.handle == Handle::Other ? reinterpret_cast<HMIDIIN>(0x42)
                                                           : nullptr;
        MIDIHDR* header = foreignBuffer();
        // Opening the port made platform calls of its own, which must not count against the
        // callback.
        fakewinmm::clearCalls();

        // Called directly, so the handle and the message can be combined freely. The port is found
        // through the instance argument and not through the handle.
        MidiPort::inputCallback(handle, c.message, reinterpret_cast<DWORD_PTR>(port.get()),
                                reinterpret_cast<DWORD_PTR>(header), 0);
        // This has to be checked before drain(), because handling the event does call the platform
        // to queue and release buffers.
        EXPECT_TRUE(fakewinmm::calls().empty()) << "no platform call on the platform's thread";
        drain();
        EXPECT_EQ(receiver.messages.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(receiver.messages[0].size(), 3u); // the receiver released it
        } else {
            // A refused buffer stays with the test, which has to free it. Freeing a delivered one
            // here would free it twice.
            EXPECT_EQ(header->dwUser, 0u); // untouched, still the caller's
            MidiPort::freeBuffer(header);
        }
    }
}

TEST_F(PortInput, ACallbackWithoutInstanceDoesNothing)
{
    ASSERT_TRUE(port->open(0, 0));
    MIDIHDR* header = foreignBuffer();
    fakewinmm::clearCalls();
    // Handle and message are both acceptable here, so the zero instance is the one thing that can
    // stop the delivery. Without a port to hand it to, the buffer stays the caller's.
    MidiPort::inputCallback(port->inputHandle.load(), MIM_LONGDATA, 0,
                            reinterpret_cast<DWORD_PTR>(header), 0);
    drain();
    EXPECT_TRUE(receiver.messages.empty());
    EXPECT_TRUE(fakewinmm::calls().empty());
    MidiPort::freeBuffer(header);
}

TEST_F(PortInput, ANullBufferIsNeitherDeliveredNorTouched)
{
    ASSERT_TRUE(port->open(0, 0));
    // Both messages normally carry a header, so the callback has to test the pointer before it
    // reads or marks anything through it.
    for (UINT message : std::initializer_list<UINT>{MIM_LONGDATA, MIM_LONGERROR})
        fakewinmm::deliverInput(message, 0, 0);
    drain();
    EXPECT_TRUE(receiver.messages.empty());
}

TEST_F(PortInput, BuffersHandedBackByACloseAreReleasedBeforeTheInputClosesAndNeverDelivered)
{
    ASSERT_TRUE(port->open(0, 0));
    const std::uintptr_t handle = fakewinmm::calls(F::InOpen)[0].handle;
    fakewinmm::clearCalls();
    port->close();
    drain();

    EXPECT_TRUE(receiver.messages.empty());
    int handedBack = 0;
    for (const auto& cb : fakewinmm::callbacks())
        handedBack += cb.message == MIM_LONGDATA;
    constexpr std::size_t Queued = MidiPort::InputBufferCount;
    EXPECT_EQ(handedBack, static_cast<int>(Queued));
    // Stop, reset, one unprepare per buffer, close; then the output's reset and close.
    const auto calls = fakewinmm::calls();
    ASSERT_EQ(calls.size(), 2u + Queued + 1u + 2u);
    for (std::size_t i = 2; i < 2 + Queued; ++i) {
        EXPECT_EQ(calls[i].function, F::InUnprepareHeader);
        EXPECT_EQ(calls[i].handle, handle);
        EXPECT_EQ(calls[i].result, static_cast<MMRESULT>(MMSYSERR_NOERROR));
    }
    EXPECT_EQ(calls[2 + Queued].function, F::InClose);
    EXPECT_EQ(calls[2 + Queued].result, static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_TRUE(port->closing.load());
    EXPECT_EQ(fakewinmm::preparedInputHeaders(), 0);
}

TEST_F(PortInput, EventsPostedBeforeACloseAreHandledAfterItAndReleaseTheirBuffers)
{
    struct Case {
        const char* what;
        bool reopen;
        int queuedAfter;
    };
    const Case cases[] = {
        {"closed", false, 0},
        {"closed and opened again", true,
         MidiPort::InputBufferCount + 2}, // fresh ones, one per event
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakewinmm::reset();
        receiver.clear();
        ASSERT_TRUE(port->open(0, 0));
        ASSERT_TRUE(fakewinmm::deliverSysEx(sysEx(10, 0x01)));
        ASSERT_TRUE(fakewinmm::deliverSysEx(sysEx(12, 0x02)));
        fakewinmm::waitIdle();
        port->close();
        if (c.reopen) {
            ASSERT_TRUE(port->open(0, 0));
        }
        const HMIDIIN current = port->inputHandle.load();
        fakewinmm::clearCalls();
        drain();

        EXPECT_EQ(receiver.messages, (std::vector<Bytes>{sysEx(10, 0x01), sysEx(12, 0x02)}));
        EXPECT_EQ(fakewinmm::queuedInputBuffers(), c.queuedAfter);
        // Each release goes to the current port, which refuses a buffer that is not its own.
        const auto unprepare = fakewinmm::calls(F::InUnprepareHeader);
        ASSERT_EQ(unprepare.size(), 2u);
        for (const auto& u : unprepare) {
            EXPECT_EQ(reinterpret_cast<HMIDIIN>(u.handle), current);
            EXPECT_NE(u.result, static_cast<MMRESULT>(MMSYSERR_NOERROR));
        }
        EXPECT_EQ(fakewinmm::calls(F::InAddBuffer).size(), c.reopen ? 2u : 0u);
        port->close();
    }
}

TEST_F(PortInput, AReleaseAfterTheInputClosedMakesOnlyARefusedUnprepare)
{
    ASSERT_TRUE(port->open(0, 0));
    port->close();
    MIDIHDR* header = foreignBuffer();
    fakewinmm::clearCalls();
    // The release takes ownership even though its unprepare is refused: the test does not free the
    // header afterwards.
    port->releaseInputBuffer(header);
    const auto calls = fakewinmm::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, F::InUnprepareHeader);
    // A closed port has no input handle left, so the call goes out with zero.
    EXPECT_EQ(calls[0].handle, 0u);
}

TEST_F(PortInput, ABufferHandedBackWhileClosingIsReleasedByThePortAndNeverDelivered)
{
    struct Case {
        const char* what;
        UINT message;
        bool afterClose; // a straggler once the close is done, else during the close's reset
    };
    const Case cases[] = {
        {"finished during the close", MIM_LONGDATA, false},
        {"incomplete during the close", MIM_LONGERROR, false},
        {"finished after the close", MIM_LONGDATA, true},
        {"incomplete after the close", MIM_LONGERROR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renewPort();
        fakewinmm::reset();
        receiver.clear();
        ASSERT_TRUE(port->open(0, 0));
        MIDIHDR* header = foreignBuffer();
        if (c.afterClose) {
            port->close();
            // No later close will collect this buffer, so the port has to keep it until it is
            // destroyed.
            MidiPort::inputCallback(nullptr, c.message, reinterpret_cast<DWORD_PTR>(port.get()),
                                    reinterpret_cast<DWORD_PTR>(header), 0);
        } else {
            // Queued behind the reset's hand-back on the fake's thread, so it comes while the
            // port is closing.
            port->closing.store(true);
            fakewinmm::deliverInput(c.message, reinterpret_cast<DWORD_PTR>(header), 0);
            // Lets the callback run with the flag already set, so the port holds the buffer before
            // close() begins to release what it has.
            fakewinmm::waitIdle();
            port->close();
        }
        drain();
        EXPECT_TRUE(receiver.messages.empty());
        // From here on, the calls counted are those the port's destruction makes.
        fakewinmm::clearCalls();
        // This leaves the pointer empty; renewPort() at the top of the loop supplies the next
        // case's port.
        port.reset(); // releases a straggler; the leak checker would see it otherwise
        if (c.afterClose) {
            EXPECT_EQ(fakewinmm::calls(F::InUnprepareHeader).size(), 1u);
        } else {
            EXPECT_TRUE(fakewinmm::calls().empty()) << "released by the close already";
        }
    }
}

TEST(MidiEventTest, IsAUserEventAndFreesABufferNobodyTook)
{
    MIDIHDR* header = foreignBuffer();
    {
        // The event owns its buffer until someone takes it, so leaving this scope frees the header
        // and the pointer outside must not be used again.
        MidiEvent event(header);
        EXPECT_EQ(event.type(), QEvent::User);
        EXPECT_EQ(static_cast<int>(event.type()), 1000);
        EXPECT_EQ(event.header, header);
    }
    MidiEvent taken(foreignBuffer());
    MidiPort::freeBuffer(taken.header);
    // Clearing the field is what marks the buffer as taken. Without it the event's destructor
    // would free the same memory a second time.
    taken.header = nullptr;
}

TEST_F(PortInput, EventsOfAReceiverThatIsGoneFreeTheirBuffersWithoutAPlatformCall)
{
    // A separate receiver, so that it can be destroyed in the middle of the test while events for
    // it are still waiting.
    auto gone = std::make_unique<DecodingReceiver>(port.get());
    port->setReceiver(gone.get());
    ASSERT_TRUE(port->open(0, 0));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(fakewinmm::deliverSysEx(sysEx(20)));
    fakewinmm::waitIdle();
    // The port goes first, so the waiting events outlive it. Their destructors have to free the
    // memory without reaching for the port or its handle.
    port.reset();
    fakewinmm::clearCalls();
    gone.reset(); // the toolkit deletes its three events undelivered
    drain();
    EXPECT_TRUE(fakewinmm::calls().empty());
}
