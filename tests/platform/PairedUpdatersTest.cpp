// Two updaters on one instrument, on a private JACK server or on the kernel's ALSA sequencer:
// the window in this process on the RtMidi layer (two windows are two locks, since a lock is
// held by its open file, not by the process) and kelvane-update as a process of its own. The
// second is refused at Connect, naming the first; the first's update ends exact, as kelvane-sim
// judges it.
#include "ApplicationEnvironment.h"
#include "CommandLine.h"
#include "EventLoop.h"
#include "MainWindow.h"
#include "ModalCloser.h"
#include "RealMidiWindow.h"
#include "SimProcess.h"
#include "TestMidiSystem.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// Generous, for a loaded machine: these bound a hang, they measure nothing.
constexpr auto PortPatience = 60s;
constexpr auto UpdatePatience = std::chrono::minutes(15);
constexpr auto RefusalPatience = 60s;
constexpr const char* Refused = "is already using the MIDI port";

enum class Side { Window, CommandLine };
// Where each updater's runtime folder points; the last also makes the second another user.
enum class Runtime { Unset, TwoFolders, TwoUsers };

struct Case {
    const char* name;
    Side first;
    Side second;
    Runtime runtime;
};

const Case Cases[] = {
    {"window and window, no runtime folder", Side::Window, Side::Window, Runtime::Unset},
    {"window and window, two runtime folders", Side::Window, Side::Window, Runtime::TwoFolders},
    {"window and command line, no runtime folder", Side::Window, Side::CommandLine, Runtime::Unset},
    {"window and command line, two runtime folders", Side::Window, Side::CommandLine,
     Runtime::TwoFolders},
    {"command line and window, no runtime folder", Side::CommandLine, Side::Window, Runtime::Unset},
    {"command line and window, two runtime folders", Side::CommandLine, Side::Window,
     Runtime::TwoFolders},
    {"two command lines, no runtime folder", Side::CommandLine, Side::CommandLine, Runtime::Unset},
    {"two command lines, two runtime folders", Side::CommandLine, Side::CommandLine,
     Runtime::TwoFolders},
    {"two command lines, two users", Side::CommandLine, Side::CommandLine, Runtime::TwoUsers},
    {"window and command line, two users", Side::Window, Side::CommandLine, Runtime::TwoUsers},
};

// Another user of the machine, who may use the sequencer as its group does.
constexpr unsigned OtherUser = 65534;
constexpr const char* Sequencer = "/dev/snd/seq";
// Started by path: the process helper does not search PATH.
constexpr const char* SetprivPath = "/usr/bin/setpriv";
constexpr const char* EnvPath = "/usr/bin/env";

// " (user NAME)" as the refusal names this process's user.
std::string ourUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? std::string(" (user ") + entry->pw_name + ")" : std::string();
}

