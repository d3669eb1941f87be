// A WinMM for tests whose output device 0 is cabled to a simulated instrument: every message the
// program sends reaches SimulatedInstrument::receive on the fake WinMM's own thread, and the
// instrument's replies (noise included) arrive at the open input port from there, as from a real
// device. Built on the fake WinMM (tests/fakewinmm): link kelvane::simwinmm and kelvane::fakewinmm.
//
//     sim::SimulatedInstrument instrument;
//     SimulatedWinmm cable(instrument);   // fakewinmm::reset(), then the instrument as peer
//     ... open the ports, run the window ...
//     cable.waitIdle();                   // every message sent so far has been answered
//     cable.inspect([](const sim::SimulatedInstrument& i) { EXPECT_TRUE(i.violations().empty());
//     });
//
// The instrument runs on the fake's thread: read or change it only through inspect() or after
// waitIdle() while nothing is being sent. Destroying the cable waits for the fake's thread and
// removes the peer; the instrument must outlive it.
#pragma once

#include "SimulatedInstrument.h"

#include <mutex>

class SimulatedWinmm
{
public:
    explicit SimulatedWinmm(sim::SimulatedInstrument& instrument);
    ~SimulatedWinmm();
    SimulatedWinmm(const SimulatedWinmm&) = delete;
    SimulatedWinmm& operator=(const SimulatedWinmm&) = delete;

    // Returns when every message sent so far has reached the instrument and its replies have
    // been handed to the input port.
    void waitIdle();

    // Runs f with the instrument while no message is being answered; returns what f returns.
    template <typename F> auto inspect(F f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(instrument_);
    }

private:
    sim::SimulatedInstrument& instrument_;
    std::mutex mutex_;
};
