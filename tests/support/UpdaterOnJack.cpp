/*
 * Gives each test its own JACK server and environment, then runs the two programs through
 * SimProcess and judges them by the files they write. SetUp() comes first, because the server and
 * the file prefix in dir are made there. startSim() polls through update(), so it overwrites
 * out.txt and err.txt.
 */
#include "UpdaterOnJack.h"

#include <cstdlib>
#include <thread>
#include <utility>

namespace testjack
{

using namespace std::chrono_literals;

UpdaterOnJack::UpdaterOnJack(std::string updater, std::string sim, std::string ownFolder)
    : updaterPath(std::move(updater)), simPath(std::move(sim)), folder(std::move(ownFolder))
{
}

void UpdaterOnJack::SetUp()
{
    if (!jackdAvailable())
        GTEST_SKIP() << "jackd is not installed (Debian package jackd2): no real MIDI";
    server = std::make_unique<JackServer>();
    if (!server->running())
        GTEST_SKIP() << server->problem();
    // The programs started later inherit this environment.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    if (folder.empty())
        return;
    // The server's name keeps apart the files of tests running at once: on kelvane-test-0, out.txt
    // becomes kelvane-test-0-out.txt under the folder.
    dir = ::testing::TempDir() + folder + server->name() + "-";
    setenv("XDG_STATE_HOME", (dir + "state").c_str(), 1);
}

Outcome UpdaterOnJack::update(std::vector<std::string> arguments,
                              std::chrono::steady_clock::duration patience)
{
    arguments.insert(arguments.begin(), updaterPath);
    Outcome run;
    run.exitCode = runToEnd(arguments, dir + "out.txt", dir + "err.txt", patience);
    run.out = readFile(dir + "out.txt");
    run.err = readFile(dir + "err.txt");
    return run;
}

void UpdaterOnJack::startSim(SimProcess& sim, std::vector<std::string> arguments)
{
    // The fixed options go in front, so the caller's follow them.
    arguments.insert(arguments.begin(), {simPath, "--midi", "jack"});
    ASSERT_TRUE(sim.start(arguments, dir + "sim.txt"));
    ASSERT_TRUE(sim.waitForLine(SimReadyLine, PortPatience)) << simReport();
    const auto until = std::chrono::steady_clock::now() + PortPatience;
    for (;;) {
        const Outcome list = update({"--list-ports"}, PortPatience);
        ASSERT_EQ(list.exitCode, 0) << list.text();
        const auto outputs = list.out.find("(--out)");
        // The name must stand both before the "(--out)" mark and after it, so one direction alone
        // is not enough. With no mark, outputs is npos, the second search finds nothing and the
        // list is asked for again.
        if (list.out.find("Kelvane+ (simulated)") < outputs &&
            list.out.find("Kelvane+ (simulated)", outputs) != std::string::npos)
            return;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << list.text();
        std::this_thread::sleep_for(200ms);
    }
}

std::string UpdaterOnJack::simReport() const
{
    return readFile(dir + "sim.txt");
}

void UpdaterOnJack::startUpdaterUntil(SimProcess& updater, std::vector<std::string> arguments,
                                      const std::string& name, const std::string& text)
{
    arguments.insert(arguments.begin(), updaterPath);
    const std::string out = dir + name + "-out.txt";
    const std::string err = dir + name + "-err.txt";
    ASSERT_TRUE(updater.start(arguments, out, err));
    const auto until = std::chrono::steady_clock::now() + PortPatience;
    // Only the file is looked at, so text from an updater that has already ended counts too.
    while (readFile(err).find(text) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), until)
            << "no \"" << text << "\" from the updater: " << readFile(err) << readFile(out);
        std::this_thread::sleep_for(50ms);
    }
}

} // namespace testjack
