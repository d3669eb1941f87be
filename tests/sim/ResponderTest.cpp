// When kelvane-sim answers: in the order the messages came, a late reply or an erase pause holding
// back the ones after it, a stale acceptance on its own, and a stop that ends any wait at once. The
// instrument is the real one; its answers given at once and in order, by an instrument of the
// test's own, are what must arrive.
#include "Responder.h"
#include "FirmwareVersions.h"
#include "Requests.h"
#include "SimulatedInstrument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace simtest;
using sim::SimulatedInstrument;
using simapp::Responder;

namespace
{

// Long enough for a test that waits for something, never a measure of anything.
constexpr auto GiveUp = std::chrono::seconds(60);
constexpr auto Hour = std::chrono::hours(1);
constexpr auto LateBy = std::chrono::milliseconds(100);

class Answering
{
public:
    Answering(const SimulatedInstrument::Faults& faults, const Responder::Timing& timing)
        : instrument_(testsupport::withVersion(testsupport::SplitModeVersion)),
          responder_(
              timing, [this](const Bytes& message) { return answer(message); },
              [this](const std::vector<Bytes>& replies) { sent(replies); })
    {
        instrument_.setFaults(faults);
        responder_.start();
    }

    Responder& responder() { return responder_; }
    SimulatedInstrument& instrument() { return instrument_; }

    // The replies sent, once there are `count` of them (or the give-up came).
    std::vector<Bytes> replies(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, GiveUp, [&] { return sent_.size() >= count; });
        return sent_;
    }

    void waitForAnswers(std::uint64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, GiveUp, [&] { return answered_ >= count; });
    }

    std::vector<Bytes> sentSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

private:
    Responder::Answer answer(const Bytes& message)
    {
        Responder::Answer answer = Responder::answerOf(instrument_, message);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++answered_;
        }
        changed_.notify_all();
        return answer;
    }

    void sent(const std::vector<Bytes>& replies)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.insert(sent_.end(), replies.begin(), replies.end());
        }
        changed_.notify_all();
    }

    SimulatedInstrument instrument_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t answered_ = 0;
    std::vector<Bytes> sent_;
    Responder responder_;
};

// A stuck stop cannot be joined: the test ends there, saying so.
void stopsWithinTheGiveUp(Responder& responder)
{
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread([&responder, stopped = std::move(stopped)]() mutable {
        responder.stop();
        stopped.set_value();
    }).detach();
    if (done.wait_for(GiveUp) != std::future_status::ready) {
        std::fprintf(stderr, "the responder did not stop\n");
        std::_Exit(EXIT_FAILURE);
    }
}

// An update's first block in parts with identify and preset requests among them.
std::vector<Bytes> mixedRequests()
{
    const std::vector<Bytes> block = splitBlock(0, blockData(256, 3));
    const Bytes presetRequest = frame(RequestPreset, {0x05, 0x01});
    return {block[0],        frame(Identify), block[1],     presetRequest,
            frame(Identify), block[2],        presetRequest};
}

} // namespace

// Late replies and erase pauses alike: each holds everything after it.
TEST(Responder, HeldRepliesHoldBackTheOthersAndAllComeInRequestOrder)
{
    const struct {
        const char* name;
        std::set<std::uint64_t> late; // firmware and preset messages, each counted from 0
        std::uint64_t lateReplies;
        std::uint64_t eraseEvery; // firmware messages
        std::uint64_t erasePauses;
    } cases[] = {
        {"FirstFirmwareAndPresetMessage", {0}, 2, 0, 0},
        {"LastFirmwareMessage", {2}, 1, 0, 0},
        {"SecondFirmwareAndPresetMessage", {1}, 2, 0, 0},
        {"EveryFirmwareAndPresetMessage", {0, 1, 2}, 5, 0, 0},
        {"EraseBeforeTheSecondFirmwareMessage", {}, 0, 2, 1},
        {"EraseBeforeEveryFirmwareMessageOneAlsoLate", {0}, 2, 1, 3},
    };
    const std::vector<Bytes> requests = mixedRequests();
    std::vector<Bytes> expected;
    SimulatedInstrument reference(testsupport::withVersion(testsupport::SplitModeVersion));
    for (const Bytes& request : requests)
        for (const Bytes& reply : reference.receive(request))
            expected.push_back(reply);
    ASSERT_EQ(expected.size(), requests.size());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedInstrument::Faults faults;
        faults.lateReplies = c.late;
        faults.erasePauseEvery = c.eraseEvery;
        Answering answering(faults, Responder::Timing{0, LateBy, Hour, LateBy});
        const auto posted = std::chrono::steady_clock::now();
        for (const Bytes& request : requests)
            answering.responder().post(request);
        EXPECT_EQ(answering.replies(expected.size()), expected);
        // A lower bound only, which no slow machine can break: each late reply was held.
        EXPECT_GE(std::chrono::steady_clock::now() - posted,
                  LateBy * static_cast<int>(c.lateReplies + c.erasePauses));
        answering.responder().stop();
        EXPECT_EQ(answering.responder().unanswered(), 0u);
        EXPECT_EQ(answering.instrument().lateReplies(), c.lateReplies);
        EXPECT_EQ(answering.instrument().erasePauses(), c.erasePauses);
        EXPECT_TRUE(answering.instrument().violations().empty());
    }
}

