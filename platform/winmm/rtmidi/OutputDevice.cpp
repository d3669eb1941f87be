#include "OutputDevice.h"

#include "DeviceName.h"

#include <unistd.h>

#include <string>

namespace winmm_rtmidi
{

namespace
{

// Each output port of ours has a name no other port has, so that among the writers to the
// instrument's input ours is told apart from another updater's.
std::string ownPortName()
{
    static std::atomic<unsigned> opened{0};
    return "out-" + std::to_string(getpid()) + '-' + std::to_string(++opened);
}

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
    ownPort_ = ownPortName();
    rt_->openPort(static_cast<unsigned>(index), ownPort_);
    if (errors_.failed || !rt_->isPortOpen())
        return false;
    // The server takes a new connection into its cycles only from a later one: a message sent
    // at once could go out on a port still connected to nothing.
    watch_->settle();
    lastListCheck_ = std::chrono::steady_clock::now();
    worker_.start();
    return true;
}

MMRESULT OutputDevice::prepare(MIDIHDR* header)
{
    return worker_.locked([&](winmm_core::HeaderBook& book) { return book.prepare(header); });
}

MMRESULT OutputDevice::unprepare(MIDIHDR* header)
{
    return worker_.locked([&](winmm_core::HeaderBook& book) { return book.unprepare(header); });
}

MMRESULT OutputDevice::longMsg(MIDIHDR* header)
{
    // A port known to be gone takes nothing: the caller releases the message at once.
    if (gone_ || !watch_->alive())
        return MMSYSERR_NODRIVER;
    return worker_.queueOrDo(header, header,
                             [this](MIDIHDR* queued) { return sendAtOnce(queued); });
}

MMRESULT OutputDevice::otherWriters(OtherWriters& record)
{
    std::vector<std::string> writers;
    if (!watch_ || !watch_->writersTo(port_.name, ownPort_, writers))
        return MMSYSERR_NOTSUPPORTED;
    std::vector<std::basic_string<WCHAR>> names;
    for (const std::string& writer : writers)
        names.push_back(toUtf16(writer));
    winmm_core::fillOtherWriters(names, record);
    return MMSYSERR_NOERROR;
}

MMRESULT OutputDevice::reset()
{
    // From inside our own MOM_DONE callback a reset would wait for itself.
    if (!worker_.running() || worker_.onThread())
        return MIDIERR_NOTREADY;
    cancel_ = true;
    worker_.reset();
    return MMSYSERR_NOERROR;
}

MMRESULT OutputDevice::closeIfIdle()
{
    return worker_.closeIfIdle([this] { close(); });
}

void OutputDevice::close()
{
    // A send waiting for room gives up, so the last reset does not wait for it.
    if (!worker_.onThread())
        cancel_ = true;
    worker_.stop();
    // RtMidi 5.0's JACK output frees its ring before it closes its client, so a process cycle
    // still under way would read freed memory: the port closes first and that cycle ends. Of a
    // server that has gone nothing is closed (endRtMidi says why).
    const bool gone = watch_ && !watch_->alive();
    if (rt_ && watch_ && !gone) {
        rt_->closePort();
        watch_->settle();
    }
    endRtMidi(std::move(rt_), gone);
    watch_.reset();
}

void OutputDevice::run(MIDIHDR*& header)
{
    send(header);
    complete(header);
}

void OutputDevice::finish(MIDIHDR*& header)
{
    complete(header);
}

// Messages not yet sent come back without going out.
void OutputDevice::reset(std::deque<MIDIHDR*>& unrun)
{
    for (MIDIHDR* header : unrun)
        complete(header);
    cancel_ = false;
}

void OutputDevice::send(MIDIHDR* header)
{
    const std::size_t length = header->dwBufferLength;
    if (cancel_)
        return;
    if (portGone() || !watch_->waitToSend(length, cancel_))
        return;
    handOver(header);
}

void OutputDevice::handOver(MIDIHDR* header)
{
    rt_->sendMessage(reinterpret_cast<const unsigned char*>(header->lpData),
                     header->dwBufferLength);
}

// On the caller's thread: false leaves the message to the sending thread, which may wait.
bool OutputDevice::sendAtOnce(MIDIHDR* header)
{
    if (cancel_ || portGone())
        return true;
    switch (watch_->admitNow(header->dwBufferLength)) {
    case SystemWatch::Admission::Now:
        handOver(header);
        return true;
    case SystemWatch::Admission::Never:
        return true;
    case SystemWatch::Admission::Later:
        break;
    }
    return false;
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
    worker_.locked([&](winmm_core::HeaderBook& book) { book.done(header); });
    if (callback_ != nullptr)
        callback_(handle_, MOM_DONE, instance_, reinterpret_cast<DWORD_PTR>(header), 0);
}

} // namespace winmm_rtmidi
