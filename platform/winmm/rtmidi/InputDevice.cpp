#include "InputDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace winmm_rtmidi
{

namespace
{

std::int64_t nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

InputDevice::InputDevice(Callback callback, DWORD_PTR instance)
    : callback_(callback), instance_(instance)
{
}

InputDevice::~InputDevice()
{
    close();
}

bool InputDevice::open(const PortRef& port, HMIDIIN handle)
{
    handle_ = handle;
    rt_ = makeInput(*port.system, errors_);
    if (rt_ == nullptr)
        return false;
    watch_ = port.system->watch();
    const int index = findPort(*rt_, port.name);
    if (index < 0 || !watch_->alive())
        return false;
    // RtMidi drops SysEx, timing and active sensing unless told otherwise; WinMM passes all.
    rt_->ignoreTypes(false, false, false);
    rt_->setCallback(&InputDevice::onMessage, this);
    rt_->openPort(static_cast<unsigned>(index), "in");
    if (errors_.failed || !rt_->isPortOpen())
        return false;
    thread_ = std::thread(&InputDevice::run, this);
    return true;
}

void InputDevice::onMessage(double, std::vector<unsigned char>* message, void* self)
{
    auto* device = static_cast<InputDevice*>(self);
    if (!device->started_ || message == nullptr || message->empty())
        return;
    const std::int64_t elapsed = nowMicros() - device->startMicros_;
    Received received{std::vector<std::uint8_t>(message->begin(), message->end()),
                      static_cast<DWORD>(elapsed / 1000)};
    {
        std::lock_guard<std::mutex> lock(device->mutex_);
        device->received_.push_back(std::move(received));
    }
    device->wake_.notify_one();
}

MMRESULT InputDevice::prepare(MIDIHDR* header)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_.prepare(header);
}

MMRESULT InputDevice::unprepare(MIDIHDR* header)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_.unprepare(header);
}

MMRESULT InputDevice::addBuffer(MIDIHDR* header)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const MMRESULT result = headers_.queue(header); result != MMSYSERR_NOERROR)
            return result;
        header->dwBytesRecorded = 0;
        queue_.push_back(header);
    }
    wake_.notify_one();
    return MMSYSERR_NOERROR;
}

MMRESULT InputDevice::start()
{
    startMicros_ = nowMicros();
    started_ = true;
    return MMSYSERR_NOERROR;
}

MMRESULT InputDevice::stop()
{
    started_ = false;
    return MMSYSERR_NOERROR;
}

MMRESULT InputDevice::reset()
{
    started_ = false;
    if (!thread_.joinable())
        return MMSYSERR_NOERROR;
    if (onDeliveryThread()) {
        returnAll();
        return MMSYSERR_NOERROR;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = ++resetsAsked_;
    wake_.notify_one();
    resetDone_.wait(lock, [&] { return resetsDone_ >= ticket; });
    return MMSYSERR_NOERROR;
}

void InputDevice::close()
{
    started_ = false;
    // On JACK, RtMidi's closePort can return while its process callback still runs; only the
    // object's destruction (which closes its client) guarantees no callback is left.
    rt_.reset();
    if (thread_.joinable()) {
        reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    watch_.reset();
}

void InputDevice::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock,
                   [&] { return quit_ || resetsAsked_ != resetsDone_ || !received_.empty(); });
        if (resetsAsked_ != resetsDone_) {
            const std::uint64_t asked = resetsAsked_;
            received_.clear();
            lock.unlock();
            returnAll();
            lock.lock();
            resetsDone_ = asked;
            resetDone_.notify_all();
            continue;
        }
        if (!received_.empty()) {
            Received message = std::move(received_.front());
            received_.pop_front();
            lock.unlock();
            deliver(message);
            lock.lock();
            continue;
        }
        if (quit_)
            return;
    }
}

void InputDevice::deliver(const Received& message)
{
    deliveryTime_ = message.time;
    splitter_.feed(message.bytes.data(), message.bytes.size(), *this);
}

void InputDevice::shortMessage(std::uint32_t packed)
{
    notify(MIM_DATA, packed, deliveryTime_);
}

// As WinMM does, a SysEx longer than one buffer goes on in the next; without a buffer the rest
// of it is lost.
void InputDevice::sysExBytes(const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0 && !losingSysEx_) {
        if (filling_ == nullptr) {
            filling_ = takeBuffer();
            filled_ = 0;
            if (filling_ == nullptr) {
                losingSysEx_ = true;
                ++dropped_;
                return;
            }
        }
        const std::size_t room = filling_->dwBufferLength - filled_;
        const std::size_t taken = std::min(room, count);
        std::memcpy(filling_->lpData + filled_, bytes, taken);
        filled_ += static_cast<DWORD>(taken);
        bytes += taken;
        count -= taken;
        if (filled_ == filling_->dwBufferLength) {
            handBack(filling_, filled_, deliveryTime_);
            filling_ = nullptr;
        }
    }
}

// A SysEx cut off by another status byte comes back as an error, never as data to act on.
void InputDevice::sysExEnd(bool complete)
{
    if (filling_ != nullptr)
        handBack(filling_, filled_, deliveryTime_, complete ? MIM_LONGDATA : MIM_LONGERROR);
    filling_ = nullptr;
    losingSysEx_ = false;
}

MIDIHDR* InputDevice::takeBuffer()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty())
        return nullptr;
    MIDIHDR* header = queue_.front();
    queue_.pop_front();
    return header;
}

// A buffer a SysEx was being written into comes back first and empty: what it holds is no
// whole message.
void InputDevice::returnAll()
{
    splitter_.reset();
    losingSysEx_ = false;
    if (filling_ != nullptr)
        handBack(filling_, 0, 0);
    filling_ = nullptr;
    while (MIDIHDR* header = takeBuffer())
        handBack(header, 0, 0);
}

void InputDevice::handBack(MIDIHDR* header, DWORD recorded, DWORD time, UINT message)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        header->dwBytesRecorded = recorded;
        headers_.done(header);
    }
    notify(message, reinterpret_cast<DWORD_PTR>(header), time);
}

void InputDevice::notify(UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    if (callback_ != nullptr)
        callback_(handle_, message, instance_, param1, param2);
}

} // namespace winmm_rtmidi
