/*
 * Runs one worker thread that takes messages from queue_, has answer_ work out the replies, waits
 * out their delay and hands them to send_. mutex_ guards the queue, quit_ and the count; it is let
 * go around both callbacks, so post() does not block behind them. Stale replies go out from inside
 * the waits.
 */
#include "Responder.h"

#include <algorithm>
#include <utility>

namespace simapp
{

Responder::Responder(const Timing& timing, AnswerFunction answer, SendFunction send)
    : timing_(timing), answer_(std::move(answer)), send_(std::move(send))
{
}

Responder::~Responder()
{
    // Destroying a std::thread that is still joinable ends the program, so the worker is joined
    // first.
    stop();
}

Responder::Answer Responder::answerOf(sim::SimulatedInstrument& instrument, const Bytes& message)
{
    Answer answer;
    answer.replies = instrument.receive(message);
    answer.late = instrument.repliesLate();
    answer.afterErasePause = instrument.pausesForErase();
    answer.stale = instrument.staleReplies();
    return answer;
}

void Responder::start()
{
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
        // Set under the lock, or the worker could miss it between its check and its wait.
        quit_ = true;
    }
    wake_.notify_all();
    // Not joinable when start() never ran or an earlier stop() has already joined.
    if (worker_.joinable())
        worker_.join();
}

std::uint64_t Responder::unanswered()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Messages still queued count too, as when no worker was started to drain them.
    return unanswered_ + queue_.size();
}

void Responder::run()
{
    const auto queued = [&] { return !queue_.empty(); };
    const auto nothing = [] { return false; };
    std::unique_lock<std::mutex> lock(mutex_);
    while (waitUntil(lock, queued, Clock::time_point::max())) {
        const Bytes message = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        Answer answer = answer_(message);
        lock.lock();
        // Messages posted meanwhile only queue up: the wait ends early for stop() alone.
        const auto delay = delayOf(message, answer);
        // Without a delay there is no wait. A stop() during answer_ or during the wait leaves the
        // reply unsent and counted.
        const bool due =
            !quit_ && (delay.count() == 0 || waitUntil(lock, nothing, Clock::now() + delay));
        if (!due) {
            ++unanswered_;
            break;
        }
        lock.unlock();
        send_(answer.replies);
        lock.lock();
        if (!answer.stale.empty())
            stale_.push_back({Clock::now() + timing_.staleAfter, std::move(answer.stale)});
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

template <typename Ready>
bool Responder::waitUntil(std::unique_lock<std::mutex>& lock, Ready ready,
                          Clock::time_point deadline)
{
    for (;;) {
        if (quit_)
            return false;
        sendDueStale(lock);
        // sendDueStale lets go of the lock while sending, so stop() may have come in between.
        if (quit_)
            return false;
        if (ready() || Clock::now() >= deadline)
            return true;
        const Clock::time_point until =
            stale_.empty() ? deadline : std::min(deadline, stale_.front().due);
        // With no deadline and nothing stale, an untimed wait keeps the clock's largest value out
        // of wait_until.
        if (until == Clock::time_point::max())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, until);
    }
}

void Responder::sendDueStale(std::unique_lock<std::mutex>& lock)
{
    while (!stale_.empty() && stale_.front().due <= Clock::now()) {
        const std::vector<Bytes> replies = std::move(stale_.front().replies);
        stale_.pop_front();
        lock.unlock();
        send_(replies);
        lock.lock();
    }
}

Responder::Clock::duration Responder::delayOf(const Bytes& message, const Answer& answer) const
{
    // The parts add up: at 3125 bytes per second a 143-byte message with an 11-byte reply takes
    // 154 / 3125 s, about 49 ms, on top of any late or erase time.
    Clock::duration delay{};
    if (answer.late)
        delay += timing_.lateBy;
    if (answer.afterErasePause)
        delay += timing_.erasePause;
    if (timing_.bytesPerSecond > 0) {
        std::size_t bytes = message.size();
        for (const Bytes& reply : answer.replies)
            bytes += reply.size();
        delay += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / timing_.bytesPerSecond));
    }
    return delay;
}

} // namespace simapp
