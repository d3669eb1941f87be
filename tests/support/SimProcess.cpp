/*
 * Runs one child program at a time with its output sent to files, and follows it by polling. The
 * other calls rest on running(), which reaps an ended child without blocking, clears pid_ and
 * keeps the exit code in status_; wait() and stop() then hand that code out once. A child that
 * outlasts its patience gets SIGINT first and SIGKILL after that.
 */
#include "SimProcess.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testjack
{
namespace
{

// Far above the time kelvane-sim and kelvane-update take to end once asked.
constexpr std::chrono::seconds StopPatience{60};

} // namespace

SimProcess::~SimProcess()
{
    // A child still running gets 10 s to end by itself, then stop() adds up to 60 s more before it
    // kills; with no child this returns at once.
    wait(std::chrono::seconds(10));
}

bool SimProcess::start(std::vector<std::string> arguments, const std::string& output,
                       const std::string& errors)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Emptied on opening, so waitForLine() cannot match a line left by an earlier run.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    output_ = output;
    status_ = -1;
    // Unlike posix_spawnp this does not search PATH, so arguments[0] has to be a path. The child
    // inherits the environment, and with it the JACK_DEFAULT_SERVER that JackServer sets.
    const int result = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        pid_ = -1;
    return result == 0;
}

// Reaps it when it has ended, keeping its exit code.
bool SimProcess::running()
{
    int status = 0;
    // Without the check on pid_, waitpid(-1) would reap any child of the test, jackd included.
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Death by a signal has no exit code and reads as -1, like a run that was stopped for
        // lateness.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return pid_ > 0;
}

bool SimProcess::waitForLine(const std::string& line, std::chrono::steady_clock::duration patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Read before asking whether it runs: a line written just before it ended still counts.
        const std::string text = "\n" + readFile(output_);
        // The newline put before both the text and the line ties the match to a line's start, the
        // file's first line included.
        if (text.find("\n" + line) != std::string::npos)
            return true;
        if (!running() || std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int SimProcess::wait(std::chrono::steady_clock::duration patience)
{
    if (!endsWithin(patience)) {
        stop();
        return -1;
    }
    return takeStatus();
}

void SimProcess::kill()
{
    if (!running())
        return;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this wait is short; the status is dropped, and a later stop()
    // returns -1.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int SimProcess::stop()
{
    if (!running())
        return takeStatus();
    ::kill(pid_, SIGINT);
    // A program that does not end when asked would hang the test: it is said and ended.
    if (!endsWithin(StopPatience)) {
        std::fprintf(stderr, "process %d did not end within %lld s of SIGINT: killed\n",
                     static_cast<int>(pid_), static_cast<long long>(StopPatience.count()));
        kill();
        return -1;
    }
    return takeStatus();
}

bool SimProcess::endsWithin(std::chrono::steady_clock::duration patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (running()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int SimProcess::takeStatus()
{
    // Handed out once: a second wait() or stop() on the same run gives -1.
    const int status = status_;
    status_ = -1;
    return status;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as empty, so callers that poll simply try again.
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int runToEnd(const std::vector<std::string>& arguments, const std::string& output,
             const std::string& errors, std::chrono::steady_clock::duration patience)
{
    SimProcess program;
    if (!program.start(arguments, output, errors))
        return -1;
    return program.wait(patience);
}

} // namespace testjack
