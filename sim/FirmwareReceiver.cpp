/*
 * Plays the receiving end of a firmware update, message by message. take compares a message with
 * the table of shapes and passes it to takeWhole or to takePart, which gathers a split block in
 * body_. Both paths end in completeBlock, which judges address, order and data before it writes to
 * flash. Violations are texts added to the caller's list, separate from the reply byte: some are
 * reported while the message is still processed. The address fields carry the expected order from
 * block to block, while parts_, splitBlockBytes_ and spoiled_ describe one split block.
 */
#include "FirmwareReceiver.h"

#include "Describe.h"
#include "PackedGroups.h"
#include "Wire.h"

#include <algorithm>

namespace sim
{

using namespace wire;

namespace
{

constexpr std::size_t SmallBlock = 256;
constexpr std::size_t LargeBlock = 512;

struct MessageShape {
    std::uint8_t command;
    std::size_t payloadLengths[2]; // 0 where a command has only one
    std::size_t slice;             // the slice of the body a part carries (0 for the last part)
};

// The payload lengths the instrument accepts for each firmware command.
constexpr MessageShape Shapes[] = {
    {Block512, {bodyBytes(LargeBlock), SliceBytes}, 0},
    {Block256, {bodyBytes(SmallBlock), SliceBytes}, 0},
    {Part1, {SliceBytes, 0}, 1},
    {Part2, {SliceBytes, bodyBytes(SmallBlock) - 2 * SliceBytes}, 2},
    {Part3, {SliceBytes, 0}, 3},
    {Part4, {bodyBytes(LargeBlock) - 4 * SliceBytes, 0}, 4},
};

const MessageShape* shapeOf(std::uint8_t command)
{
    for (const MessageShape& shape : Shapes)
        if (shape.command == command)
            return &shape;
    return nullptr;
}

bool isLastPartCommand(std::uint8_t command)
{
    return command == Block512 || command == Block256;
}

// Turns a block address into a byte offset: 0x800 becomes 0x80000.
unsigned byteAddress(std::uint32_t address)
{
    return address * static_cast<unsigned>(AddressUnit);
}

} // namespace

// Holds a reference to the caller's flash vector, which must outlive the receiver and already span
// the whole flash, since blocks are written in place without resizing it.
FirmwareReceiver::FirmwareReceiver(std::vector<std::uint8_t>& flash)
    : flash_(flash), body_(MaxBodyBytes, 0)
{
}

std::uint8_t FirmwareReceiver::take(std::uint8_t command, const std::uint8_t* payload,
                                    std::size_t length, Injection injection,
                                    std::vector<std::string>& violations)
{
    // The permission to restart lasts for one message only, so it is read and cleared before any
    // return.
    const bool restartAllowed = replyLost_;
    replyLost_ = false;
    const MessageShape* shape = shapeOf(command);
    if (!shape)
        return takeUnreadable(command);
    if (length != shape->payloadLengths[0] && length != shape->payloadLengths[1]) {
        std::string expected = std::to_string(shape->payloadLengths[0] + FrameOverhead);
        if (shape->payloadLengths[1])
            expected += " or " + std::to_string(shape->payloadLengths[1] + FrameOverhead);
        // Lengths are reported with the frame bytes added, as sizes of the complete message.
        violations.push_back(describe("firmware message 0x%02X of %zu bytes: expected %s bytes",
                                      command, length + FrameOverhead, expected.c_str()));
        return takeUnreadable(command);
    }

    // The same two commands serve as whole block and as last part; a payload of exactly one slice
    // marks the last part.
    const bool whole = isLastPartCommand(command) && length != SliceBytes;
    // A message of the wrong kind is reported here but still processed below.
    if (whole && takesParts_)
        violations.push_back(describe(
            "whole-block message 0x%02X, but this instrument takes blocks in parts", command));
    if (!whole && !takesParts_)
        violations.push_back(
            describe("part message 0x%02X, but this instrument takes whole blocks", command));

    if (whole)
        return takeWhole(command == Block512 ? LargeBlock : SmallBlock, payload, injection,
                         violations);
    return takePart(command, payload, length, injection, restartAllowed, violations);
}

std::uint8_t FirmwareReceiver::takeUnreadable(std::uint8_t command)
{
    // Must be worked out before forgetParts clears the size of the split block.
    const std::size_t blockBytes = blockBytesInProgress(command);
    forgetParts();
    return rejection(blockBytes, 0);
}

std::uint8_t FirmwareReceiver::takeWhole(std::size_t blockBytes, const std::uint8_t* payload,
                                         Injection injection, std::vector<std::string>& violations)
{
    // The unfinished split block is dropped, but the whole block is still judged on its own
    // merits.
    if (!parts_.empty()) {
        violations.push_back(describe("whole block while a split block is in progress at 0x%05X",
                                      byteAddress(expectedAddress())));
        forgetParts();
    }
    return completeBlock(blockBytes, payload, injection, violations);
}

std::uint8_t FirmwareReceiver::takePart(std::uint8_t command, const std::uint8_t* payload,
                                        std::size_t length, Injection injection,
                                        bool restartAllowed, std::vector<std::string>& violations)
{
    const std::uint8_t expected = expectedPart();
    // The first part starts a block in any state; out of turn it is reported, yet accepted. Any
    // other part out of turn loses the whole block.
    if (command == Part1) {
        // A block may always start again after one of its parts was rejected or its answer lost.
        if (!parts_.empty() && !spoiled_ && !restartAllowed)
            violations.push_back(
                describe("firmware part 0x%02X out of order: expected 0x%02X at block 0x%05X",
                         command, expected, byteAddress(expectedAddress())));
        forgetParts();
    } else if (command != expected) {
        violations.push_back(
            describe("firmware part 0x%02X out of order: expected 0x%02X at block 0x%05X", command,
                     expected, byteAddress(expectedAddress())));
        return takeUnreadable(command);
    }
    // The second part's length is the first sign of the block size: a full slice means 512 bytes,
    // a shorter one 256.
    if (command == Part2)
        splitBlockBytes_ = length == SliceBytes ? LargeBlock : SmallBlock;

    // Part1 lands one slice into the body and Part2 two slices in; the last part fills the start,
    // where the address sits. The body then has the layout of a whole block, so completeBlock can
    // read either.
    std::copy(payload, payload + length, body_.data() + shapeOf(command)->slice * SliceBytes);
    parts_.push_back(command);

    if (isLastPartCommand(command)) {
        if (spoiled_)
            injection.reject = true;
        const std::uint8_t reply =
            completeBlock(splitBlockBytes_, body_.data(), injection, violations);
        forgetParts();
        return reply;
    }
    // The part stays recorded, so the next one is still in order. partRejectedSinceBlock_ outlives
    // forgetParts, so a block started afresh still counts as a resend.
    if (injection.reject) {
        spoiled_ = true;
        partRejectedSinceBlock_ = true;
        return rejection(blockBytesInProgress(command), injection.code);
    }
    return PartTaken;
}

std::uint8_t FirmwareReceiver::completeBlock(std::size_t blockBytes, const std::uint8_t* body,
                                             Injection injection,
                                             std::vector<std::string>& violations)
{
    // Two 7-bit bytes, low one first: 0x00 and 0x10 give address 0x800, byte 0x80000.
    const std::uint32_t address = body[0] | static_cast<std::uint32_t>(body[1]) << 7;
    const bool placed = checkAddress(address, blockBytes, violations);
    // Skipped for a misplaced address, so one bad address is not reported twice.
    const bool inSequence = placed && checkSequence(address, violations);

    const std::uint8_t* packed = body + BlockPrefixBytes;
    const std::size_t packedLength = bodyBytes(blockBytes) - BlockPrefixBytes;
    bool intact = true;
    const int badGroup = firstBadTopBitByte(packed, packedLength);
    if (badGroup >= 0) {
        violations.push_back(
            describe("top-bit byte 0x%02X of group %d in block 0x%05X has bits 4 to 6 set",
                     packed[static_cast<std::size_t>(badGroup) * GroupBytes + GroupDataBytes],
                     badGroup, byteAddress(address)));
        intact = false;
    }
    const std::uint8_t checksum = packedChecksum(packed, packedLength);
    if (checksum != body[ChecksumOffset]) {
        violations.push_back(describe("checksum 0x%02X of block 0x%05X does not match its data "
                                      "(0x%02X)",
                                      body[ChecksumOffset], byteAddress(address), checksum));
        intact = false;
    }

    // A misplaced or out-of-sequence block leaves the expected addresses as they were, even if its
    // data is bad too.
    if (!inSequence)
        return rejection(blockBytes, 0);
    // From here on only this block, or a new transfer, is in sequence. The injected code is used
    // only if the data itself was intact.
    if (!intact || injection.reject) {
        awaitingResend_ = address;
        return rejection(blockBytes, intact ? injection.code : 0);
    }

    // An empty optional never equals an address, so the first block of all is no resend unless one
    // of its parts was rejected.
    const bool resend =
        address == awaitingResend_ || address == lastAccepted_ || partRejectedSinceBlock_;
    partRejectedSinceBlock_ = false;
    unpackGroups(packed, packedLength, flash_.data() + byteAddress(address));
    ++blocksWritten_;
    if (resend)
        ++blocksResent_;
    lastAccepted_ = address;
    awaitingResend_.reset();
    // A 256-byte block advances the address by 1, a 512-byte block by 2.
    nextAddress_ = address + static_cast<std::uint32_t>(blockBytes / AddressUnit);
    return BlockDone;
}

bool FirmwareReceiver::checkAddress(std::uint32_t address, std::size_t blockBytes,
                                    std::vector<std::string>& violations) const
{
    const unsigned at = byteAddress(address);
    // A block ending exactly at the end of the flash still fits.
    if (at + blockBytes > FlashBytes) {
        violations.push_back(
            describe("%zu-byte block at 0x%05X reaches past the end of the flash", blockBytes, at));
        return false;
    }
    if (blockBytes == SmallBlock && at >= LargeBlockStart) {
        violations.push_back(
            describe("256-byte block at 0x%05X: blocks from 0x80000 on are 512 bytes", at));
        return false;
    }
    if (blockBytes == LargeBlock && at < LargeBlockStart) {
        violations.push_back(
            describe("512-byte block at 0x%05X: blocks below 0x80000 are 256 bytes", at));
        return false;
    }
    if (blockBytes == LargeBlock && address % 2 != 0) {
        violations.push_back(describe("512-byte block at odd address 0x%05X", at));
        return false;
    }
    return true;
}

bool FirmwareReceiver::checkSequence(std::uint32_t address,
                                     std::vector<std::string>& violations) const
{
    // Accepted even while a resend is awaited; completeBlock clears that wait once the block is
    // written.
    if (address == 0)
        return true; // a new transfer
    if (awaitingResend_) {
        if (address == *awaitingResend_)
            return true;
        violations.push_back(
            describe("block 0x%05X after the rejection of block 0x%05X: expected that block again",
                     byteAddress(address), byteAddress(*awaitingResend_)));
        return false;
    }
    // The last accepted block may come again, as happens when its answer was lost.
    if (address == nextAddress_ || address == lastAccepted_)
        return true;
    if (lastAccepted_)
        violations.push_back(describe("block 0x%05X out of sequence: expected 0x%05X or 0x%05X "
                                      "again",
                                      byteAddress(address), byteAddress(nextAddress_),
                                      byteAddress(*lastAccepted_)));
    else
        violations.push_back(describe("block 0x%05X out of sequence: expected 0x%05X",
                                      byteAddress(address), byteAddress(nextAddress_)));
    return false;
}

// Follows the last written block rather than the highest, so it falls back when a new transfer
// rewrites address 0.
std::size_t FirmwareReceiver::lastBlockEnd() const
{
    return lastAccepted_ ? byteAddress(nextAddress_) : 0;
}

std::uint8_t FirmwareReceiver::expectedPart() const
{
    if (parts_.empty())
        return Part1;
    switch (parts_.back()) {
    case Part1:
        return Part2;
    case Part2:
        return splitBlockBytes_ == SmallBlock ? Block256 : Part3;
    case Part3:
        return Part4;
    // Reached after Part4; the last part itself never stays in parts_, as takePart forgets the
    // parts right after it.
    default:
        return Block512;
    }
}

std::uint32_t FirmwareReceiver::expectedAddress() const
{
    return awaitingResend_ ? *awaitingResend_ : nextAddress_;
}

std::size_t FirmwareReceiver::blockBytesInProgress(std::uint8_t command) const
{
    switch (command) {
    case Block512:
    case Part3:
    case Part4:
        return LargeBlock;
    case Block256:
        return SmallBlock;
    // Part1 and Part2 occur in both sizes, so the size already learned decides, or else the region
    // of the expected address: 0x7FF lies at 0x7FF00 and means 256 bytes.
    default:
        if (splitBlockBytes_)
            return splitBlockBytes_;
        return byteAddress(expectedAddress()) < LargeBlockStart ? SmallBlock : LargeBlock;
    }
}

std::uint8_t FirmwareReceiver::rejection(std::size_t blockBytes, std::uint8_t code) const
{
    // Any other code, 0 included, falls through to the reply that matches the block size.
    if (code == Reject512 || code == Reject256)
        return code;
    return blockBytes == LargeBlock ? Reject512 : Reject256;
}

// Leaves the lost-reply and rejected-part flags alone, since they must outlast the block being
// dropped.
void FirmwareReceiver::forgetParts()
{
    parts_.clear();
    splitBlockBytes_ = 0;
    spoiled_ = false;
}

} // namespace sim
