/*
 * Skips a test when the ALSA sequencer cannot be used; otherwise it gives the test one path prefix
 * for its files and runs the updater to its end.
 */
#include "UpdaterOnAlsa.h"

#include "SimProcess.h"

#include <cstdlib>
#include <utility>

namespace testmidi
{

UpdaterOnAlsa::UpdaterOnAlsa(std::string updater, std::string folder)
    : updater_(std::move(updater)), folder_(std::move(folder))
{
}

void UpdaterOnAlsa::SetUp()
{
    system = std::make_unique<TestMidiSystem>(System::Alsa);
    if (!system->ready())
        GTEST_SKIP() << system->problem();
    // folder_ ends up as a file name prefix, since names are appended without a separator:
    // "kelvane-surplus-alsa-" gives kelvane-surplus-alsa-out.txt.
    dir = ::testing::TempDir() + folder_;
    setenv("XDG_STATE_HOME", (dir + "state").c_str(), 1);
}

int UpdaterOnAlsa::update(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {updater_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testjack::runToEnd(command, dir + "out.txt", dir + "err.txt", GuestPatience);
}

} // namespace testmidi
