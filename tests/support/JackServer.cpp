#include "JackServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testjack
{

namespace
{

int runAndWait(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// libjack keeps a semaphore per client as a file in /dev/shm, jack_sem.<uid>_<server>_<client>.
// The server removes a client's when the client closes; one stopped with clients still open, or
// killed with its test, leaves them behind.
constexpr const char* SemaphoreFolder = "/dev/shm";
constexpr const char* SemaphorePrefix = "jack_sem.";
constexpr const char* ServerPrefix = "kelvane-test-";

template <typename Doomed> void removeSemaphores(Doomed doomed)
{
    DIR* folder = opendir(SemaphoreFolder);
    if (folder == nullptr)
        return;
    while (const dirent* entry = readdir(folder)) {
        const std::string file = entry->d_name;
        if (file.rfind(SemaphorePrefix, 0) == 0 && doomed(file))
            unlink((std::string(SemaphoreFolder) + "/" + file).c_str());
    }
    closedir(folder);
}

// The name part after <uid>_, where a server name starts.
std::string afterUser(const std::string& file)
{
    const std::size_t underscore = file.find('_', std::strlen(SemaphorePrefix));
    return underscore == std::string::npos ? std::string() : file.substr(underscore + 1);
}

// libjack's registry in /dev/shm holds eight servers per machine, and frees the entry of a server
// that died without unregistering (killed with its test, say) only when a server of the same
// name starts. Unique names would fill it for good, after which no server starts until the next
// boot; a small set of names reused in turn keeps our dead entries reclaimable.
constexpr int ServerNames = 8;
// libjack can hang in jack_wait's client close when the server it asked goes away meanwhile
// (another test's server of the same name, stopping): bounded, the answer is then "no".
const std::string JackWaitBound = "timeout 15 jack_wait";

// jack_wait -c exits with 0 either way; it says which.
bool serverRunning(const std::string& name)
{
    return runAndWait({"sh", "-c", JackWaitBound + " -c -s \"$0\" 2>/dev/null | grep -qx running",
                       name}) == 0;
}

} // namespace

bool jackdAvailable()
{
    return runAndWait({"sh", "-c", "command -v jackd >/dev/null 2>&1"}) == 0;
}

JackServer::JackServer(int period)
{
    if (!jackdAvailable()) {
        problem_ = "jackd is not installed (Debian package jackd2)";
        return;
    }
    for (int slot = 0; slot < ServerNames; ++slot) {
        const std::string name = ServerPrefix + std::to_string(slot);
        // Another test's server; and with none of that name, what a dead one left is ours to
        // remove.
        if (serverRunning(name))
            continue;
        name_ = name;
        removeSemaphores(
            [this](const std::string& file) { return afterUser(file).rfind(name_ + "_", 0) == 0; });
        if (start(period))
            break;
    }
    if (pid_ <= 0) {
        name_.clear();
        problem_ = "no private jackd came up within 60 s under any of our server names";
        return;
    }
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

// Starts jackd under name_ and waits until it answers; false (nothing left running) when it
// does not, or when it exits at once because a server of that name started just before it.
bool JackServer::start(int period)
{
    const std::string periodText = std::to_string(period);
    std::vector<std::string> arguments{"jackd", "-n", name_,   "-S", "-d",
                                       "dummy", "-r", "48000", "-p", periodText};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // A test that crashes takes its server with it instead of leaving it running.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // jackd talks a lot; the tests' output is not the place for it.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid_ < 0)
        return false;
    // Generous: a loaded machine may take a while to bring a server up. jack_wait -w gives up
    // early when it asks before the server has made its socket, so it is asked again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        // Answered while ours still runs: ours, since a second server of a name exits at once.
        if (runAndWait({"sh", "-c", JackWaitBound + " -w -s \"$0\" -t 5 >/dev/null 2>&1", name_}) ==
                0 &&
            waitpid(pid_, &status, WNOHANG) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
    return false;
}

JackServer::~JackServer()
{
    stop();
}

void JackServer::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // A server that does not end when asked would hang the test: it is said and ended.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "jackd %s did not end within 30 s of SIGTERM: killed\n",
                         name_.c_str());
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    const std::string server = name_ + "_";
    removeSemaphores(
        [&server](const std::string& file) { return afterUser(file).rfind(server, 0) == 0; });
}

} // namespace testjack
