// The instrument's side of the SysEx protocol: every byte and size it listens for or answers
// with, defined once. Written from the protocol description, independent of the updater's code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::wire
{

constexpr std::uint8_t SysExStart = 0xF0;
constexpr std::uint8_t SysExEnd = 0xF7;
constexpr std::uint8_t DataMask = 0x7F;

// What a MIDI input carries besides SysEx: channel voice and mode messages (status 80 to EF, two
// data bytes, one for program change and channel pressure) and single real-time bytes (F8 to FF).
constexpr std::uint8_t StatusKindMask = 0xF0;
constexpr std::uint8_t SystemStatus = 0xF0;
constexpr std::uint8_t FirstRealTime = 0xF8;
constexpr std::uint8_t ProgramChange = 0xC0;
constexpr std::uint8_t ChannelPressure = 0xD0;
constexpr std::size_t ChannelMessageBytes = 3;
constexpr std::size_t ShortChannelMessageBytes = 2;

// F0, the three-byte maker identifier, the device byte and four data bytes (zero in requests).
constexpr std::size_t HeaderBytes = 10;
constexpr std::uint8_t Header[HeaderBytes - 1] = {0xF0, 0x00, 0x11, 0x22, 0x02,
                                                  0x00, 0x00, 0x00, 0x00};
constexpr std::size_t DeviceByteOffset = 4;
constexpr std::size_t CommandOffset = 9;
constexpr std::size_t PayloadOffset = HeaderBytes;
// Header plus F7: what a message carries besides its payload.
constexpr std::size_t FrameOverhead = HeaderBytes + 1;

// Request commands.
constexpr std::uint8_t Identify = 0x00;
constexpr std::uint8_t RequestPreset = 0x01;
constexpr std::uint8_t WritePreset = 0x02;
constexpr std::uint8_t Block512 = 0x04;
constexpr std::uint8_t Block256 = 0x05;
constexpr std::uint8_t Part1 = 0x06;
constexpr std::uint8_t Part2 = 0x07;
constexpr std::uint8_t Part3 = 0x08;
constexpr std::uint8_t Part4 = 0x09;

// Reply bytes.
constexpr std::uint8_t IdentifyReply = 0x20;
constexpr std::uint8_t PresetReply = 0x21;
constexpr std::uint8_t PresetAck = 0x22;
constexpr std::uint8_t BlockDone = 0x24; // a message that completed a block was accepted
constexpr std::uint8_t PartTaken = 0x25; // a part of a block still in progress was accepted
constexpr std::uint8_t Reject512 = 0x26;
constexpr std::uint8_t Reject256 = 0x27;

// Request lengths, F0 to F7.
constexpr std::size_t IdentifyLength = 11;
constexpr std::size_t RequestPresetLength = 13;
constexpr std::size_t WritePresetLength = 333;
constexpr std::size_t Whole256Length = 334;
constexpr std::size_t Whole512Length = 654;
constexpr std::size_t LongPartLength = 143;
constexpr std::size_t Short256Part2Length = 70;
constexpr std::size_t Part4Length = 126;

// Identify reply: serial in bytes 5 to 8, version in 10 and 11, the name in 12 to 27.
constexpr std::size_t SerialOffset = 5;
constexpr std::size_t SerialBytes = 4;
constexpr unsigned DataBits = 7;
constexpr std::size_t VersionOffset = 10;
constexpr std::size_t NameOffset = 12;
constexpr std::size_t NameBytes = 16;
constexpr std::size_t IdentifyReplyLength = NameOffset + NameBytes + 1;
constexpr std::uint32_t SerialMask = 0x0FFFFFFF;
constexpr std::uint16_t VersionMask = 0x3FFF;
// From this version number (major * 100 + minor) on, firmware blocks arrive as parts.
constexpr int FirstSplitVersion = 210;

// Packed groups: four data bytes as five message bytes, the fifth holding the four top bits.
constexpr std::size_t GroupDataBytes = 4;
constexpr std::size_t GroupBytes = 5;
constexpr std::uint8_t TopBitsMask = 0x0F;

// Presets.
constexpr std::size_t PresetBytes = 256;
constexpr std::size_t PresetPackedBytes = PresetBytes / GroupDataBytes * GroupBytes;
constexpr std::uint8_t ProgramMask = 0x7F;
constexpr std::uint8_t BankMask = 0x0F;
constexpr std::size_t PresetReplyLength = FrameOverhead + PresetPackedBytes;

// Firmware blocks. Addresses count 256-byte units, sent low 7 bits first.
constexpr std::size_t FlashBytes = 0x100000;
constexpr std::size_t AddressUnit = 0x100;
constexpr std::size_t LargeBlockStart = 0x80000; // 256-byte blocks below, 512-byte blocks above
constexpr std::size_t BlockPrefixBytes = 3;      // address low, address high, checksum
constexpr std::size_t ChecksumOffset = 2;
constexpr std::size_t SliceBytes = 132;
constexpr std::size_t MaxBodyBytes = BlockPrefixBytes + 512 / GroupDataBytes * GroupBytes;

constexpr std::size_t bodyBytes(std::size_t blockBytes)
{
    return BlockPrefixBytes + blockBytes / GroupDataBytes * GroupBytes;
}

} // namespace sim::wire
