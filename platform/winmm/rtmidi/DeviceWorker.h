// The thread of one open device and what it shares with the callers of WinMM: the prepared
// headers, the jobs waiting for the thread, the numbered reset handshake, quit and join.
//
// Callers post jobs; the thread runs them one at a time, in order, without the lock, so the
// owner's callbacks never run under it. A reset is numbered so that a caller returns only once
// the thread has handed back everything queued when it asked, however many resets overlap.
#pragma once

#include "winmm/HeaderBook.h"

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
        // For a reset: the jobs that will now never run.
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

    // Queues the header in the book and posts the job for it under one lock, so that a reset
    // finds both or neither.
    MMRESULT queue(MIDIHDR* header, Job job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (const MMRESULT result = headers_.queue(header); result != MMSYSERR_NOERROR)
                return result;
            jobs_.push_back(std::move(job));
        }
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
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock,
                       [&] { return quit_ || resetsAsked_ != resetsDone_ || !jobs_.empty(); });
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
                lock.unlock();
                owner_.run(job);
                lock.lock();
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
    std::uint64_t resetsAsked_ = 0;
    std::uint64_t resetsDone_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace winmm_rtmidi
