/*
 * Runs a queue between the threads that post messages and one worker that answers them. The worker
 * takes the oldest message, calls answer_, waits out the delay from delayOf() and passes the
 * replies to send_. queue_, quit_ and unanswered_ are shared under mutex_, which is released
 * around both callbacks so that post() need not wait for them. Once quit_ is set it stays set, so
 * a stopped responder cannot be used again.
 */
#include "Responder.h"

#include <utility>

namespace simapp
{

Responder::Responder(const Timing& timing, AnswerFunction answer, SendFunction send)
    : timing_(timing), answer_(std::move(answer)), send_(std::move(send))
{
}

Responder::~Responder()
{
    stop();
}

void Responder::start()
{
    // Call this once: assigning to a std::thread that is still joinable ends the program.
    worker_ = std::thread(&Responder::run, this);
}

void Responder::post(Bytes message)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(message));
    }
    wake_.notify_one();
}

void Responder::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    // After the first join the thread is no longer joinable, so the destructor can call stop()
    // again.
    if (worker_.joinable())
        worker_.join();
}

std::uint64_t Responder::unanswered()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unanswered_ + queue_.size();
}

void Responder::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        if (quit_)
            break;
        const Bytes message = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const Answer answer = answer_(message);
        lock.lock();
        // Messages posted meanwhile only queue up: the wait ends early for stop() alone.
        const auto delay = delayOf(message, answer);
        // quit_ is tested first because stop() may have come while answer_ ran unlocked, even when
        // there is no delay.
        if (quit_ || (delay.count() > 0 && wake_.wait_for(lock, delay, [&] { return quit_; }))) {
            ++unanswered_;
            break;
        }
        lock.unlock();
        send_(answer.replies);
        lock.lock();
    }
    // What came before the end is still taken in, with no wait and no reply, so that the end
    // report counts every message that arrived.
    while (!queue_.empty()) {
        const Bytes message = std::move(queue_.front());
        queue_.pop_front();
        ++unanswered_;
        lock.unlock();
        answer_(message);
        lock.lock();
    }
}

std::chrono::steady_clock::duration Responder::delayOf(const Bytes& message,
                                                       const Answer& answer) const
{
    std::chrono::steady_clock::duration delay{};
    if (answer.late)
        delay += timing_.lateBy;
    if (timing_.bytesPerSecond > 0) {
        // Both directions count: at 3125 bytes per second, a 10-byte message with 15 bytes of
        // replies takes 25 / 3125 s = 8 ms.
        std::size_t bytes = message.size();
        for (const Bytes& reply : answer.replies)
            bytes += reply.size();
        delay += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / timing_.bytesPerSecond));
    }
    return delay;
}

} // namespace simapp
