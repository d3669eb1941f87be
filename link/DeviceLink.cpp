// The link's data, the message frame and the three simple requests.
#include "DeviceLink.h"

#include "Packing.h"

#include <algorithm>

using namespace Protocol;

DeviceLink::DeviceLink() : image(new std::uint8_t[ImageBytes]()) {}

DeviceLink::~DeviceLink() = default;

bool DeviceLink::openPorts(int inputIndex, int outputIndex)
{
    return port.open(inputIndex, outputIndex);
}

std::uint8_t* DeviceLink::imageBuffer()
{
    return image.get();
}

int DeviceLink::writeHeader(std::uint8_t* buffer, std::uint8_t command)
{
    std::copy(std::begin(DevicePrefix), std::end(DevicePrefix), buffer);
    std::fill(buffer + DevicePrefixBytes, buffer + CommandIndex, 0);
    buffer[CommandIndex] = command;
    return PayloadIndex;
}

// From here on the buffer belongs to the port, which frees it with delete[] once sent or
// refused; a message that does not go out gets no reply, so the result is not acted on.
void DeviceLink::send(std::uint8_t* buffer, int length)
{
    lastSentLength = length;
    ++messagesSent;
    if (!port.send(buffer, length))
        ++sendsFailed;
}

void DeviceLink::sendIdentify()
{
    auto* buffer = new std::uint8_t[SmallBufferBytes];
    int n = writeHeader(buffer, static_cast<std::uint8_t>(SysExCommand::Identify));
    buffer[n++] = SysExEnd;
    send(buffer, n);
}

void DeviceLink::requestPreset(std::uint8_t program, std::uint8_t bank)
{
    auto* buffer = new std::uint8_t[SmallBufferBytes];
    int n = writeHeader(buffer, static_cast<std::uint8_t>(SysExCommand::RequestPreset));
    buffer[n++] = program & ProgramMask;
    buffer[n++] = bank & BankMask;
    buffer[n++] = SysExEnd;
    send(buffer, n);
}

int DeviceLink::writePresetMessage(std::uint8_t* buffer, std::uint8_t program, std::uint8_t bank,
                                   const std::uint8_t* data)
{
    int n = writeHeader(buffer, static_cast<std::uint8_t>(SysExCommand::WritePreset));
    buffer[n++] = program & ProgramMask;
    buffer[n++] = bank & BankMask;
    Packing::packGroups(data, PresetGroups, buffer + n);
    n += PresetPackedBytes;
    buffer[n++] = SysExEnd;
    return n;
}

void DeviceLink::sendPreset(std::uint8_t program, std::uint8_t bank)
{
    auto* buffer = new std::uint8_t[PresetBufferBytes];
    send(buffer, writePresetMessage(buffer, program, bank, preset));
}
