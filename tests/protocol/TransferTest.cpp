// Whole firmware transfers at library level: every message DeviceLink sends goes to the
// simulated instrument, every reply comes back through DeviceLink::decodeFrame, and the session's
// core runs the transfer as the window and the command line do. The instrument checks each
// request with its own parser; afterwards its flash must hold exactly what the image buffer sent.
#include "CoreSession.h"
#include "DeviceLink.h"
#include "FirmwareVersions.h"
#include "InlineWinmm.h"
#include "SimulatedInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using sim::Bytes;
using sim::SimulatedInstrument;

using testsupport::SingleModeVersion;
using testsupport::SplitModeVersion;
constexpr std::size_t ImageBytes = 0x100000;
// The part of the image buffer the window fills from the firmware resource, and sends.
constexpr std::size_t SentBytes = 0xEE000;
constexpr std::uint64_t SentBlocks = 2048 + 880;
constexpr std::uint64_t SplitMessages = 2048 * 3 + 880 * 5;
struct TransferCase {
    const char* name;
    std::uint16_t version;
    SimulatedInstrument::Faults faults;
};

void PrintTo(const TransferCase& c, std::ostream* out)
{
    *out << c.name;
}

SimulatedInstrument::Faults rejecting(std::set<std::uint64_t> messages)
{
    SimulatedInstrument::Faults faults;
    faults.rejectMessages = std::move(messages);
    return faults;
}

SimulatedInstrument::Faults rejectingAtRandom(double fraction, std::uint32_t seed,
                                              SimulatedInstrument::Noise noise)
{
    SimulatedInstrument::Faults faults;
    faults.rejectFraction = fraction;
    faults.seed = seed;
    faults.noise = noise;
    return faults;
}

Bytes randomImage()
{
    Bytes image(ImageBytes);
    std::mt19937 random(20240613);
    for (std::uint8_t& b : image)
        b = static_cast<std::uint8_t>(random() >> 24);
    return image;
}

class LinkAgainstInstrument : public ::testing::TestWithParam<TransferCase>
{
protected:
    LinkAgainstInstrument() { inlinewinmm::reset(); }

    // Hands what the link sent to the instrument and its replies to the session: what the
    // replies decoded to, noise left out.
    std::vector<ReplyResult> exchange()
    {
        inlinewinmm::completeOutput();
        std::vector<Bytes> replies;
        for (const Bytes& message : inlinewinmm::takeSent())
            for (Bytes& reply : instrument.receive(message))
                replies.push_back(std::move(reply));
        std::vector<ReplyResult> results;
        for (const Bytes& reply : replies) {
            const ReplyResult result =
                session.replyCame(reply.data(), static_cast<std::int32_t>(reply.size()));
            if (result != ReplyResult::None)
                results.push_back(result);
        }
        return results;
    }

    DeviceLink link;
    CoreSession session{link};
    SimulatedInstrument instrument{identity()};

private:
    static SimulatedInstrument::Identity identity()
    {
        return testsupport::withVersion(GetParam().version);
    }
};