// What SIGINT does while a reply is held: the wait ends, nothing more goes out, and the end
// report still counts every message that arrived and can say how many went unanswered.
TEST(Responder, StopEndsAHeldReplyAtOnce)
{
    SimulatedInstrument::Faults faults;
    faults.lateReplies = {0};
    Answering answering(faults, Responder::Timing{0, Hour});
    const std::vector<Bytes> requests = mixedRequests();
    for (const Bytes& request : requests)
        answering.responder().post(request);
    answering.waitForAnswers(1);

    stopsWithinTheGiveUp(answering.responder());
    EXPECT_TRUE(answering.sentSoFar().empty());
    EXPECT_EQ(answering.responder().unanswered(), requests.size());
    EXPECT_EQ(answering.instrument().messagesReceived(), requests.size());
}

// A cable's pace with a long queue behind it, which was once drained before the end: a byte a
// second makes the queue below take hours.
TEST(Responder, StopEndsAPacedQueueAtOnce)
{
    constexpr std::size_t Queued = 200;
    Answering answering({}, Responder::Timing{1.0, std::chrono::milliseconds(0)});
    for (std::size_t i = 0; i < Queued; ++i)
        answering.responder().post(frame(Identify));
    answering.waitForAnswers(1);

    stopsWithinTheGiveUp(answering.responder());
    EXPECT_TRUE(answering.sentSoFar().empty());
    EXPECT_EQ(answering.responder().unanswered(), Queued);
    EXPECT_EQ(answering.instrument().identifyRequests(), Queued);
}

// A stale acceptance holds nothing back and is held back by nothing: it goes out while a later
// reply is still held, which is due long after it. Here it follows a rejected first part, so it
// reads as a block done, unlike every reply around it.
TEST(Responder, StaleAcceptanceGoesOutOnItsOwnWhileALaterReplyIsHeld)
{
    const std::vector<Bytes> parts = splitBlock(0, blockData(256, 4));
    SimulatedInstrument::Faults faults;
    faults.rejectMessages = {0};
    faults.staleAcceptances = {0};
    faults.lateReplies = {1};
    Answering answering(faults, Responder::Timing{0, LateBy * 3, LateBy / 2, {}});
    for (const Bytes& part : {parts[0], parts[0], parts[1], parts[2]})
        answering.responder().post(part);
    const Bytes taken = reply(PartTaken);
    EXPECT_EQ(answering.replies(5),
              (std::vector<Bytes>{reply(Reject256), reply(Done), taken, taken, reply(Done)}));
    answering.responder().stop();
    EXPECT_EQ(answering.instrument().staleAcceptances(), 1u);
    EXPECT_TRUE(answering.instrument().violations().empty());
}

// One not yet due when the instrument stops never goes out, and the stop does not wait for it.
TEST(Responder, StopDropsAStaleAcceptanceNotYetDue)
{
    SimulatedInstrument::Faults faults;
    faults.staleAcceptances = {0};
    Answering answering(faults, Responder::Timing{0, {}, Hour, {}});
    answering.responder().post(splitBlock(0, blockData(256, 5))[0]);
    EXPECT_EQ(answering.replies(1), std::vector<Bytes>{reply(PartTaken)});

    stopsWithinTheGiveUp(answering.responder());
    EXPECT_EQ(answering.sentSoFar(), std::vector<Bytes>{reply(PartTaken)});
    EXPECT_EQ(answering.responder().unanswered(), 0u);
}
