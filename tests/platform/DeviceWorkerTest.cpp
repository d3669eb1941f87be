// The thread of an open device when callers do a job's work in its place, with no server.
#include "winmm/rtmidi/DeviceWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using winmm_rtmidi::DeviceWorker;

constexpr auto Patience = 10s;

// Records what the thread does with each job, as "run 1", "finish 2", "reset 3".
class Recorder final : public DeviceWorker<int>::Owner
{
public:
    void run(int& job) override { record("run " + std::to_string(job)); }
    void finish(int& job) override { record("finish " + std::to_string(job)); }
    void reset(std::deque<int>& unrun) override
    {
        for (int job : unrun)
            record("reset " + std::to_string(job));
    }

    // What the thread did, once it has done this many things (or patience ran out).
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, Patience, [&] { return log_.size() >= count; });
        return log_;
    }

    std::thread::id thread() const { return thread_; }

private:
    void record(const std::string& what)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(what);
            thread_ = std::this_thread::get_id();
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> log_;
    std::thread::id thread_;
};

// Whether the future is ready within the patience; a hang fails the test with what was awaited.
template <typename Future> bool within(const Future& future, const char* what)
{
    const bool ready = future.wait_for(Patience) == std::future_status::ready;
    EXPECT_TRUE(ready) << "no " << what << " within " << Patience.count() << " s";
    return ready;
}

class DeviceWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (std::size_t n = 0; n < Jobs; ++n) {
            headers[n].lpData = &data[n];
            headers[n].dwBufferLength = 1;
        }
        for (MIDIHDR& header : headers)
            worker.locked([&](winmm_core::HeaderBook& book) { return book.prepare(&header); });
        worker.start();
    }

    // Hands job n to the worker through header n, done in place by doNow when it may be.
    template <typename DoNow> MMRESULT queueOrDo(int n, DoNow&& doNow)
    {
        return worker.queueOrDo(&headers[static_cast<std::size_t>(n)], n,
                                std::forward<DoNow>(doNow));
    }

    // A caller of its own does job 0 in place and holds it there until releaseHeld(); the work
    // then counts as done, or as left to the thread, as `done` says. Whether it started in place.
    bool holdInPlace(bool done)
    {
        caller_ = std::async(std::launch::async, [this, done] {
            return queueOrDo(0, [this, done](int) {
                started_.set_value();
                return within(released_, "release of the held job") && done;
            });
        });
        if (within(started_.get_future(), "start of the job in place"))
            return true;
        release_.set_value();
        return false;
    }

    // What the holding caller's queueOrDo returned, once released.
    MMRESULT releaseHeld()
    {
        release_.set_value();
        return within(caller_, "return from the caller holding the job") ? caller_.get()
                                                                         : MMSYSERR_ERROR;
    }

    static constexpr std::size_t Jobs = 4;
    char data[Jobs] = {};
    MIDIHDR headers[Jobs] = {};
    Recorder recorder;
    DeviceWorker<int> worker{recorder};

private:
    // Ended before the worker: the caller may still be in it.
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::promise<void> started_;
    std::future<MMRESULT> caller_;
};

TEST_F(DeviceWorkerTest, JobsDoneInPlaceAreFinishedOnTheThreadInTheirOrder)
{
    std::vector<std::thread::id> doneOn;
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(queueOrDo(n,
                            [&](int) {
                                doneOn.push_back(std::this_thread::get_id());
                                return true;
                            }),
                  MMSYSERR_NOERROR);
    const std::vector<std::string> expected{"finish 0", "finish 1", "finish 2"};
    EXPECT_EQ(recorder.waitFor(3), expected);
    EXPECT_EQ(doneOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_NE(recorder.thread(), std::this_thread::get_id());
}

// A header queued already is refused as Windows refuses it, and nothing is done.
TEST_F(DeviceWorkerTest, AHeaderStillQueuedIsRefusedAndItsJobNotDone)
{
    ASSERT_TRUE(holdInPlace(true));
    bool doneAgain = false;
    EXPECT_EQ(queueOrDo(0,
                        [&](int) {
                            doneAgain = true;
                            return true;
                        }),
              static_cast<MMRESULT>(MIDIERR_STILLPLAYING));
    EXPECT_EQ(releaseHeld(), MMSYSERR_NOERROR);
    EXPECT_FALSE(doneAgain);
    EXPECT_EQ(recorder.waitFor(1), std::vector<std::string>{"finish 0"});
}

// While a caller does a job, a job from another caller is queued, and the thread runs it only
// after the first is done: once finished when it was done, once run when it was left undone.
// Each case on a worker of its own, idle from its start, so that the first job is surely done
// in place: a worker that has just run a job clears its busy mark only after the job's record.
class DeviceWorkerQueueTest : public DeviceWorkerTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(DeviceWorkerQueueTest, AJobQueuedWhileOneIsDoneInPlaceWaitsForIt)
{
    const bool doneInPlace = GetParam();
    ASSERT_TRUE(holdInPlace(doneInPlace));
    bool secondDoneInPlace = false;
    EXPECT_EQ(queueOrDo(1,
                        [&](int) {
                            secondDoneInPlace = true;
                            return true;
                        }),
              MMSYSERR_NOERROR);
    EXPECT_FALSE(secondDoneInPlace);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(recorder.waitFor(0).empty());
    EXPECT_EQ(releaseHeld(), MMSYSERR_NOERROR);
    const std::vector<std::string> expected = doneInPlace
                                                  ? std::vector<std::string>{"finish 0", "run 1"}
                                                  : std::vector<std::string>{"run 0", "run 1"};
    EXPECT_EQ(recorder.waitFor(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(DoneInPlaceOrLeftToTheThread, DeviceWorkerQueueTest, ::testing::Bool());

// A reset asked while a caller does a job returns only after it, and hands that job back
// exactly once, with the ones queued behind it.
TEST_F(DeviceWorkerTest, AResetWaitsForAJobDoneInPlaceAndHandsItBackOnce)
{
    ASSERT_TRUE(holdInPlace(true));
    EXPECT_EQ(queueOrDo(1, [](int) { return true; }), MMSYSERR_NOERROR);
    std::atomic<bool> resetReturned{false};
    auto resetter = std::async(std::launch::async, [&] {
        worker.reset();
        resetReturned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(resetReturned);
    EXPECT_EQ(releaseHeld(), MMSYSERR_NOERROR);
    ASSERT_TRUE(within(resetter, "return from the reset"));
    EXPECT_TRUE(resetReturned);
    const std::vector<std::string> expected{"finish 0", "reset 1"};
    EXPECT_EQ(recorder.waitFor(2), expected);
}

} // namespace
