// A DeviceLink whose port is open on the fake WinMM, so every message it sends can be read back.
#pragma once

#include "DeviceLink.h"
#include "FakeWinmm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class LinkFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fakewinmm::reset();
        ASSERT_TRUE(link.openPorts(0, 0));
    }

    void TearDown() override
    {
        link.port.close();
        fakewinmm::waitIdle();
        EXPECT_EQ(fakewinmm::outstandingOutput(), 0u);
        fakewinmm::reset();
    }

    // Every message sent since the last call.
    std::vector<Bytes> takeSent()
    {
        fakewinmm::waitIdle();
        auto all = fakewinmm::sentMessages();
        std::vector<Bytes> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }

    Bytes takeOne()
    {
        auto sent = takeSent();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? Bytes{} : sent.front();
    }

    DeviceLink link;
    std::size_t seen = 0;
};
