// The update's bar against the clock, through kelvane-update as a user runs it and kelvane-sim
// on a private JACK server, in both transfer modes: at each tenth of the bar the share of the
// time gone lies within a tenth of it. On JACK each message costs about one round trip whatever
// its size; the same at a MIDI cable's pace, where the bytes count, runs in the benchmarks
// (bench/jack), as it takes eight minutes.
#include "BarTimeline.h"
#include "UpdaterOnJack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

using namespace std::chrono_literals;

constexpr double MostApart = 0.10;

class BarPace : public testjack::UpdaterOnJack
{
protected:
    BarPace() : UpdaterOnJack(KELVANE_UPDATE_PATH, KELVANE_SIM_PATH, "kelvane-bar-") {}
};

TEST_F(BarPace, EqualStretchesOfTheBarTakeAboutEqualTime)
{
    for (const char* version : {"2.09", "2.10"}) {
        SCOPED_TRACE(std::string("firmware ") + version);
        testjack::SimProcess sim;
        startSim(sim, {"--version", version, "--image", KELVANE_IMAGE_PATH});
        testjack::SimProcess updater;
        const std::string errors = dir + version + "-err.txt";
        ASSERT_TRUE(updater.start({updaterPath, "--update"}, dir + version + "-out.txt", errors));
        testjack::BarTimeline bar(errors);
        EXPECT_TRUE(bar.followUntilFull(WorkPatience)) << testjack::readFile(errors);
        EXPECT_EQ(updater.wait(PortPatience), 0) << testjack::readFile(errors);
        std::printf("firmware %s, the bar against the time: %s\n", version, bar.describe().c_str());
        for (const std::string& fault : bar.outOfStep(MostApart))
            ADD_FAILURE() << fault;
        EXPECT_EQ(sim.stop(), 0) << simReport();
    }
}

} // namespace
