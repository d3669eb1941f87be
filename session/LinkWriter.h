// The firmware transfer's messages through the link's block writer, onto its port.
#pragma once

#include "DeviceLink.h"
#include "FirmwareWriter.h"

// Passes the transfer rules' calls on to a DeviceLink and answers their questions from the link's
// fields. It holds nothing but the reference, so the split phase and the retry count live in the
// link, which must outlive the writer.
class LinkWriter : public FirmwareWriter
{
public:
    explicit LinkWriter(DeviceLink& link) : link_(link) {}

    bool startTransfer() override { return link_.startTransfer(); }
    bool nextBlock() override { return link_.nextBlock(); }
    bool resendBlock() override { return link_.resendBlock(); }
    bool writeAgain(BlockSize size) override
    {
        // Large is the block of 512 bytes; any other size goes out as 256.
        return size == BlockSize::Large ? link_.writeBlock512(false) : link_.writeBlock256(false);
    }
    void rewind() override { link_.rewindTransfer(0); }

    bool lastEndsBlock() const override { return link_.splitPhase == 0; }
    int lastSentLength() const override { return link_.lastSentLength; }
    std::uint32_t sentBlockOffset() const override { return link_.sentBlockOffset(); }
    std::uint64_t messagesSent() const override { return link_.messagesSent; }
    std::int32_t retries() const override { return link_.retryCount; }
    // Raises the same counter that retries() reads.
    void countRetry() override { ++link_.retryCount; }

private:
    DeviceLink& link_;
};