class PairedUpdaters : public ::testing::TestWithParam<testmidi::System>
{
protected:
    void SetUp() override
    {
        system = std::make_unique<testmidi::TestMidiSystem>(GetParam());
        if (!system->ready())
            GTEST_SKIP() << system->problem();
        dir = ::testing::TempDir() + "kelvane-pairs-" + system->label() + "-";
        setenv("XDG_STATE_HOME", (dir + "state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "cache").c_str(), 1);
    }

    void TearDown() override
    {
        windows.clear();
        sim.kill();
    }

    // Each updater's own runtime folder, or none.
    void useRuntime(Runtime runtime, const char* which)
    {
        if (runtime == Runtime::Unset) {
            unsetenv("XDG_RUNTIME_DIR");
            return;
        }
        const std::string folder = dir + "runtime-" + which;
        mkdir(folder.c_str(), 0700);
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0) << folder;
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }

    // Why this system cannot have a second user's updater on the instrument; empty when it can.
    std::string noOtherUser() const
    {
        if (GetParam() == testmidi::System::Jack)
            return "a private JACK server serves only the user who started it";
        if (::geteuid() != 0)
            return "not root: the second updater cannot be started as another user";
        return {};
    }

    // The second command line as another user, with folders of its own and the sequencer's
    // group.
    std::vector<std::string> asOtherUser(std::vector<std::string> command)
    {
        struct stat sequencer {
        };
        EXPECT_EQ(stat(Sequencer, &sequencer), 0) << Sequencer;
        const std::string home = dir + "other-user";
        mkdir(home.c_str(), 0700);
        EXPECT_EQ(chown(home.c_str(), OtherUser, sequencer.st_gid), 0) << home;
        std::vector<std::string> prefix{SetprivPath,
                                        "--reuid=" + std::to_string(OtherUser),
                                        "--regid=" + std::to_string(sequencer.st_gid),
                                        "--clear-groups",
                                        EnvPath,
                                        "HOME=" + home,
                                        "XDG_STATE_HOME=" + home + "/state",
                                        "XDG_CACHE_HOME=" + home + "/cache",
                                        "XDG_RUNTIME_DIR=" + home};
        // The build may lie in a folder closed to other users (CI's checkout does): the other
        // user runs a copy of the program in its own home.
        const std::string program = home + "/kelvane-update";
        std::error_code error;
        std::filesystem::copy_file(command.front(), program,
                                   std::filesystem::copy_options::overwrite_existing, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(chmod(program.c_str(), 0755), 0) << program;
        command.front() = program;
        prefix.insert(prefix.end(), command.begin(), command.end());
        return prefix;
    }

    void startSim()
    {
        ASSERT_TRUE(
            sim.start({KELVANE_SIM_PATH, "--midi", testmidi::simOption(GetParam()), "--image",
                       KELVANE_IMAGE_PATH, "--exit-after-update", "--version", "2.09"},
                      dir + "sim.txt"));
        ASSERT_TRUE(sim.waitForLine(testjack::SimReadyLine, PortPatience)) << simReport();
    }

    // A window with the instrument's ports chosen; connected when `connect`, else Connect
    // pressed once.
    MainWindow& openWindow(bool connect)
    {
        windows.push_back(std::make_unique<MainWindow>());
        MainWindow& window = *windows.back();
        window.show();
        window.initWindow();
        testsupport::runUntil(
            [&] {
                window.initWindow();
                return testmidi::findRow(window.MidiInList, "Kelvane+ (simulated)", ":out") >= 0 &&
                       testmidi::findRow(window.MidiOutList, "Kelvane+ (simulated)", ":in") >= 0;
            },
            PortPatience);
        window.MidiInList->setCurrentRow(
            testmidi::findRow(window.MidiInList, "Kelvane+ (simulated)", ":out"));
        window.MidiOutList->setCurrentRow(
            testmidi::findRow(window.MidiOutList, "Kelvane+ (simulated)", ":in"));
        if (connect)
            EXPECT_TRUE(testmidi::connectUntilAnswered(window, PortPatience)) << lastBox();
        else
            window.Connect();
        return window;
    }

    std::string lastBox() const
    {
        return closer.boxes.isEmpty() ? std::string("no box")
                                      : closer.boxes.back().text.toStdString();
    }

    std::string simReport() const { return testjack::readFile(dir + "sim.txt"); }
    std::string firstErrors() const { return testjack::readFile(dir + "first-err.txt"); }

    // The first updater, connected and holding the ports; the window's, or the command line's
    // already updating. What names it in the second's refusal.
    std::string startFirst(const Case& c)
    {
        useRuntime(c.runtime, "first");
        if (c.first == Side::Window) {
            openWindow(true);
            return "the window of process " + std::to_string(::getpid()) + ourUser();
        }
        EXPECT_TRUE(first.start({KELVANE_UPDATE_PATH, "--update"}, dir + "first-out.txt",
                                dir + "first-err.txt"));
        const bool updating = testsupport::runUntil(
            [&] { return firstErrors().find("Updating the firmware: ") != std::string::npos; },
            PortPatience);
        EXPECT_TRUE(updating) << firstErrors();
        return "the command line of process " + std::to_string(first.pid()) + ourUser();
    }

    // The second updater's attempt; the text it was refused with.
    std::string trySecond(const Case& c)
    {
        useRuntime(c.runtime, "second");
        if (c.second == Side::Window) {
            const auto before = closer.boxes.size();
            MainWindow& window = openWindow(false);
            testsupport::runUntil([&] { return closer.boxes.size() > before; }, RefusalPatience);
            EXPECT_EQ(window.connectionState, ConnectionState::Idle);
            std::string text = lastBox();
            windows.pop_back();
            return text;
        }
        std::vector<std::string> command{KELVANE_UPDATE_PATH, "--update"};
        if (c.runtime == Runtime::TwoUsers)
            command = asOtherUser(command);
        const int exitCode = testjack::runToEnd(command, dir + "second-out.txt",
                                                dir + "second-err.txt", RefusalPatience);
        EXPECT_EQ(exitCode, 1);
        return testjack::readFile(dir + "second-out.txt") +
               testjack::readFile(dir + "second-err.txt");
    }

    // The first's update to its end: whether it said so.
    bool finishFirst(const Case& c)
    {
        if (c.first == Side::CommandLine)
            return first.wait(UpdatePatience) == 0;
        MainWindow& window = *windows.front();
        const auto before = closer.boxes.size();
        window.Transfer();
        testsupport::runUntil([&] { return closer.boxes.size() > before; }, UpdatePatience);
        const bool said = lastBox().rfind("transfer successful", 0) == 0;
        window.Connect(); // Disconnect
        windows.clear();
        return said;
    }

    std::unique_ptr<testmidi::TestMidiSystem> system;
    std::string dir;
    testjack::SimProcess sim;
    testjack::SimProcess first;
    std::vector<std::unique_ptr<MainWindow>> windows;
    ModalCloser closer;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::ApplicationEnvironment("pairs"));

TEST_P(PairedUpdaters, SecondIsRefusedNamingTheFirstAndTheFirstEndsExact)
{
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime == Runtime::TwoUsers && !noOtherUser().empty()) {
            std::cout << c.name << " left out: " << noOtherUser() << "\n";
            continue;
        }
        startSim();
        if (HasFatalFailure())
            return;
        const std::string holder = startFirst(c);
        const std::string refusal = trySecond(c);
        EXPECT_NE(refusal.find(Refused), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(holder), std::string::npos) << refusal;
        EXPECT_TRUE(finishFirst(c)) << lastBox() << firstErrors();
        EXPECT_EQ(sim.stop(), 0) << simReport();
        EXPECT_NE(simReport().find("flash equals image:  yes"), std::string::npos) << simReport();
        EXPECT_NE(simReport().find("protocol violations: 0"), std::string::npos) << simReport();
    }
}

std::string nameOf(const ::testing::TestParamInfo<testmidi::System>& info)
{
    return testmidi::systemName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Jack, PairedUpdaters, ::testing::Values(testmidi::System::Jack), nameOf);
INSTANTIATE_TEST_SUITE_P(Alsa, PairedUpdaters, ::testing::Values(testmidi::System::Alsa), nameOf);

} // namespace
