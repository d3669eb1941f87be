// A private JACK server with the dummy driver, for tests and benchmarks: started under one of a
// few names of ours that no running server has, pointed at through JACK_DEFAULT_SERVER, stopped
// by its process id.
#pragma once

#include <string>
#include <sys/types.h>

namespace testjack
{

class JackServer
{
public:
    // Frames per period: small, so a cycle is short (64 frames at 48 kHz = 1.3 ms).
    explicit JackServer(int period = 64);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Why the server could not be started (jackd missing, did not come up); empty when running.
    const std::string& problem() const { return problem_; }
    bool running() const { return problem_.empty(); }
    const std::string& name() const { return name_; }
    // Stops the server now (clients see it vanish); the destructor does it otherwise.
    void stop();

private:
    bool start(int period);

    std::string name_;
    std::string problem_;
    pid_t pid_ = -1;
};

// Whether a jackd binary is on PATH.
bool jackdAvailable();

} // namespace testjack
