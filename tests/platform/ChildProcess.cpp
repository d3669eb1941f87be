/*
 * Starts a program with its output sent to files and polls for its end against a deadline. A pid_
 * above zero marks a child not yet reaped; wait() reaps it and sets pid_ back to -1, and
 * interrupt() and the destructor both finish through wait(), so later calls return at once.
 */
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testjack
{

using namespace std::chrono_literals;

bool ChildProcess::start(std::vector<std::string> arguments, const std::string& outputPath,
                         const std::string& errorPath)
{
    // Points into the by-value arguments, which stay alive and unchanged until the spawn returns.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in the order added, so descriptor 1 is already the output file when 2 is
    // copied from it.
    if (errorPath.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int result = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Keeps wait() and kill() off an id that names no child.
    if (result != 0)
        pid_ = -1;
    return result == 0;
}

int ChildProcess::wait(std::chrono::steady_clock::duration patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    int status = 0;
    while (pid_ > 0) {
        // WNOHANG makes this return 0 while the child still runs.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A child ended by a signal has no exit code and gives -1, as a timeout does.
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

int ChildProcess::interrupt(std::chrono::steady_clock::duration patience)
{
    // Without this check kill() would get -1, which signals every process the user may signal.
    if (pid_ > 0)
        kill(pid_, SIGINT);
    return wait(patience);
}

ChildProcess::~ChildProcess()
{
    wait(10s);
}

std::string readAll(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int runProgram(const std::vector<std::string>& arguments, const std::string& outputPath,
               const std::string& errorPath, std::chrono::steady_clock::duration patience)
{
    ChildProcess program;
    if (!program.start(arguments, outputPath, errorPath))
        return -1;
    return program.wait(patience);
}

} // namespace testjack
