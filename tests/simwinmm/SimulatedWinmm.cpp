/*
 * Makes the simulated instrument the fake WinMM's peer while the object lives, answering under the
 * same lock that inspect() takes, so the two never overlap.
 */
#include "SimulatedWinmm.h"

#include "FakeWinmm.h"

SimulatedWinmm::SimulatedWinmm(sim::SimulatedInstrument& instrument) : instrument_(instrument)
{
    fakewinmm::reset();
    fakewinmm::setPeer([this](const std::uint8_t* data, std::size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        return instrument_.receive(data, length);
    });
}

SimulatedWinmm::~SimulatedWinmm()
{
    fakewinmm::waitIdle();
    fakewinmm::setPeer(nullptr);
}

void SimulatedWinmm::waitIdle()
{
    fakewinmm::waitIdle();
}
