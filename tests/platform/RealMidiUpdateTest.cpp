// A whole update through real MIDI: the window on the RtMidi WinMM layer, kelvane-sim on a
// private JACK server or on the kernel's ALSA sequencer, the instrument checking every message
// with its own parser.
#include "MainWindow.h"
#include "ModalCloser.h"
#include "TestMidiSystem.h"

#include "winmm/WinMM.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

using namespace std::chrono_literals;

// Generous, for a loaded machine: these bound a hang, they measure nothing.
constexpr auto PortPatience = 60s;
constexpr auto UpdatePatience = std::chrono::minutes(15);

std::string ascii(const WCHAR* name)
{
    std::string text;
    for (; *name != 0; ++name)
        text.push_back(static_cast<char>(*name));
    return text;
}

int findRow(QListWidget* list, const QString& prefix, const QString& suffix)
{
    for (int row = 0; row < list->count(); ++row) {
        const QString text = list->item(row)->text();
        if (text.startsWith(prefix) && text.endsWith(suffix))
            return row;
    }
    return -1;
}

bool simulatedPortsListed()
{
    bool in = false;
    bool out = false;
    MIDIINCAPSW inCaps;
    for (UINT i = 0; midiInGetDevCapsW(i, &inCaps, sizeof(inCaps)) == MMSYSERR_NOERROR; ++i)
        in = in || ascii(inCaps.szPname).rfind("Kelvane+ (simulated)", 0) == 0;
    MIDIOUTCAPSW outCaps;
    for (UINT i = 0; midiOutGetDevCapsW(i, &outCaps, sizeof(outCaps)) == MMSYSERR_NOERROR; ++i)
        out = out || ascii(outCaps.szPname).rfind("Kelvane+ (simulated)", 0) == 0;
    return in && out;
}

template <typename Predicate>
bool processEventsUntil(Predicate predicate, std::chrono::steady_clock::duration patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class SimProcess
{
public:
    bool start(std::vector<std::string> arguments, const std::string& output)
    {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const int result = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return result == 0;
    }

    // The exit code, or -1 when it did not end within the patience (then it is stopped).
    int wait(std::chrono::steady_clock::duration patience)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        int status = 0;
        while (pid_ > 0) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGINT);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    ~SimProcess() { wait(10s); }

private:
    pid_t pid_ = -1;
};

std::string readAll(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class RealMidiUpdate : public ::testing::TestWithParam<testmidi::System>
{
};

TEST_P(RealMidiUpdate, WindowUpdatesTheSimulatedInstrumentExactly)
{
    const testmidi::TestMidiSystem system(GetParam());
    if (!system.ready())
        GTEST_SKIP() << system.problem();

    const std::string output = ::testing::TempDir() + "kelvane-sim-" + system.label() + ".txt";
    SimProcess sim;
    // Split mode, with rejections at fixed places and at random.
    ASSERT_TRUE(sim.start({KELVANE_SIM_PATH, "--midi", testmidi::simOption(GetParam()), "--version",
                           "2.10", "--reject", "0,1,5,700,3000", "--reject-rate", "0.002", "--seed",
                           "11", "--image", KELVANE_IMAGE_PATH, "--exit-after-update"},
                          output));
    ASSERT_TRUE(processEventsUntil(simulatedPortsListed, PortPatience));

    int argc = 1;
    char name[] = "realmidi";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    {
        MainWindow window;
        window.show();
        window.initWindow();
        const int in = findRow(window.MidiInList, "Kelvane+ (simulated)", ":out");
        const int out = findRow(window.MidiOutList, "Kelvane+ (simulated)", ":in");
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        window.MidiInList->setCurrentRow(in);
        window.MidiOutList->setCurrentRow(out);

        // The identify request may go out before the system has wired the ports; Connect again
        // until the instrument answers, as a user would.
        const auto until = std::chrono::steady_clock::now() + PortPatience;
        while (window.connectionState != ConnectionState::Connected &&
               std::chrono::steady_clock::now() < until) {
            if (window.connectionState != ConnectionState::Idle)
                window.Connect(); // back to idle
            window.Connect();
            processEventsUntil([&] { return window.connectionState == ConnectionState::Connected; },
                               2s);
        }
        ASSERT_EQ(window.connectionState, ConnectionState::Connected);
        EXPECT_EQ(window.VersionEdit->text(), QString("2.10"));
        EXPECT_FALSE(window.SnEdit->text().isEmpty());

        ModalCloser closer;
        window.Transfer();
        ASSERT_TRUE(processEventsUntil([&] { return !closer.boxes.isEmpty(); }, UpdatePatience));
        EXPECT_TRUE(closer.boxes[0].text.startsWith("transfer successful"))
            << closer.boxes[0].text.toStdString();
        EXPECT_TRUE(closer.boxes[0].text.contains("retries")) << closer.boxes[0].text.toStdString();
        window.Connect(); // Disconnect
        EXPECT_EQ(window.connectionState, ConnectionState::Idle);
    }

    const int exitCode = sim.wait(PortPatience);
    const std::string summary = readAll(output);
    EXPECT_EQ(exitCode, 0) << summary;
    EXPECT_NE(summary.find("protocol violations: 0"), std::string::npos) << summary;
    EXPECT_NE(summary.find("flash equals image:  yes"), std::string::npos) << summary;
}

INSTANTIATE_TEST_SUITE_P(Jack, RealMidiUpdate, ::testing::Values(testmidi::System::Jack),
                         [](const auto& info) { return testmidi::systemName(info.param); });
INSTANTIATE_TEST_SUITE_P(Alsa, RealMidiUpdate, ::testing::Values(testmidi::System::Alsa),
                         [](const auto& info) { return testmidi::systemName(info.param); });

} // namespace
