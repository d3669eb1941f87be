#include "ByteStreamSplitter.h"

namespace winmm_rtmidi
{

namespace
{

constexpr std::uint8_t StatusBit = 0x80;
constexpr std::uint8_t SysExStart = 0xF0;
constexpr std::uint8_t SysExEnd = 0xF7;
constexpr std::uint8_t RealtimeFirst = 0xF8;
constexpr std::uint8_t SystemFirst = 0xF0;
constexpr std::uint8_t ChannelKindMask = 0xF0;
constexpr std::uint8_t ProgramChange = 0xC0;
constexpr std::uint8_t ChannelPressure = 0xD0;
constexpr std::uint8_t TimeCodeQuarter = 0xF1;
constexpr std::uint8_t SongPosition = 0xF2;
constexpr std::uint8_t SongSelect = 0xF3;

bool isData(std::uint8_t byte)
{
    return (byte & StatusBit) == 0;
}

// Data bytes that follow a status byte other than SysEx and realtime.
int dataBytesAfter(std::uint8_t status)
{
    if (status >= SystemFirst) {
        switch (status) {
        case TimeCodeQuarter:
        case SongSelect:
            return 1;
        case SongPosition:
            return 2;
        default:
            return 0; // tune request and the undefined F4, F5
        }
    }
    const std::uint8_t kind = status & ChannelKindMask;
    return kind == ProgramChange || kind == ChannelPressure ? 1 : 2;
}

} // namespace

void ByteStreamSplitter::feed(const std::uint8_t* bytes, std::size_t count, Sink& sink)
{
    std::size_t i = 0;
    while (i < count) {
        const std::uint8_t byte = bytes[i];
        if (byte >= RealtimeFirst) {
            sink.shortMessage(byte);
            ++i;
        } else if (inSysEx_ && (isData(byte) || byte == SysExEnd)) {
            i += takeSysExRun(bytes + i, count - i, sink);
        } else if (byte == SysExStart) {
            if (inSysEx_)
                sink.sysExEnd(false);
            inSysEx_ = true;
            status_ = 0;
            running_ = 0;
            i += takeSysExRun(bytes + i, count - i, sink);
        } else if (!isData(byte)) {
            takeStatus(byte, sink);
            ++i;
        } else {
            takeData(byte, sink);
            ++i;
        }
    }
}

void ByteStreamSplitter::reset()
{
    inSysEx_ = false;
    status_ = 0;
    running_ = 0;
    have_ = 0;
    need_ = 0;
}

// Passes on the SysEx bytes from here up to the next status byte (an F7 included); returns how
// many it took.
std::size_t ByteStreamSplitter::takeSysExRun(const std::uint8_t* bytes, std::size_t count,
                                             Sink& sink)
{
    std::size_t end = bytes[0] == SysExStart ? 1 : 0;
    while (end < count && isData(bytes[end]))
        ++end;
    const bool complete = end < count && bytes[end] == SysExEnd;
    if (complete)
        ++end;
    if (end > 0)
        sink.sysExBytes(bytes, end);
    if (complete) {
        inSysEx_ = false;
        sink.sysExEnd(true);
    }
    return end;
}

void ByteStreamSplitter::takeStatus(std::uint8_t status, Sink& sink)
{
    if (inSysEx_) {
        inSysEx_ = false;
        sink.sysExEnd(false);
    }
    have_ = 0;
    if (status == SysExEnd) {
        // An end with no SysEx open carries nothing, but like any system status it ends
        // running status.
        status_ = 0;
        running_ = 0;
        return;
    }
    status_ = status;
    // System common messages cancel running status; channel messages set it.
    running_ = status < SystemFirst ? status : 0;
    need_ = dataBytesAfter(status);
    if (need_ == 0)
        emit(sink);
}

void ByteStreamSplitter::takeData(std::uint8_t data, Sink& sink)
{
    if (status_ == 0) {
        if (running_ == 0)
            return; // a data byte with no status to belong to
        status_ = running_;
        need_ = dataBytesAfter(running_);
        have_ = 0;
    }
    data_[have_++] = data;
    if (have_ == need_)
        emit(sink);
}

void ByteStreamSplitter::emit(Sink& sink)
{
    std::uint32_t packed = status_;
    for (int i = 0; i < have_; ++i)
        packed |= static_cast<std::uint32_t>(data_[i]) << (8 * (i + 1));
    sink.shortMessage(packed);
    status_ = 0;
    have_ = 0;
}

} // namespace winmm_rtmidi
