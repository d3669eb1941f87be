// Traffic across the two threads: the fake's thread completes and answers while this one sends,
// handles events and closes, with no waiting for the fake in between.
#include "PortFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

using F = fakewinmm::Function;

namespace
{

fakewinmm::Peer echo()
{
    return [](const std::uint8_t* data, std::size_t length) {
        return std::vector<Bytes>{Bytes(data, data + length)};
    };
}

// Handles events until the receiver holds `count` messages; false if that never happens (a
// guard against a hang, not a measure of speed).
bool handleUntil(const DecodingReceiver& receiver, std::size_t count)
{
    QDeadlineTimer guard(30000);
    while (receiver.messages.size() < count && !guard.hasExpired())
        QCoreApplication::processEvents();
    return receiver.messages.size() >= count;
}

} // namespace

using PortTraffic = PortFixture;

TEST_F(PortTraffic, EveryRequestIsAnsweredInOrderAndEveryBufferReleasedOnce)
{
    fakewinmm::setPeer(echo());
    ASSERT_TRUE(port->open(0, 0));
    constexpr int rounds = 300;
    std::vector<Bytes> expected;
    for (int i = 0; i < rounds; ++i) {
        expected.push_back(
            sysEx(5 + static_cast<std::size_t>(i) * 3 % 900, static_cast<std::uint8_t>(i & 0x7F)));
        ASSERT_TRUE(sendCopy(expected.back()));
        ASSERT_TRUE(handleUntil(receiver, expected.size())) << "round " << i;
    }
    EXPECT_EQ(receiver.messages, expected);
    EXPECT_EQ(fakewinmm::droppedInput(), 0u);
    EXPECT_EQ(fakewinmm::queuedInputBuffers(), MidiPort::InputBufferCount);
    port->close();
    expectEachPreparedHeaderUnpreparedOnce(F::InPrepareHeader, F::InUnprepareHeader);
    expectEachPreparedHeaderUnpreparedOnce(F::OutPrepareHeader, F::OutUnprepareHeader);
}

TEST_F(PortTraffic, ClosingWhileMessagesAndAnswersAreInFlightLosesAndLeaksNothing)
{
    fakewinmm::setPeer(echo());
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(port->open(0, 0));
        for (int i = 0; i < 12; ++i)
            sendCopy(sysEx(40));
        // Handle whatever has come back so far, then close in the middle of the rest.
        QCoreApplication::processEvents();
        port->close();
        EXPECT_EQ(fakewinmm::outstandingOutput(), 0u);
        EXPECT_EQ(fakewinmm::openInputPorts(), 0);
        EXPECT_EQ(fakewinmm::openOutputPorts(), 0);
    }
    drain();
    // Twelve answers per round at most, and never more than the queued buffers waiting at once.
    EXPECT_LE(receiver.messages.size(), 40u * 12u);
    for (const Bytes& m : receiver.messages)
        EXPECT_EQ(m, sysEx(40));
    expectEachPreparedHeaderUnpreparedOnce(F::OutPrepareHeader, F::OutUnprepareHeader);
    expectEachPreparedHeaderUnpreparedOnce(F::InPrepareHeader, F::InUnprepareHeader);
}

// Wine makes MOM_DONE inside midiOutLongMsg on the sender's thread, and the reply may then come
// on its own thread before midiOutLongMsg returns; where MOM_DONE runs on the platform's thread,
// a reply may come before it. Each order: every message released once, every reply delivered,
// and a close whose resets hand back inside the call leaves nothing behind.
TEST_F(PortTraffic, EitherOrderOfSentAndAnsweredKeepsTheRules)
{
    enum class Order { DoneInsideTheSend, AnswerBeforeDone };
    for (Order order : {Order::DoneInsideTheSend, Order::AnswerBeforeDone}) {
        SCOPED_TRACE(order == Order::DoneInsideTheSend ? "done inside the send"
                                                       : "answer before done");
        renewPort();
        fakewinmm::reset();
        receiver.clear();
        fakewinmm::setCallbacksInCall(order == Order::DoneInsideTheSend);
        fakewinmm::setAutoComplete(order == Order::DoneInsideTheSend);
        if (order == Order::DoneInsideTheSend)
            fakewinmm::setPeer(echo());
        ASSERT_TRUE(port->open(0, 0));
        std::vector<Bytes> expected;
        for (int i = 0; i < 20; ++i) {
            expected.push_back(sysEx(11 + static_cast<std::size_t>(i), 0x24));
            ASSERT_TRUE(sendCopy(expected.back()));
            if (order == Order::AnswerBeforeDone) {
                ASSERT_TRUE(fakewinmm::deliverSysEx(expected.back()));
                EXPECT_EQ(fakewinmm::outstandingOutput(), 1u);
                fakewinmm::completeOutput();
            }
            EXPECT_EQ(fakewinmm::outstandingOutput(), 0u);
            ASSERT_TRUE(handleUntil(receiver, expected.size())) << "message " << i;
        }
        EXPECT_EQ(receiver.messages, expected);
        if (order == Order::DoneInsideTheSend) {
            for (const fakewinmm::Callback& cb : fakewinmm::callbacks()) {
                if (cb.message == MOM_DONE) {
                    EXPECT_EQ(cb.thread, std::this_thread::get_id());
                } else if (cb.message == MIM_LONGDATA) {
                    EXPECT_NE(cb.thread, std::this_thread::get_id());
                }
            }
        }
        fakewinmm::setCallbacksInCall(true);
        port->close();
        drain();
        EXPECT_EQ(fakewinmm::openInputPorts() + fakewinmm::openOutputPorts(), 0);
        expectEachPreparedHeaderUnpreparedOnce(F::InPrepareHeader, F::InUnprepareHeader);
        expectEachPreparedHeaderUnpreparedOnce(F::OutPrepareHeader, F::OutUnprepareHeader);
    }
}
