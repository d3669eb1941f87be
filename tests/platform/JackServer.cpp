/*
 * Runs a private jackd on its dummy driver for as long as a JackServer object lives. The
 * constructor spawns it, blocks until jack_wait can reach it, and only then makes it the default
 * server for this process and the children it starts. A failure throws nothing: it leaves its
 * reason in problem_.
 */
#include "JackServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testjack
{

namespace
{

int runAndWait(std::vector<std::string> arguments)
{
    // These pointers borrow the strings' storage, so arguments must outlive the spawn and stay
    // unchanged.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as -1, like one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool jackdAvailable()
{
    // Needs a shell, since "command" is a builtin.
    return runAndWait({"sh", "-c", "command -v jackd >/dev/null 2>&1"}) == 0;
}

JackServer::JackServer(int period)
{
    if (!jackdAvailable()) {
        problem_ = "jackd is not installed (Debian package jackd2)";
        return;
    }
    // Process id plus the clock's last six digits: a count of 98765432109 gives 432109.
    name_ = "kelvane-test-" + std::to_string(getpid()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    const std::string periodText = std::to_string(period);
    std::vector<std::string> arguments{"jackd", "-n", name_,   "-S", "-d",
                                       "dummy", "-r", "48000", "-p", periodText};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // jackd talks a lot; the tests' output is not the place for it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        problem_ = "jackd could not be started";
        return;
    }
    // Generous: a loaded machine may take a while to bring a server up.
    if (runAndWait({"jack_wait", "-w", "-s", name_, "-t", "60"}) != 0) {
        stop();
        problem_ = "jackd did not come up within 60 s";
        return;
    }
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

JackServer::~JackServer()
{
    stop();
}

void JackServer::stop()
{
    // Makes a second stop harmless, and keeps kill() from getting -1, which would signal every
    // process it may.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

} // namespace testjack
