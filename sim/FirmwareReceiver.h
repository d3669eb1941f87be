// The instrument's firmware loader: takes whole blocks or the parts of split blocks, checks
// their order, address and checksum, and writes each accepted block into the flash image.
//
// Addresses. Below 0x80000 blocks are 256 bytes at any address; from 0x80000 on they are 512
// bytes at even addresses (addresses count 256-byte units). A block must be the next one after
// the last accepted block, that block again, or the block at 0 (a new transfer). After a
// rejection only the rejected block (or a new transfer) may follow.
//
// Split blocks arrive as 06, 07, [08, 09,] then the last part 04 / 05, which carries address
// and checksum; the block is checked and written only when the last part arrives.
//
// Replies: 0x25 for a part that leaves its block incomplete, 0x24 for the message that
// completes a block, 0x26 / 0x27 (the block's size: 512 / 256) for a rejection. A rejected
// earlier part spoils its block: the updater may carry on with the block's next parts (they
// are answered 0x25) and then gets a second rejection for the last part, or may start the block
// again with 06. Either way the block is written only when it arrives whole and unspoiled.
// A block may also start again with 06 when the answer to its last part never reached the
// updater (its time-out sends the block again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim
{

class FirmwareReceiver
{
public:
    // A fault to inject into the message being taken: reject it even if it is well formed.
    struct Injection {
        bool reject = false;
        std::uint8_t code = 0; // 0x26 or 0x27; 0 names the block's own size
    };

    explicit FirmwareReceiver(std::vector<std::uint8_t>& flash);

    // Whether this instrument expects blocks in parts (firmware 2.10 on) or whole.
    void setTakesParts(bool takesParts) { takesParts_ = takesParts; }

    // One well-framed firmware message: its command and its payload (bytes between the header
    // and F7). Returns the reply byte; describes every fault it finds in violations.
    std::uint8_t take(std::uint8_t command, const std::uint8_t* payload, std::size_t length,
                      Injection injection, std::vector<std::string>& violations);
    // A firmware message too broken to read: forget the block in progress, answer a rejection.
    std::uint8_t takeUnreadable(std::uint8_t command);
    // The updater never got the answer to the last message: after its time-out it may start
    // the block again from its first part.
    void replyLost() { replyLost_ = true; }
    // An identify request came: the updater asks it after a silence, when it cannot know
    // whether the answer was lost or only late, and then starts the block again.
    void resynchronized() { replyLost_ = true; }

    std::uint64_t blocksWritten() const { return blocksWritten_; }
    std::uint64_t blocksResent() const { return blocksResent_; }
    // The flash byte just past the block written last (0 before any).
    std::size_t lastBlockEnd() const;

private:
    std::uint8_t takeWhole(std::size_t blockBytes, const std::uint8_t* payload, Injection injection,
                           std::vector<std::string>& violations);
    std::uint8_t takePart(std::uint8_t command, const std::uint8_t* payload, std::size_t length,
                          Injection injection, bool restartAllowed,
                          std::vector<std::string>& violations);
    std::uint8_t completeBlock(std::size_t blockBytes, const std::uint8_t* body,
                               Injection injection, std::vector<std::string>& violations);
    bool checkAddress(std::uint32_t address, std::size_t blockBytes,
                      std::vector<std::string>& violations) const;
    bool checkSequence(std::uint32_t address, std::vector<std::string>& violations) const;
    std::uint8_t expectedPart() const;
    std::uint32_t expectedAddress() const;
    std::size_t blockBytesInProgress(std::uint8_t command) const;
    std::uint8_t rejection(std::size_t blockBytes, std::uint8_t code) const;
    void forgetParts();

    std::vector<std::uint8_t>& flash_;
    bool takesParts_ = true;

    // The split block in progress.
    std::vector<std::uint8_t> parts_;
    std::size_t splitBlockBytes_ = 0;
    bool spoiled_ = false;
    std::vector<std::uint8_t> body_;

    std::uint32_t nextAddress_ = 0;
    std::optional<std::uint32_t> lastAccepted_;
    std::optional<std::uint32_t> awaitingResend_;
    // A part was rejected since the last block was written: the next block written is a resend.
    bool partRejectedSinceBlock_ = false;
    bool replyLost_ = false;

    std::uint64_t blocksWritten_ = 0;
    std::uint64_t blocksResent_ = 0;
};

} // namespace sim
