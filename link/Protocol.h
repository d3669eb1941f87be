// Every byte value and size of the Kelvane+ SysEx protocol, defined once.
#pragma once

#include <cstdint>

// The command byte (byte 9) of a request. 0x03 and values above 0x09 are never sent.
enum class SysExCommand : std::uint8_t {
    Identify = 0x00,
    RequestPreset = 0x01,
    WritePreset = 0x02,
    FirmwareBlock512 = 0x04, // a whole 512-byte block, or the last part of a split one
    FirmwareBlock256 = 0x05, // a whole 256-byte block, or the last part of a split one
    FirmwarePart1 = 0x06,
    FirmwarePart2 = 0x07,
    FirmwarePart3 = 0x08,
    FirmwarePart4 = 0x09,
};

// What a received message decodes to; the window dispatches on it.
enum class ReplyResult : std::uint8_t {
    None = 0,
    DeviceInfo = 1,
    Reply23 = 2,
    Reply43Zero = 3,
    Reply43Other = 4,
    BlockAck24 = 5,
    BlockAck25 = 6,
    BlockNack512 = 7,
    BlockNack256 = 8,
    PresetData = 9,
    PresetAck = 10,
};

namespace Protocol
{

// The frame: F0, manufacturer 00 11 22, device byte 02, four data bytes, command, payload, F7.
constexpr std::uint8_t SysExStart = 0xF0;
constexpr std::uint8_t SysExEnd = 0xF7;
constexpr std::uint8_t DeviceByte = 0x02;
inline constexpr std::uint8_t DevicePrefix[] = {SysExStart, 0x00, 0x11, 0x22, DeviceByte};
constexpr int DevicePrefixBytes = sizeof(DevicePrefix);
constexpr int HeaderDataBytes = 4; // bytes 5 to 8, zero in every request
constexpr int CommandIndex = DevicePrefixBytes + HeaderDataBytes;
constexpr int PayloadIndex = CommandIndex + 1;
constexpr int HeaderBytes = PayloadIndex;
constexpr int FrameOverhead = HeaderBytes + 1; // header and the final F7

// SysEx data bytes carry seven bits.
constexpr int DataBits = 7;
constexpr std::uint8_t DataMask = 0x7F;
constexpr std::uint8_t TopBit = 0x80;

// Request fields are masked to their width, never rejected.
constexpr std::uint8_t ProgramMask = 0x7F;
constexpr std::uint8_t BankMask = 0x0F;

// Packed groups: four data bytes become four 7-bit bytes and a byte of their top bits.
constexpr int GroupDataBytes = 4;
constexpr int GroupPackedBytes = 5;
constexpr int GroupTopBitsIndex = 4;

// Presets.
constexpr int PresetBytes = 256;
constexpr int PresetGroups = PresetBytes / GroupDataBytes;
constexpr int PresetPackedBytes = PresetGroups * GroupPackedBytes;

// Request lengths and the buffers they are built in.
constexpr int IdentifyLength = FrameOverhead;
constexpr int RequestPresetLength = FrameOverhead + 2;
constexpr int WritePresetLength = FrameOverhead + 2 + PresetPackedBytes;
constexpr int SmallBufferBytes = 48;
constexpr int PresetBufferBytes = 768;

// Reply bytes (byte 9 of a message from the device).
namespace Reply
{
constexpr std::uint8_t DeviceInfo = 0x20;
constexpr std::uint8_t PresetData = 0x21;
constexpr std::uint8_t PresetAck = 0x22;
constexpr std::uint8_t Status23 = 0x23;
constexpr std::uint8_t BlockAck24 = 0x24;
constexpr std::uint8_t BlockAck25 = 0x25;
constexpr std::uint8_t BlockNack512 = 0x26;
constexpr std::uint8_t BlockNack256 = 0x27;
constexpr std::uint8_t Status43 = 0x43;
} // namespace Reply

// The identify reply: serial number in bytes 5 to 8, version word in bytes 10 and 11.
constexpr int SerialIndex = DevicePrefixBytes;
constexpr int SerialBytes = 4;
constexpr int SerialBits = SerialBytes * DataBits;
constexpr std::uint32_t SerialMask = (1u << SerialBits) - 1;
constexpr int VersionIndex = PayloadIndex;
constexpr int VersionBytes = 2;

// The version word: major in the low eight bits, minor above them. 2.10 and later take split
// mode.
constexpr std::int32_t VersionMajorMask = 0xFF;
constexpr std::int32_t VersionMinorMask = 0xFF;
constexpr int VersionMinorShift = 8;
constexpr std::int32_t VersionMajorScale = 100;
constexpr std::int32_t SplitModeVersion = 210;

// A well-formed preset reply: frame around 64 packed groups.
constexpr int PresetReplyLength = FrameOverhead + PresetPackedBytes;
// Every other reply is at most as long as the identify reply.
constexpr int ShortReplyLength = VersionIndex + VersionBytes + 1;

// The serial number's display form: nine digits in three groups of three, hyphens between.
constexpr int SerialDigits = 9;
constexpr int SerialTextLength = 11;
constexpr int SerialTextBufferBytes = SerialTextLength + 1;
constexpr char SerialSeparator = '-';

// The firmware image and its blocks.
constexpr std::uint32_t ImageBytes = 0x100000;
constexpr std::uint32_t LargeBlockStart = 0x80000; // 512-byte blocks from here on
constexpr int AddressLowShift = 8;                 // blocks are addressed in 256-byte units
constexpr int AddressHighShift = AddressLowShift + DataBits;
constexpr int BodyAddressLowIndex = 0;
constexpr int BodyAddressHighIndex = 1;
constexpr int BodyChecksumIndex = 2;
constexpr int BodyGroupsIndex = 3;
constexpr std::uint8_t ChecksumMask = 0x7F;
constexpr int SliceBytes = 132; // a split block travels in slices of this many body bytes
constexpr int MaxSlices = 5;

// The commands of split parts 1 to 4; part 0 carries the block's own command.
inline constexpr SysExCommand PartCommands[MaxSlices - 1] = {
    SysExCommand::FirmwarePart1, SysExCommand::FirmwarePart2, SysExCommand::FirmwarePart3,
    SysExCommand::FirmwarePart4};

// Everything that differs between the two block sizes.
struct BlockGeometry {
    std::uint32_t blockBytes;
    int groups;
    int bodyBytes;
    int slices;
    SysExCommand command;
    int bufferBytes;
};

constexpr BlockGeometry makeBlock(std::uint32_t blockBytes, SysExCommand command, int bufferBytes)
{
    const int groups = static_cast<int>(blockBytes) / GroupDataBytes;
    const int bodyBytes = BodyGroupsIndex + groups * GroupPackedBytes;
    return {blockBytes, groups,     bodyBytes, (bodyBytes + SliceBytes - 1) / SliceBytes,
            command,    bufferBytes};
}

inline constexpr BlockGeometry Block256 = makeBlock(256, SysExCommand::FirmwareBlock256, 768);
inline constexpr BlockGeometry Block512 = makeBlock(512, SysExCommand::FirmwareBlock512, 1344);

static_assert(Block256.groups == 64 && Block256.bodyBytes == 323 && Block256.slices == 3);
static_assert(Block512.groups == 128 && Block512.bodyBytes == 643 && Block512.slices == 5);
static_assert(Block512.slices <= MaxSlices);
static_assert(HeaderBytes + Block512.bodyBytes + 1 <= Block512.bufferBytes);
static_assert(HeaderBytes + Block256.bodyBytes + 1 <= Block256.bufferBytes);
static_assert(WritePresetLength <= PresetBufferBytes && RequestPresetLength <= SmallBufferBytes);
static_assert(LargeBlockStart % Block512.blockBytes == 0 && ImageBytes % Block512.blockBytes == 0);

} // namespace Protocol
