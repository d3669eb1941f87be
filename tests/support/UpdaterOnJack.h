// kelvane-update and kelvane-sim as processes of their own, as a user runs them, on a private
// JACK server and without a display, so that the updater has to find its platform itself: the
// fixture of the command line's real-MIDI tests. A test is skipped when no server can run.
#pragma once

#include "JackServer.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testjack
{

// One run of kelvane-update to its end.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::string text() const { return out + err; }
};

class UpdaterOnJack : public ::testing::Test
{
protected:
    // Generous, for a loaded machine: these bound a hang, they measure nothing.
    static constexpr std::chrono::seconds PortPatience{60};
    static constexpr std::chrono::minutes WorkPatience{15};

    // folder: when given, SetUp puts the runs' files in TempDir under it and the server's name,
    // with a support log of their own.
    UpdaterOnJack(std::string updater, std::string sim, std::string folder = {});

    // A fixture over this one names `dir` after it, unless the test was skipped.
    void SetUp() override;

    // Runs kelvane-update with the arguments to its end, its output in dir's out.txt and err.txt.
    Outcome update(std::vector<std::string> arguments,
                   std::chrono::steady_clock::duration patience = WorkPatience);
    // Starts the instrument, its summary in dir's sim.txt, and waits until the updater lists
    // its ports.
    void startSim(SimProcess& sim, std::vector<std::string> arguments);
    std::string simReport() const;
    // Starts kelvane-update with the arguments, its output in dir's <name>-out.txt and
    // <name>-err.txt, and waits until its standard error holds `text`.
    void startUpdaterUntil(SimProcess& updater, std::vector<std::string> arguments,
                           const std::string& name, const std::string& text);

    const std::string updaterPath;
    const std::string simPath;
    const std::string folder;
    std::unique_ptr<JackServer> server;
    // Where the runs' files go: a folder ending in '/', or the start of their names.
    std::string dir;
};

} // namespace testjack
