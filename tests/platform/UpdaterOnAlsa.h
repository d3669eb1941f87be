// A fixture for kelvane-update run as a process of its own on the kernel's ALSA sequencer (the
// guest of scripts/alsa-vm); skipped where there is none.
#pragma once

#include "TestMidiSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testmidi
{

class UpdaterOnAlsa : public ::testing::Test
{
protected:
    // An emulated machine is slow: this bounds a hang, it measures nothing.
    static constexpr std::chrono::minutes GuestPatience{15};

    // The runs' files go to TempDir under folder, with a support log of their own.
    UpdaterOnAlsa(std::string updater, std::string folder);

    void SetUp() override;
    // kelvane-update with these arguments to its end; its output in out.txt and err.txt of dir.
    int update(const std::vector<std::string>& arguments);

    std::unique_ptr<TestMidiSystem> system;
    std::string dir;

private:
    std::string updater_;
    std::string folder_;
};

} // namespace testmidi
