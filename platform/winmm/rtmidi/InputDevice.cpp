#include "InputDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace winmm_rtmidi
{

namespace
{

constexpr std::uint8_t SysExStart = 0xF0;
// The longest message WinMM passes as MIM_DATA: status and two data bytes.
constexpr std::size_t ShortMessageMax = 3;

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
    const std::vector<std::uint8_t>& bytes = message.bytes;
    if (bytes.front() != SysExStart && bytes.size() <= ShortMessageMax) {
        DWORD packed = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            packed |= static_cast<DWORD>(bytes[i]) << (8 * i);
        notify(MIM_DATA, packed, message.time);
        return;
    }
    deliverLong(message);
}

// As WinMM does, a message longer than one buffer goes on in the next; without a buffer the
// rest of it is lost.
void InputDevice::deliverLong(const Received& message)
{
    const std::vector<std::uint8_t>& bytes = message.bytes;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        MIDIHDR* header = takeBuffer();
        if (header == nullptr) {
            ++dropped_;
            return;
        }
        const std::size_t count =
            std::min<std::size_t>(header->dwBufferLength, bytes.size() - offset);
        std::memcpy(header->lpData, bytes.data() + offset, count);
        offset += count;
        handBack(header, static_cast<DWORD>(count), message.time);
    }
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

void InputDevice::returnAll()
{
    while (MIDIHDR* header = takeBuffer())
        handBack(header, 0, 0);
}

void InputDevice::handBack(MIDIHDR* header, DWORD recorded, DWORD time)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        header->dwBytesRecorded = recorded;
        headers_.done(header);
    }
    notify(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), time);
}

void InputDevice::notify(UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    if (callback_ != nullptr)
        callback_(handle_, message, instance_, param1, param2);
}

} // namespace winmm_rtmidi
