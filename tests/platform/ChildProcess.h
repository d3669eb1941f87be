// A program the real-MIDI tests start beside themselves (kelvane-sim, kelvane-update): its
// standard output and error go to files, it inherits the environment (the private JACK server's
// name among it), and it is stopped by its process id when the test no longer waits for it.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testjack
{

class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Standard error joins standard output when errorPath is empty.
    bool start(std::vector<std::string> arguments, const std::string& outputPath,
               const std::string& errorPath = {});
    // The exit code, or -1 when it did not end within the patience (then it is interrupted).
    int wait(std::chrono::steady_clock::duration patience);
    // SIGINT, then its exit code.
    int interrupt(std::chrono::steady_clock::duration patience);

private:
    pid_t pid_ = -1;
};

std::string readAll(const std::string& path);

// Runs a program to its end; its exit code (-1: did not end within the patience).
int runProgram(const std::vector<std::string>& arguments, const std::string& outputPath,
               const std::string& errorPath, std::chrono::steady_clock::duration patience);

} // namespace testjack