TEST_P(LinkAgainstInstrument, FlashHoldsTheSentImage)
{
    const TransferCase& c = GetParam();
    ASSERT_TRUE(link.openPorts(0, 0));

    session.connect();
    ASSERT_EQ(exchange().size(), 1u);
    ASSERT_TRUE(session.identified());
    EXPECT_EQ(link.splitMode, c.version >= SplitModeVersion);

    instrument.setFaults(c.faults);
    const Bytes image = randomImage();
    std::memcpy(link.imageBuffer(), image.data(), ImageBytes);

    ASSERT_TRUE(session.startUpdate());
    // Stop and wait: every reply lets exactly one message go, until the end.
    std::uint64_t steps = 0;
    while (!session.succeeded()) {
        ASSERT_EQ(exchange().size(), 1u) << "after " << link.messagesSent << " messages";
        ASSERT_FALSE(session.stopped());
        ASSERT_LT(++steps, 100000u) << "the transfer does not end";
    }
    inlinewinmm::completeOutput();
    EXPECT_TRUE(inlinewinmm::takeSent().empty());
    link.port.close();

    EXPECT_TRUE(instrument.violations().empty()) << instrument.violations().front();
    EXPECT_EQ(session.transfer.progressCount, FirmwareCore::ProgressTotal);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + SentBytes, instrument.flash().begin()))
        << "flash differs from the image below 0xEE000";
    EXPECT_TRUE(std::all_of(instrument.flash().begin() + SentBytes, instrument.flash().end(),
                            [](std::uint8_t b) { return b == SimulatedInstrument::ErasedByte; }))
        << "something was written at or beyond 0xEE000";

    const std::uint64_t rejections = instrument.rejectionsSent();
    EXPECT_EQ(static_cast<std::uint64_t>(link.retryCount), rejections);
    EXPECT_EQ(instrument.blocksWritten(), SentBlocks);
    // All but the identify requests: the first and the fences.
    EXPECT_EQ(instrument.firmwareMessagesReceived(),
              link.messagesSent - instrument.identifyRequests());
    if (c.faults.rejectMessages.empty() && c.faults.rejectFraction == 0.0) {
        EXPECT_EQ(rejections, 0u);
        EXPECT_EQ(instrument.firmwareMessagesReceived(),
                  link.splitMode ? SplitMessages : SentBlocks);
    } else {
        EXPECT_GT(rejections, 0u);
        EXPECT_GE(rejections, c.faults.rejectMessages.size());
        EXPECT_GT(instrument.blocksResent(), 0u);
    }
    if (!link.splitMode) {
        // A whole block is rejected at once and sent again once per rejection.
        EXPECT_EQ(instrument.firmwareMessagesReceived(), SentBlocks + rejections);
    }
}

// Single mode: message n is block n until the first rejection. Split mode: 256-byte blocks are
// messages 3b to 3b + 2, the last one ending the block; the last message of all is 10543.
INSTANTIATE_TEST_SUITE_P(
    Transfers, LinkAgainstInstrument,
    ::testing::Values(
        TransferCase{"SingleMode", SingleModeVersion, {}},
        TransferCase{"SplitMode", SplitModeVersion, {}},
        TransferCase{"SingleModeFirstAndLastSmallBlockRejected", SingleModeVersion,
                     rejecting({0, 2048})},
        TransferCase{"SingleModeFirstLargeBlockRejected", SingleModeVersion, rejecting({2048})},
        TransferCase{"SingleModeBlockRejectedTwiceInARow", SingleModeVersion,
                     rejecting({500, 501})},
        TransferCase{"SingleModeLastBlockRejected", SingleModeVersion, rejecting({2927})},
        TransferCase{"SingleModeLastBlockRejectedTwice", SingleModeVersion,
                     rejecting({2927, 2928})},
        TransferCase{"SplitModeLastPartsRejected", SplitModeVersion,
                     rejecting({2, 3 * 2047 + 2, 3 * 2048 + 4})},
        TransferCase{"SplitModeEarlierPartsRejected", SplitModeVersion,
                     rejecting({0, 4, 3 * 2048 + 2, 3 * 2048 + 11})},
        TransferCase{"SplitModeLastBlockRejected", SplitModeVersion, rejecting({10543})},
        TransferCase{"SplitModeLastBlockFirstPartRejected", SplitModeVersion, rejecting({10539})},
        TransferCase{"SingleModeRandomRejectionsAndNoise", SingleModeVersion,
                     rejectingAtRandom(0.05, 3, SimulatedInstrument::Noise::All)},
        TransferCase{"SplitModeRandomRejectionsAndNoise", SplitModeVersion,
                     rejectingAtRandom(0.02, 4, SimulatedInstrument::Noise::All)}),
    [](const ::testing::TestParamInfo<TransferCase>& test) { return test.param.name; });

} // namespace
