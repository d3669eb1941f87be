// A DeviceLink in the middle of a transfer, driven by a sequence of replies through the session's
// core, as the window and the command line drive it: acceptances, rejections, identify replies
// for its fences and resynchronizations. The image is exactly 1 MiB on the heap, so a read past
// it is caught; every message sent must be a well-formed request, and a whole block must carry
// the image bytes at its address.
//
// Input: byte 0 flags (bit 0 split mode, bit 2 start at the cursor and phase of bytes 1 to 3;
// bit 1 is left as the corpus has it), bytes 1 and 2 the cursor in 256-byte units, byte 3 the
// split phase, then the replies, each ending after an F7 or after 1024 bytes (the input
// buffer). A reply that is a lone F7 is no reply: the wait for one runs out.
#include "CoreSession.h"
#include "DeviceLink.h"
#include "FrameCheck.h"
#include "InlineWinmm.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace
{

constexpr std::size_t InputBufferBytes = 1024;
constexpr std::size_t HeaderBytes = 4;
constexpr std::uint32_t FineBlocksEnd = 0x80000;
constexpr std::size_t MaxReplies = 4096;

enum Flags : std::uint8_t { SplitMode = 1, StartInside = 4 };

// One link for the whole run, its image filled once; the ports open and close with each input.
DeviceLink& imageLink()
{
    static DeviceLink* link = [] {
        auto* made = new DeviceLink;
        made->image.reset(new std::uint8_t[fuzzcheck::ImageBytes]);
        for (std::size_t i = 0; i < fuzzcheck::ImageBytes; ++i)
            made->image[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        return made;
    }();
    return *link;
}

// The progress of a transfer that has completed the blocks below the cursor.
std::int32_t progressAt(std::uint32_t cursor)
{
    if (cursor < FineBlocksEnd)
        return static_cast<std::int32_t>(cursor / 256);
    return std::min(FirmwareCore::ProgressTotal,
                    FirmwareCore::ProgressFineSteps +
                        static_cast<std::int32_t>((cursor - FineBlocksEnd) / 512) *
                            FirmwareCore::ProgressCoarseStep);
}

void checkSent(const DeviceLink& link)
{
    inlinewinmm::completeOutput();
    const auto sent = inlinewinmm::takeSent();
    if (sent.size() > 1)
        fuzzcheck::fail("more than one message for one call", sent[1]);
    for (const auto& message : sent) {
        if (!fuzzcheck::wellFormed(message))
            fuzzcheck::fail("malformed message", message);
        if (!fuzzcheck::addressInImage(message))
            fuzzcheck::fail("block outside the image", message);
        const std::size_t size = message.size();
        if ((size == 334 || size == 654) &&
            !fuzzcheck::wholeBlockMatches(message, link.image.get()))
            fuzzcheck::fail("block differs from the image", message);
    }
}

// The transfer as the session runs it, from the first block or from inside the image.
void start(CoreSession& session, DeviceLink& link, bool startInside, std::uint32_t cursor,
           std::uint32_t phase)
{
    session.connect();
    checkSent(link);
    session.session.dispatch(ReplyResult::DeviceInfo);
    if (!session.startUpdate())
        std::abort();
    checkSent(link);
    if (startInside) {
        link.blockCursor = cursor;
        link.splitPhase = phase;
        session.transfer.progressCount = progressAt(cursor);
        session.transfer.finalAckPending =
            session.transfer.progressCount == FirmwareCore::ProgressTotal;
    }
}

void reply(CoreSession& session, const std::uint8_t* data, std::size_t length)
{
    if (length == 1 && data[0] == 0xF7) {
        if (session.clock().armed())
            session.clock().expireNow();
        return;
    }
    session.replyCame(data, static_cast<std::int32_t>(length));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < HeaderBytes)
        return 0;
    DeviceLink& link = imageLink();
    if (!link.openPorts(0, 0))
        std::abort();
    const std::uint8_t flags = data[0];
    link.splitMode = (flags & SplitMode) != 0;
    link.serialNumber = 0;
    const std::uint32_t cursor =
        (static_cast<std::uint32_t>(data[1] | data[2] << 8) % 4097u) * 256u;
    const std::uint32_t phase = data[3] % 5u;

    CoreSession session(link);
    start(session, link, (flags & StartInside) != 0, cursor, phase);

    // Each reply goes through a block of its own exact size, as an input buffer would hold it.
    std::size_t at = HeaderBytes;
    for (std::size_t replies = 0; at < size && replies < MaxReplies; ++replies) {
        std::size_t end = at;
        while (end < size && end - at < InputBufferBytes && data[end++] != 0xF7) {
        }
        const std::vector<std::uint8_t> message(data + at, data + end);
        reply(session, message.data(), message.size());
        checkSent(link);
        at = end;
    }
    link.port.close();
    if (inlinewinmm::queuedInputBuffers() != 0)
        std::abort();
    return 0;
}
