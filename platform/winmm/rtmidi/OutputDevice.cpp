#include "OutputDevice.h"

namespace winmm_rtmidi
{

namespace
{

// How often the sending thread asks RtMidi whether the port is still listed (an unplugged
// instrument): a port list costs more than a message.
constexpr std::chrono::milliseconds ListCheckInterval{250};

} // namespace

OutputDevice::OutputDevice(Callback callback, DWORD_PTR instance)
    : callback_(callback), instance_(instance)
{
}

OutputDevice::~OutputDevice()
{
    close();
}

bool OutputDevice::open(const PortRef& port, HMIDIOUT handle)
{
    handle_ = handle;
    port_ = port;
    rt_ = makeOutput(*port.system, errors_);
    if (rt_ == nullptr)
        return false;
    watch_ = port.system->watch();
    const int index = findPort(*rt_, port.name);
    if (index < 0 || !watch_->alive())
        return false;
    rt_->openPort(static_cast<unsigned>(index), "out");
    if (errors_.failed || !rt_->isPortOpen())
        return false;
    lastListCheck_ = std::chrono::steady_clock::now();
    thread_ = std::thread(&OutputDevice::run, this);
    return true;
}

MMRESULT OutputDevice::prepare(MIDIHDR* header)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_.prepare(header);
}

MMRESULT OutputDevice::unprepare(MIDIHDR* header)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_.unprepare(header);
}

MMRESULT OutputDevice::longMsg(MIDIHDR* header)
{
    // A port known to be gone takes nothing: the caller releases the message at once.
    if (gone_ || !watch_->alive())
        return MMSYSERR_NODRIVER;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const MMRESULT result = headers_.queue(header); result != MMSYSERR_NOERROR)
            return result;
        queue_.push_back(header);
    }
    wake_.notify_one();
    return MMSYSERR_NOERROR;
}

MMRESULT OutputDevice::reset()
{
    // From inside our own MOM_DONE callback a reset would wait for itself.
    if (!thread_.joinable() || onSendingThread())
        return MIDIERR_NOTREADY;
    std::unique_lock<std::mutex> lock(mutex_);
    cancel_ = true;
    const std::uint64_t ticket = ++resetsAsked_;
    wake_.notify_one();
    resetDone_.wait(lock, [&] { return resetsDone_ >= ticket; });
    return MMSYSERR_NOERROR;
}

void OutputDevice::close()
{
    if (thread_.joinable() && !onSendingThread()) {
        reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // With the JACK server gone, RtMidi 5.0's closePort waits a second for a process cycle that
    // never comes; it then finishes cleanly. Its JACK output frees its ring before it closes its
    // client, so a process cycle still under way would read freed memory: let it end first.
    if (rt_ && watch_) {
        rt_->closePort();
        watch_->settle();
    }
    rt_.reset();
    watch_.reset();
}

void OutputDevice::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || resetsAsked_ != resetsDone_ || !queue_.empty(); });
        if (resetsAsked_ != resetsDone_) {
            const std::uint64_t asked = resetsAsked_;
            std::deque<MIDIHDR*> pending;
            pending.swap(queue_);
            lock.unlock();
            for (MIDIHDR* header : pending)
                complete(header);
            lock.lock();
            cancel_ = false;
            resetsDone_ = asked;
            resetDone_.notify_all();
            continue;
        }
        if (!queue_.empty()) {
            MIDIHDR* header = queue_.front();
            queue_.pop_front();
            lock.unlock();
            send(header);
            complete(header);
            lock.lock();
            continue;
        }
        if (quit_)
            return;
    }
}

void OutputDevice::send(MIDIHDR* header)
{
    const std::size_t length = header->dwBufferLength;
    if (cancel_)
        return;
    if (portGone() || !watch_->waitToSend(length, cancel_)) {
        if (!cancel_)
            ++failedSends_;
        return;
    }
    errors_.failed = false;
    rt_->sendMessage(reinterpret_cast<const unsigned char*>(header->lpData), length);
    // RtMidi reports a refused message (JACK ring full, ALSA error) only through its callback.
    if (errors_.failed)
        ++failedSends_;
}

bool OutputDevice::portGone()
{
    if (gone_)
        return true;
    if (!watch_->alive()) {
        gone_ = true;
        return true;
    }
    if (!watch_->portExists(port_.name)) {
        gone_ = true;
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastListCheck_ >= ListCheckInterval) {
        lastListCheck_ = now;
        gone_ = findPort(*rt_, port_.name) < 0;
    }
    return gone_;
}

void OutputDevice::complete(MIDIHDR* header)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        headers_.done(header);
    }
    if (callback_ != nullptr)
        callback_(handle_, MOM_DONE, instance_, reinterpret_cast<DWORD_PTR>(header), 0);
}

} // namespace winmm_rtmidi
