// The instrument's answering in time: messages are answered one at a time, in the order they
// came, on a thread of its own, at the pace of the imitated link. A late reply, or one after a
// pause to erase flash, holds back everything after it, as a busy instrument's would: nothing is
// lost or reordered. A stale acceptance goes out on its own a while after its message's replies,
// between whatever is answered then. stop() ends any wait at once: what is held or queued then is
// taken in by the instrument but never answered, and no stale acceptance follows.
#pragma once

#include "SimulatedInstrument.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace simapp
{

class Responder
{
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Answer {
        std::vector<Bytes> replies;
        bool late = false;
        bool afterErasePause = false;
        // Sent Timing::staleAfter after the replies, with nothing held back for them.
        std::vector<Bytes> stale;
    };
    // The instrument's answer to one message, and when it is due.
    static Answer answerOf(sim::SimulatedInstrument& instrument, const Bytes& message);
    // Runs on the worker thread: the instrument's answer to one message.
    using AnswerFunction = std::function<Answer(const Bytes& message)>;
    // Runs on the worker thread once the answer is due: puts the replies on the wire.
    using SendFunction = std::function<void(const std::vector<Bytes>& replies)>;

    struct Timing {
        // Bytes per second in each direction; 0 = no pace.
        double bytesPerSecond = 0;
        std::chrono::milliseconds lateBy{0};
        std::chrono::milliseconds staleAfter{0};
        std::chrono::milliseconds erasePause{0};
    };

    Responder(const Timing& timing, AnswerFunction answer, SendFunction send);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void start();
    // From any thread.
    void post(Bytes message);
    void stop();
    // After stop: the messages whose replies were never sent.
    std::uint64_t unanswered();

private:
    using Clock = std::chrono::steady_clock;
    struct Stale {
        Clock::time_point due;
        std::vector<Bytes> replies;
    };

    void run();
    // Waits until ready() or the deadline, sending the stale acceptances that fall due meanwhile;
    // false once stop() was called.
    template <typename Ready>
    bool waitUntil(std::unique_lock<std::mutex>& lock, Ready ready, Clock::time_point deadline);
    void sendDueStale(std::unique_lock<std::mutex>& lock);
    Clock::duration delayOf(const Bytes& message, const Answer& answer) const;

    Timing timing_;
    AnswerFunction answer_;
    SendFunction send_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Bytes> queue_;
    // In the order they fall due: each is due the same time after its replies went out.
    std::deque<Stale> stale_;
    bool quit_ = false;
    std::uint64_t unanswered_ = 0;
    std::thread worker_;
};

} // namespace simapp
