// Where the update's bar stands: the share of the work done, weighed by what it costs to send a
// block and wait for its answer, so that equal stretches of the bar take about equal time.
//
// Each message waits for its answer. Where the link is fast (a MIDI system on one machine, USB)
// the round trip of a message costs about the same whatever its size, so the time follows the
// messages; on a MIDI cable each byte takes 0.32 ms, so the time follows the bytes on the wire,
// both ways. The two shares differ most at the first 512-byte block: there, blocks sent whole
// have 70% of their messages behind them but 55% of their bytes, blocks sent in parts 58% and
// 55%. The bar stands midway between the two shares, within 8% of either.
#pragma once

#include "Protocol.h"

#include <cstdint>

class TransferProgress
{
public:
    // blocks256/blocks512: how many blocks of each size make the whole transfer.
    TransferProgress(bool splitMode, std::int32_t blocks256, std::int32_t blocks512);

    // The bar's value, from 0 to scale, once these blocks have been sent.
    std::int32_t value(std::int32_t blocks256, std::int32_t blocks512, std::int32_t scale) const;

    // One block's messages and its bytes on the wire, the replies to them included.
    struct Cost {
        std::int64_t messages;
        std::int64_t wireBytes;
    };
    static Cost blockCost(const Protocol::BlockGeometry& block, bool splitMode);

private:
    Cost costOf(std::int32_t blocks256, std::int32_t blocks512) const;

    Cost cost256_;
    Cost cost512_;
    Cost total_;
};
