// The instrument's answering in time: messages are answered one at a time, in the order they
// came, on a thread of its own, at the pace of the imitated link. A late reply holds back
// everything after it, as a busy instrument's would: nothing is lost or reordered. stop() ends any
// wait at once: what is held or queued then is taken in by the instrument but never answered.
#pragma once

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
    };
    // Runs on the worker thread: the instrument's answer to one message.
    using AnswerFunction = std::function<Answer(const Bytes& message)>;
    // Runs on the worker thread once the answer is due: puts the replies on the wire.
    using SendFunction = std::function<void(const std::vector<Bytes>& replies)>;

    struct Timing {
        // Bytes per second in each direction; 0 = no pace.
        double bytesPerSecond = 0;
        std::chrono::milliseconds lateBy{0};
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
    void run();
    std::chrono::steady_clock::duration delayOf(const Bytes& message, const Answer& answer) const;

    Timing timing_;
    AnswerFunction answer_;
    SendFunction send_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Bytes> queue_;
    bool quit_ = false;
    std::uint64_t unanswered_ = 0;
    std::thread worker_;
};

} // namespace simapp
