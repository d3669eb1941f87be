// The firmware block writer: 256-byte blocks below 0x80000, 512-byte blocks above, each sent as
// one message (single mode) or as slices of its body (split mode, slice 0 last). Both sizes run
// through the same code, parameterised by their BlockGeometry.
//
// Two situations arise only from a rejection that does not fit what was sent:
// - A resend when the cursor is below the size to rewind (a 512-byte rejection after the first
//   256-byte block) rewinds to 0, never below it: the block at 0 holds the data that was sent.
//   In single mode a resend leaves the cursor where it was, so the writer stays in step with the
//   blocks the window has counted.
// - A block that would reach past the end of the image is not sent and nothing changes: the
//   device is never asked to write beyond its image, and no byte outside the buffer is read. The
//   call returns false, so the window does not count a block that never went out.
//
// Every call reports true only for a block it completed that was not complete before: a block
// sent again after a rejection, or a call that sends nothing, is never counted twice, whichever
// writer sent it. So the window can count every result it gets.
#include "DeviceLink.h"

#include "BlockBody.h"

#include <algorithm>

using namespace Protocol;

bool DeviceLink::startTransfer()
{
    retryCount = 0;
    blockCursor = 0;
    splitPhase = 0;
    completedEnd_ = 0;
    return writeBlock256(true);
}

bool DeviceLink::nextBlock()
{
    if (blockCursor < LargeBlockStart)
        return writeBlock256(true);
    if (blockCursor < ImageBytes)
        return writeBlock512(true);
    return true;
}

// Sends the block of the last message sent once more from its first message (in split mode
// its first part, whichever part was outstanding), for a reply that never came. Like every
// writer call it reports only a block that was not complete before.
bool DeviceLink::resendBlock()
{
    blockCursor = sentBlockOffset_;
    splitPhase = 0;
    return writeBlock(*sentBlock_, true);
}

void DeviceLink::rewindTransfer(std::uint32_t cursor)
{
    blockCursor = std::min(cursor, completedEnd_);
    splitPhase = 0;
    completedEnd_ = blockCursor;
}

bool DeviceLink::writeBlock256(bool proceed)
{
    return writeBlock(Block256, proceed);
}

bool DeviceLink::writeBlock512(bool proceed)
{
    return writeBlock(Block512, proceed);
}

bool DeviceLink::writeSingle256(bool proceed)
{
    return writeSingle(Block256, proceed);
}

bool DeviceLink::writeSingle512(bool proceed)
{
    return writeSingle(Block512, proceed);
}

bool DeviceLink::writeSplit256(bool proceed)
{
    return writeSplit(Block256, proceed);
}

bool DeviceLink::writeSplit512(bool proceed)
{
    return writeSplit(Block512, proceed);
}

void DeviceLink::sendSplitPart256(int slice, SysExCommand command)
{
    sendBlockMessage(Block256, blockCursor, slice * SliceBytes, (slice + 1) * SliceBytes, command);
}

void DeviceLink::sendSplitPart512(int slice, SysExCommand command)
{
    sendBlockMessage(Block512, blockCursor, slice * SliceBytes, (slice + 1) * SliceBytes, command);
}

bool DeviceLink::writeBlock(const BlockGeometry& block, bool proceed)
{
    return splitMode ? writeSplit(block, proceed) : writeSingle(block, proceed);
}

bool DeviceLink::writeSingle(const BlockGeometry& block, bool proceed)
{
    const std::uint32_t offset = proceed ? blockCursor : rewound(block);
    if (!sendBlockMessage(block, offset, 0, block.bodyBytes, block.command))
        return false;
    if (proceed)
        blockCursor = offset + block.blockBytes;
    return completeBlock();
}

// Phase p below the last sends slice p + 1 with part command p; the last phase sends slice 0,
// which carries the address and the checksum, and completes the block. A resend matters only
// between blocks (phase 0); within a block it goes on with the next part. Phases beyond this
// size's last (the later parts of a 512-byte block, seen by the 256-byte writer) send nothing.
bool DeviceLink::writeSplit(const BlockGeometry& block, bool proceed)
{
    const std::uint32_t lastPhase = static_cast<std::uint32_t>(block.slices - 1);
    if (splitPhase > lastPhase)
        return false;
    const std::uint32_t offset = splitPhase == 0 && !proceed ? rewound(block) : blockCursor;
    if (!BlockBody::fitsImage(block, offset))
        return false;
    blockCursor = offset;
    if (splitPhase < lastPhase) {
        const int slice = static_cast<int>(splitPhase) + 1;
        sendBlockMessage(block, offset, slice * SliceBytes, (slice + 1) * SliceBytes,
                         PartCommands[splitPhase]);
        ++splitPhase;
        return false;
    }
    sendBlockMessage(block, offset, 0, SliceBytes, block.command);
    blockCursor = offset + block.blockBytes;
    splitPhase = 0;
    return completeBlock();
}

// One message: header, body bytes [from, to) of the block at offset, F7. Nothing is sent for a
// block outside the image.
bool DeviceLink::sendBlockMessage(const BlockGeometry& block, std::uint32_t offset, int from,
                                  int to, SysExCommand command)
{
    if (!BlockBody::fitsImage(block, offset) || from < 0 || from >= block.bodyBytes)
        return false;
    sentBlockOffset_ = offset;
    sentBlock_ = &block;
    const auto bufferBytes = static_cast<std::size_t>(block.bufferBytes);
    auto* buffer = new std::uint8_t[bufferBytes];
    int n = writeHeader(buffer, static_cast<std::uint8_t>(command));
    n += BlockBody::write(block, image.get() + offset, offset, from, to, buffer + n);
    buffer[n++] = SysExEnd;
    send(buffer, n);
    return true;
}

std::uint32_t DeviceLink::rewound(const BlockGeometry& block) const
{
    return blockCursor >= block.blockBytes ? blockCursor - block.blockBytes : 0;
}

bool DeviceLink::completeBlock()
{
    if (blockCursor <= completedEnd_)
        return false;
    completedEnd_ = blockCursor;
    return true;
}
