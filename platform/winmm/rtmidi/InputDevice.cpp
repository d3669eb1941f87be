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
    const int index = findPort(*rt_, port.name);
    watch_ = port.system->watch();
    if (index < 0 || !watch_->alive())
        return false;
    // RtMidi drops SysEx, timing and active sensing unless told otherwise; WinMM passes all.
    rt_->ignoreTypes(false, false, false);
    rt_->setCallback(&InputDevice::onMessage, this);
    rt_->openPort(static_cast<unsigned>(index), "in");
    if (errors_.failed || !rt_->isPortOpen())
        return false;
    worker_.start();
    return true;
}

void InputDevice::onMessage(double, std::vector<unsigned char>* message, void* self)
{
    auto* device = static_cast<InputDevice*>(self);
    if (!device->started_ || message == nullptr || message->empty())
        return;
    const std::int64_t elapsed = nowMicros() - device->startMicros_;
    device->worker_.post({std::vector<std::uint8_t>(message->begin(), message->end()),
                          static_cast<DWORD>(elapsed / 1000)});
}

MMRESULT InputDevice::prepare(MIDIHDR* header)
{
    return worker_.locked([&](winmm_core::HeaderBook& book) { return book.prepare(header); });
}

MMRESULT InputDevice::unprepare(MIDIHDR* header)
{
    return worker_.locked([&](winmm_core::HeaderBook& book) { return book.unprepare(header); });
}

// The delivery thread takes a buffer only when a message comes, so it need not be woken unless
// it holds input for want of one.
MMRESULT InputDevice::addBuffer(MIDIHDR* header)
{
    bool wake = false;
    const MMRESULT result = worker_.locked([&](winmm_core::HeaderBook& book) {
        const MMRESULT queued = book.queue(header);
        if (queued == MMSYSERR_NOERROR) {
            header->dwBytesRecorded = 0;
            buffers_.push_back(header);
            wake = wanting_;
            wanting_ = false;
        }
        return queued;
    });
    if (wake)
        worker_.post({{}, 0});
    return result;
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
    if (worker_.onThread())
        returnAll();
    else
        worker_.reset();
    return MMSYSERR_NOERROR;
}

MMRESULT InputDevice::closeIfIdle()
{
    return worker_.closeIfIdle([this] { close(); });
}

void InputDevice::close()
{
    started_ = false;
    // On JACK, RtMidi's closePort can return while its process callback still runs; only the
    // object's destruction (which closes its client) guarantees no callback is left. Of a server
    // that has gone no callback comes, and the object is kept: it must not call this device.
    const bool gone = watch_ && !watch_->alive();
    if (rt_ && gone)
        rt_->cancelCallback();
    endRtMidi(std::move(rt_), gone);
    watch_.reset();
    if (worker_.onThread())
        returnAll();
    worker_.stop();
}

// Messages not yet delivered, and those held, are dropped with the buffers.
void InputDevice::reset(std::deque<ReceivedMessage>&)
{
    returnAll();
}

// An empty message only asks for held input to go into a buffer queued since.
void InputDevice::run(ReceivedMessage& message)
{
    deliveryTime_ = message.time;
    splitter_.feed(message.bytes.data(), message.bytes.size(), *this);
    deliverHeld();
}

// Once anything is held, everything after it is held too, so the application sees it in order.
void InputDevice::shortMessage(std::uint32_t packed)
{
    if (held_.empty())
        notify(MIM_DATA, packed, deliveryTime_);
    else
        held_.holdShort(packed, deliveryTime_);
}

void InputDevice::sysExBytes(const std::uint8_t* bytes, std::size_t count)
{
    const std::uint64_t resets = resets_;
    const std::size_t written = held_.empty() ? writeSysEx(bytes, count, deliveryTime_) : 0;
    if (written < count && resets == resets_)
        held_.holdSysExBytes(bytes + written, count - written, deliveryTime_);
}

void InputDevice::sysExEnd(bool complete)
{
    if (held_.empty())
        endSysEx(complete, deliveryTime_);
    else
        held_.holdSysExEnd(complete, deliveryTime_);
}

// As WinMM does, a SysEx longer than one buffer goes on in the next. Returns how many bytes went
// into buffers before they ran out.
std::size_t InputDevice::writeSysEx(const std::uint8_t* bytes, std::size_t count, DWORD time)
{
    std::size_t written = 0;
    while (written < count) {
        if (filling_ == nullptr) {
            filling_ = takeBuffer();
            filled_ = 0;
            if (filling_ == nullptr)
                break;
        }
        const std::size_t room = filling_->dwBufferLength - filled_;
        const std::size_t taken = std::min(room, count - written);
        std::memcpy(filling_->lpData + filled_, bytes + written, taken);
        filled_ += static_cast<DWORD>(taken);
        written += taken;
        if (filled_ == filling_->dwBufferLength)
            handBackFilling(MIM_LONGDATA, time);
    }
    return written;
}

// A SysEx cut off by another status byte, or one that lost bytes, comes back as an error, never
// as data to act on.
void InputDevice::endSysEx(bool complete, DWORD time)
{
    if (filling_ != nullptr)
        handBackFilling(complete ? MIM_LONGDATA : MIM_LONGERROR, time);
}

// No longer ours before the callback runs: a reset from inside it must not hand it back again.
void InputDevice::handBackFilling(UINT message, DWORD time)
{
    MIDIHDR* header = filling_;
    filling_ = nullptr;
    handBack(header, filled_, time, message);
}

// Until the buffers run out again, or the application's callback resets the port, which empties
// the store under our feet.
void InputDevice::deliverHeld()
{
    const std::uint64_t resets = resets_;
    while (const HeldInput::Item* item = held_.front()) {
        switch (item->kind) {
        case HeldInput::Kind::SysExBytes: {
            const std::size_t rest = item->bytes.size() - item->taken;
            const std::size_t written =
                writeSysEx(item->bytes.data() + item->taken, rest, item->time);
            if (resets != resets_)
                return;
            held_.take(written);
            if (written < rest)
                return;
            continue;
        }
        case HeldInput::Kind::Short:
            notify(MIM_DATA, item->packed, item->time);
            break;
        case HeldInput::Kind::SysExEnd:
            endSysEx(item->complete, item->time);
            break;
        }
        if (resets != resets_)
            return;
        held_.pop();
    }
}

MIDIHDR* InputDevice::takeBuffer()
{
    return worker_.locked([&](winmm_core::HeaderBook&) -> MIDIHDR* {
        if (buffers_.empty()) {
            wanting_ = true;
            return nullptr;
        }
        MIDIHDR* header = buffers_.front();
        buffers_.pop_front();
        return header;
    });
}

// A buffer a SysEx was being written into comes back first and empty: what it holds is no
// whole message. What is held goes, as a reset drops everything not yet in a buffer.
void InputDevice::returnAll()
{
    ++resets_;
    splitter_.reset();
    held_.clear();
    if (filling_ != nullptr)
        handBack(filling_, 0, 0);
    filling_ = nullptr;
    while (MIDIHDR* header = takeBuffer())
        handBack(header, 0, 0);
}

void InputDevice::handBack(MIDIHDR* header, DWORD recorded, DWORD time, UINT message)
{
    worker_.locked([&](winmm_core::HeaderBook& book) {
        header->dwBytesRecorded = recorded;
        book.done(header);
    });
    notify(message, reinterpret_cast<DWORD_PTR>(header), time);
}

void InputDevice::notify(UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    if (callback_ != nullptr)
        callback_(handle_, message, instance_, param1, param2);
}

} // namespace winmm_rtmidi
