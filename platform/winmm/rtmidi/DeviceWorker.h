// The thread of one open device and what it shares with the callers of WinMM: the prepared
// headers, the jobs waiting for the thread, the numbered reset handshake, quit and join.
//
// Callers post jobs; the thread runs them one at a time, in order, without the lock, so the
// owner's callbacks never run under it. A reset is numbered so that a caller returns only once
// the thread has handed back everything queued when it asked, however many resets overlap.
//
// A caller may do a job's work itself when the thread has nothing queued or under way: waking
// the thread for each message cost more than the message. The thread then only finishes the job
// (its callback), a moment later and together with the jobs done so since, in their order.
#pragma once

#include "winmm/HeaderBook.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace winmm_rtmidi
{

template <typename Job> class DeviceWorker
{
public:
    // Called on the worker's thread, without the lock.
    class Owner
    {
    public:
        virtual void run(Job& job) = 0;
        // For a job whose work a caller did in the thread's place.
        virtual void finish(Job&) {}
        // For a reset: the jobs that will now never run or finish.
        virtual void reset(std::deque<Job>& unrun) = 0;

    protected:
        ~Owner() = default;
    };

    explicit DeviceWorker(Owner& owner) : owner_(owner) {}
    ~DeviceWorker() { stop(); }
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    void start() { thread_ = std::thread(&DeviceWorker::loop, this); }
    bool running() const { return thread_.joinable(); }
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs f(headers) under the lock that guards them and returns what it returns.
    template <typename F> decltype(auto) locked(F&& f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(headers_);
    }

    // Runs close() only when the book's close rule allows it, and gives the rule's answer.
    template <typename Close> MMRESULT closeIfIdle(Close&& close)
    {
        const MMRESULT result =
            locked([](const winmm_core::HeaderBook& book) { return book.close(); });
        if (result == MMSYSERR_NOERROR)
            close();
        return result;
    }

    // Queues the header in the book and, under the same lock, its job (so that a reset finds
    // both or neither); but when the thread has nothing queued or under way, doNow(job) runs on
    // the caller's thread while the thread takes no job. True from it leaves the job to be
    // finished on the thread; false queues it after all, ahead of any queued meanwhile.
    template <typename DoNow> MMRESULT queueOrDo(MIDIHDR* header, Job job, DoNow&& doNow)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (const MMRESULT result = headers_.queue(header); result != MMSYSERR_NOERROR)
                return result;
            if (busy_ || !jobs_.empty() || resetsAsked_ != resetsDone_ || quit_) {
                jobs_.push_back(std::move(job));
                wake_.notify_one();
                return MMSYSERR_NOERROR;
            }
            busy_ = true;
        }
        const bool done = doNow(job);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
            if (done) {
                // The first to wait starts the thread's wait for the others.
                wake = finished_.empty();
                if (wake)
                    finishBy_ = std::chrono::steady_clock::now() + FinishDelay;
                finished_.push_back(std::move(job));
            } else {
                jobs_.push_front(std::move(job));
            }
            wake = wake || !jobs_.empty() || resetsAsked_ != resetsDone_ || quit_;
        }
        if (wake)
            wake_.notify_one();
        return MMSYSERR_NOERROR;
    }

    void post(Job job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Returns once the thread has run the owner's reset for this request. Never on the thread
    // itself, which would wait for itself.
    void reset()
    {
        if (!running() || onThread())
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t ticket = ++resetsAsked_;
        wake_.notify_one();
        resetDone_.wait(lock, [&] { return resetsDone_ >= ticket; });
    }

    // A last reset, then the thread ends and is joined. Nothing happens on the thread itself.
    void stop()
    {
        if (!running() || onThread())
            return;
        reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    // How long a job done in the thread's place may wait to be finished.
    static constexpr std::chrono::milliseconds FinishDelay{10};

    // Jobs done in the thread's place are older than any queued: they finish first.
    bool finishDue() const
    {
        return !finished_.empty() && (!jobs_.empty() || quit_ || resetsAsked_ != resetsDone_ ||
                                      std::chrono::steady_clock::now() >= finishBy_);
    }

    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const auto ready = [&] {
                return (!busy_ && (quit_ || resetsAsked_ != resetsDone_ || !jobs_.empty())) ||
                       finishDue();
            };
            // A first job to finish turns the wait into one with a deadline.
            if (finished_.empty())
                wake_.wait(lock, [&] { return ready() || !finished_.empty(); });
            else
                wake_.wait_until(lock, finishBy_, ready);
            if (finishDue()) {
                std::deque<Job> done;
                done.swap(finished_);
                lock.unlock();
                for (Job& job : done)
                    owner_.finish(job);
                lock.lock();
                continue;
            }
            if (busy_)
                continue;
            if (resetsAsked_ != resetsDone_) {
                const std::uint64_t asked = resetsAsked_;
                std::deque<Job> unrun;
                unrun.swap(jobs_);
                lock.unlock();
                owner_.reset(unrun);
                lock.lock();
                resetsDone_ = asked;
                resetDone_.notify_all();
                continue;
            }
            if (!jobs_.empty()) {
                Job job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
                lock.unlock();
                owner_.run(job);
                lock.lock();
                busy_ = false;
                continue;
            }
            if (quit_)
                return;
        }
    }

    Owner& owner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable resetDone_;
    winmm_core::HeaderBook headers_;
    std::deque<Job> jobs_;
    // Done in the thread's place, to be finished by the time finishBy_ says.
    std::deque<Job> finished_;
    std::chrono::steady_clock::time_point finishBy_;
    // A job's work is under way, on the thread or in its place.
    bool busy_ = false;
    std::uint64_t resetsAsked_ = 0;
    std::uint64_t resetsDone_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace winmm_rtmidi
