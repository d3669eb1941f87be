// The instrument's ports vanishing mid-update and coming back, through kelvane-update's command
// line as a user runs it and kelvane-sim on a private JACK server: back within the presence
// window, the update takes them again and ends exact, as the instrument's flash shows; away for
// longer, it stops with the text that says so and exit code 1.
#include "SimReport.h"
#include "UpdaterOnJack.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using testjack::Outcome;

class PortReturn : public testjack::UpdaterOnJack
{
protected:
    PortReturn() : UpdaterOnJack(KELVANE_UPDATE_PATH, KELVANE_SIM_PATH, "kelvane-return-") {}
};

TEST_F(PortReturn, PortsBackWithinTheWindowAreTakenAgainAndTheFlashIsExact)
{
    for (const char* version : {"2.09", "2.10"}) {
        SCOPED_TRACE(std::string("firmware ") + version);
        testjack::SimProcess sim;
        startSim(sim, {"--version", version, "--vanish-at", "700:1000", "--image",
                       KELVANE_IMAGE_PATH, "--exit-after-update"});
        const Outcome run = update({"--update"});
        EXPECT_EQ(run.exitCode, 0) << run.text();
        EXPECT_EQ(run.out.rfind("transfer successful", 0), 0u) << run.text();
        EXPECT_NE(run.err.find("MIDI ports went away"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("The Kelvane+ is back"), std::string::npos) << run.err;
        EXPECT_EQ(sim.wait(WorkPatience), 0) << simReport();
        EXPECT_EQ(testsupport::reportNumber(simReport(), "port outages:"), 1) << simReport();
        EXPECT_NE(simReport().find("flash equals image:  yes"), std::string::npos) << simReport();
    }
}

TEST_F(PortReturn, PortsAwayLongerThanTheWindowStopTheUpdate)
{
    testjack::SimProcess sim;
    startSim(sim, {"--version", "2.10", "--vanish-at", "700:10000"});
    const Outcome run = update({"--update"});
    EXPECT_EQ(run.exitCode, 1) << run.text();
    EXPECT_NE(run.err.find("The Kelvane+ was disconnected."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("did not finish"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    sim.stop();
}

} // namespace
