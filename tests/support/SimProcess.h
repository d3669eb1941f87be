// kelvane-sim (or kelvane-update) as a child process for the real-MIDI tests and benchmarks:
// started with its options, its standard output (the summary) in a file, waited for or stopped.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testjack
{

class SimProcess
{
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // arguments[0] is the program; the summary goes to output, standard error to errors when
    // given (else where the test's goes).
    bool start(std::vector<std::string> arguments, const std::string& output,
               const std::string& errors = {});
    // Whether its output came to hold a line starting with `line` while it ran, within the
    // patience: kelvane-sim says SimReadyLine once its ports exist.
    bool waitForLine(const std::string& line, std::chrono::steady_clock::duration patience);
    // The exit code, or -1 when it did not end within the patience (then it is stopped).
    int wait(std::chrono::steady_clock::duration patience);
    // Asks it to stop and print its summary, and waits for it; its exit code, or -1.
    int stop();
    // Ends it at once, as a pulled cable or a crash would: no summary.
    void kill();
    pid_t pid() const { return pid_; }

private:
    bool running();
    // Whether it ended (and was reaped) within the patience.
    bool endsWithin(std::chrono::steady_clock::duration patience);
    // The exit code of the ended process, once.
    int takeStatus();

    pid_t pid_ = -1;
    int status_ = -1;
    std::string output_;
};

constexpr const char* SimReadyLine = "kelvane-sim: ready on";

std::string readFile(const std::string& path);

// Runs a program to its end; its exit code, or -1 when it did not end within the patience.
int runToEnd(const std::vector<std::string>& arguments, const std::string& output,
             const std::string& errors, std::chrono::steady_clock::duration patience);

} // namespace testjack
