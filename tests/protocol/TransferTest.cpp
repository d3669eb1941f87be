// Whole firmware transfers at library level: every message DeviceLink sends goes to the
// simulated instrument, every reply comes back through DeviceLink::decodeFrame, and the test
// drives the writer as the update window does. The instrument checks each request with its own
// parser; afterwards its flash must hold exactly what the image buffer sent.
#include "DeviceLink.h"
#include "FakeWinmm.h"
#include "FirmwareVersions.h"
#include "SimulatedInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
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
// The window's progress scale: 1 per 256-byte block, 10 per 512-byte block.
constexpr int ProgressSmallBlocks = 2048;
constexpr int ProgressEnd = 10848;

// Captures what the link sends: the fake WinMM's peer runs on the fake's thread.
class SentMessages
{
public:
    SentMessages()
    {
        fakewinmm::reset();
        fakewinmm::setPeer([this](const std::uint8_t* data, std::size_t length) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.emplace_back(data, data + length);
            return std::vector<Bytes>{};
        });
    }
    ~SentMessages()
    {
        fakewinmm::waitIdle();
        fakewinmm::setPeer(nullptr);
    }

    std::vector<Bytes> take()
    {
        fakewinmm::waitIdle();
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Bytes> taken;
        taken.swap(messages_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::vector<Bytes> messages_;
};

// What the update window does with the writer: count each block the writer reports complete,
// resend on a rejection, and finish when the instrument has accepted the last message of the
// block that completes the count (a last block that is rejected goes again before the end).
// A block completed again after its rejection is not counted again: only a completion that
// takes the writer's cursor past every block completed so far counts. Whether a call ended a
// block is read from the writer's phase, which is back at 0 after a block's last message.
class WindowModel
{
public:
    explicit WindowModel(DeviceLink& link) : link_(link) {}

    void start() { sent(link_.startTransfer()); }
    bool finished() const { return finished_; }
    int progress() const { return progress_; }

    void dispatch(ReplyResult result)
    {
        switch (result) {
        case ReplyResult::BlockAck24:
        case ReplyResult::BlockAck25:
            if (progress_ == ProgressEnd && lastEndsBlock_)
                finished_ = true;
            else
                sent(link_.nextBlock());
            break;
        case ReplyResult::BlockNack512:
            sent(link_.writeBlock512(false));
            break;
        case ReplyResult::BlockNack256:
            sent(link_.writeBlock256(false));
            break;
        default:
            break;
        }
    }

private:
    void sent(bool endsBlock)
    {
        lastEndsBlock_ = link_.splitPhase == 0;
        if (!lastEndsBlock_ || link_.blockCursor <= furthest_)
            return;
        EXPECT_TRUE(endsBlock) << "a new block was completed at 0x" << std::hex << link_.blockCursor
                               << " without the writer saying so";
        furthest_ = link_.blockCursor;
        progress_ += progress_ < ProgressSmallBlocks ? 1 : 10;
    }

    DeviceLink& link_;
    int progress_ = 0;
    std::uint32_t furthest_ = 0;
    bool lastEndsBlock_ = false;
    bool finished_ = false;
};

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
    // Hands everything the link sent to the instrument and every reply to the link.
    std::vector<ReplyResult> exchange()
    {
        std::vector<ReplyResult> results;
        for (const Bytes& message : sent.take()) {
            ++messagesSent;
            for (const Bytes& reply : instrument.receive(message)) {
                const ReplyResult result =
                    link.decodeFrame(reply.data(), static_cast<std::int32_t>(reply.size()));
                if (result != ReplyResult::None)
                    results.push_back(result);
            }
        }
        return results;
    }

    SentMessages sent;
    DeviceLink link;
    SimulatedInstrument instrument{identity()};
    std::uint64_t messagesSent = 0;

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

    link.sendIdentify();
    ASSERT_EQ(exchange(), std::vector<ReplyResult>{ReplyResult::DeviceInfo});
    EXPECT_EQ(link.splitMode, c.version >= SplitModeVersion);

    instrument.setFaults(c.faults);
    const Bytes image = randomImage();
    std::memcpy(link.imageBuffer(), image.data(), ImageBytes);

    WindowModel window(link);
    window.start();
    // Stop and wait: every reply lets exactly one message go, until the end.
    std::uint64_t steps = 0;
    while (!window.finished()) {
        const std::vector<ReplyResult> results = exchange();
        ASSERT_EQ(results.size(), 1u) << "after " << messagesSent << " messages";
        window.dispatch(results[0]);
        ASSERT_LT(++steps, 100000u) << "the transfer does not end";
    }
    EXPECT_TRUE(sent.take().empty());
    link.port.close();

    EXPECT_TRUE(instrument.violations().empty()) << instrument.violations().front();
    EXPECT_EQ(window.progress(), ProgressEnd);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + SentBytes, instrument.flash().begin()))
        << "flash differs from the image below 0xEE000";
    EXPECT_TRUE(std::all_of(instrument.flash().begin() + SentBytes, instrument.flash().end(),
                            [](std::uint8_t b) { return b == SimulatedInstrument::ErasedByte; }))
        << "something was written at or beyond 0xEE000";

    const std::uint64_t rejections = instrument.rejectionsSent();
    EXPECT_EQ(static_cast<std::uint64_t>(link.retryCount), rejections);
    EXPECT_EQ(instrument.blocksWritten(), SentBlocks);
    EXPECT_EQ(instrument.firmwareMessagesReceived(), messagesSent - 1); // all but the identify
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
