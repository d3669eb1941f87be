/*
 * Turns counts of finished blocks into a bar position. The constructor fixes the cost of one block
 * of each size and of the whole transfer; value() prices the finished blocks the same way and
 * compares the two.
 */
#include "TransferProgress.h"

#include <algorithm>

TransferProgress::TransferProgress(bool splitMode, std::int32_t blocks256, std::int32_t blocks512)
    : cost256_(blockCost(Protocol::Block256, splitMode)),
      cost512_(blockCost(Protocol::Block512, splitMode)), total_(costOf(blocks256, blocks512))
{
}

TransferProgress::Cost TransferProgress::blockCost(const Protocol::BlockGeometry& block,
                                                   bool splitMode)
{
    const std::int64_t messages = splitMode ? block.slices : 1;
    // The body counts once, the framing and the reply once per message: four slices pay them four
    // times.
    return {messages,
            block.bodyBytes + messages * (Protocol::FrameOverhead + Protocol::ShortReplyLength)};
}

TransferProgress::Cost TransferProgress::costOf(std::int32_t blocks256,
                                                std::int32_t blocks512) const
{
    return {blocks256 * cost256_.messages + blocks512 * cost512_.messages,
            blocks256 * cost256_.wireBytes + blocks512 * cost512_.wireBytes};
}

// The mean of the two shares, (m / M + w / W) / 2, in whole numbers: at most 10544 messages and
// 1.5 million bytes, so the products stay far inside 64 bits.
std::int32_t TransferProgress::value(std::int32_t blocks256, std::int32_t blocks512,
                                     std::int32_t scale) const
{
    // An empty transfer reads as complete, and the division below never meets zero.
    if (total_.messages <= 0 || total_.wireBytes <= 0)
        return scale;
    const Cost done = costOf(blocks256, blocks512);
    const std::int64_t mixed = done.messages * total_.wireBytes + done.wireBytes * total_.messages;
    const std::int64_t whole = 2 * total_.messages * total_.wireBytes;
    // Scaling comes before the division, which would otherwise truncate to 0 until the end. With 7
    // of 10 messages, 55 of 100 bytes and scale 1000: 1250 * 1000 / 2000 = 625.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(mixed * scale / whole, 0, scale));
}
