// What kelvane-update says when there is no MIDI system to talk to: none running at all, a JACK
// server that refuses it a client, or one that stops during an update. As real processes; the
// refusing server is a private one that this test fills with clients of its own until it takes
// no more.
#include "JackServer.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;

constexpr auto Patience = 120s;
// More than any JACK server takes.
constexpr int MaxClients = 1000;

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

Outcome run(std::vector<std::string> arguments)
{
    const std::string dir =
        ::testing::TempDir() + "kelvane-midisystem-" + std::to_string(::getpid()) + "-";
    arguments.insert(arguments.begin(), KELVANE_UPDATE_PATH);
    Outcome outcome;
    outcome.exitCode = testjack::runToEnd(arguments, dir + "out.txt", dir + "err.txt", Patience);
    outcome.out = testjack::readFile(dir + "out.txt");
    outcome.err = testjack::readFile(dir + "err.txt");
    return outcome;
}

void quiet(const char*) {}

// An environment variable set (or unset) for one test, and put back after it.
class Variable
{
public:
    Variable(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~Variable() { set(old_); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    void set(const std::optional<std::string>& value) const
    {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }

    const char* name_;
    std::optional<std::string> old_;
};

void withoutDisplay()
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
}

// No sequencer and no server: both the listing and the work say so and what to do, with the
// same exit code, and Qt says nothing of the runtime folder that is not set.
TEST(MidiSystem, NoneAtAllIsSaidWithWhatToDo)
{
    if (::access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer: there is always a MIDI system";
    withoutDisplay();
    const Variable server("JACK_DEFAULT_SERVER", "kelvane-none-" + std::to_string(::getpid()));
    const Variable runtime("XDG_RUNTIME_DIR", std::nullopt);
    const Outcome list = run({"--list-ports"});
    EXPECT_EQ(list.exitCode, 1) << list.out << list.err;
    EXPECT_NE(list.err.find("No MIDI system runs (no ALSA sequencer, no JACK server): load the "
                            "module snd-seq or start JACK."),
              std::string::npos)
        << list.err;
    EXPECT_EQ(list.out.find("(--in)"), std::string::npos) << list.out;
    const Outcome update = run({"--update"});
    EXPECT_EQ(update.exitCode, 1) << update.out << update.err;
    EXPECT_NE((update.out + update.err).find("No MIDI system runs"), std::string::npos)
        << update.out << update.err;
    for (const Outcome* outcome : {&list, &update})
        EXPECT_EQ((outcome->out + outcome->err).find("XDG_RUNTIME_DIR"), std::string::npos)
            << outcome->out << outcome->err;
}

// A private JACK server as the only MIDI system.
class MidiSystemOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::access("/dev/snd/seq", F_OK) == 0)
            GTEST_SKIP() << "this machine has an ALSA sequencer: its ports would be listed, and "
                            "it stays when JACK stops";
        if (!testjack::jackdAvailable())
            GTEST_SKIP() << "jackd is not installed (Debian package jackd2): no real MIDI";
        withoutDisplay();
        server = std::make_unique<testjack::JackServer>();
        if (!server->running())
            GTEST_SKIP() << server->problem();
    }

    std::unique_ptr<testjack::JackServer> server;
};

TEST_F(MidiSystemOnJack, AServerThatRefusesAClientIsNamedWithItsReason)
{
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    std::vector<jack_client_t*> clients;
    for (int i = 0; i < MaxClients; ++i) {
        jack_client_t* client =
            jack_client_open(("filler-" + std::to_string(i)).c_str(), JackNoStartServer, nullptr);
        if (client == nullptr)
            break;
        clients.push_back(client);
    }
    ASSERT_LT(clients.size(), static_cast<std::size_t>(MaxClients)) << "the server took them all";
    const Outcome list = run({"--list-ports"});
    const Outcome update = run({"--update"});
    for (jack_client_t* client : clients)
        jack_client_close(client);
    const std::string refused = "The JACK server refused a new client: ";
    EXPECT_EQ(list.exitCode, 1) << list.out << list.err;
    const std::size_t at = list.err.find(refused);
    ASSERT_NE(at, std::string::npos) << list.err;
    // libjack's own words follow, not nothing.
    EXPECT_NE(list.err.substr(at + refused.size(), 2), ". ") << list.err;
    EXPECT_EQ(update.exitCode, 1) << update.out << update.err;
    EXPECT_NE((update.out + update.err).find(refused), std::string::npos)
        << update.out << update.err;
    EXPECT_EQ((update.out + update.err).find("no port name contains"), std::string::npos);
}

// The only MIDI system stops while the update runs: the text says so and that the update did
// not finish, and the program ends with its failure status, closing the ports of the gone
// server without a crash.
TEST_F(MidiSystemOnJack, AServerStoppingDuringAnUpdateIsSaid)
{
    const std::string dir =
        ::testing::TempDir() + "kelvane-serverstop-" + std::to_string(::getpid()) + "-";
    testjack::SimProcess sim;
    ASSERT_TRUE(sim.start({KELVANE_SIM_PATH, "--midi", "jack"}, dir + "sim.txt"));
    ASSERT_TRUE(sim.waitForLine(testjack::SimReadyLine, Patience));
    testjack::SimProcess updater;
    ASSERT_TRUE(updater.start({KELVANE_UPDATE_PATH, "--update"}, dir + "out.txt", dir + "err.txt"));
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (testjack::readFile(dir + "err.txt").find("Updating the firmware: ") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    server->stop();
    const int exitCode = updater.wait(Patience);
    const std::string err = testjack::readFile(dir + "err.txt");
    EXPECT_EQ(exitCode, 1) << err;
    EXPECT_NE(err.find("The MIDI system stopped (JACK server gone). The update did not finish"),
              std::string::npos)
        << err;
    sim.kill();
}

} // namespace
