// What the firmware transfer asks for its messages: the block writer, wherever its messages go.
// Each call sends at most one message and reports whether it completed a block that was not
// complete before, so every completion may be counted.
#pragma once

#include <cstdint>

class FirmwareWriter
{
public:
    enum class BlockSize { Small, Large };

    virtual ~FirmwareWriter() = default;

    // The first message of the first block.
    virtual bool startTransfer() = 0;
    virtual bool nextBlock() = 0;
    // The block of the last message from its first message, for an answer that never came.
    virtual bool resendBlock() = 0;
    // The block the instrument rejected, of the size its rejection names.
    virtual bool writeAgain(BlockSize size) = 0;
    // Back to the first block, which the next nextBlock sends and counts again.
    virtual void rewind() = 0;

    // The last message sent ended its block (in split mode, the block's last part).
    virtual bool lastEndsBlock() const = 0;
    virtual int lastSentLength() const = 0;
    virtual std::uint32_t sentBlockOffset() const = 0;
    // Every message sent over the connection, and the retries of this transfer.
    virtual std::uint64_t messagesSent() const = 0;
    virtual std::int32_t retries() const = 0;
    virtual void countRetry() = 0;
};
