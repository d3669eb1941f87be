// One program run's worth of update machinery for the fault tests: the fake WinMM with a
// simulated instrument on the cable, the window on top, and a closer for its message boxes.
#pragma once

#include "EventLoop.h"
#include "FirmwareVersions.h"
#include "InstrumentCable.h"
#include "MainWindow.h"
#include "ModalCloser.h"
#include "SimulatedInstrument.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace faults
{

// Reset first, so that the fake is in its starting state before the peer is installed.
struct FakeReset {
    FakeReset();
};

class UpdateSession
{
public:
    explicit UpdateSession(bool split, const sim::SimulatedInstrument::Faults& faults = {});
    ~UpdateSession();

    // initWindow, Connect, and the identify reply handled.
    bool connect();
    // Transfer() and everything up to the closing of its message box. tick as for runUntil.
    bool update(const std::function<void()>& tick = {});
    // The text of the last message box, empty when none was shown.
    QString lastBoxText() const;

    FakeReset reset;
    sim::SimulatedInstrument instrument;
    InstrumentCable peer;
    std::unique_ptr<MainWindow> window;
    ModalCloser closer;
};

// What a clean update in this mode sends, computed once per mode and kept.
const std::vector<sim::Bytes>& cleanRunMessages(bool split);

// Whether the fake's ports hold anything: open ports, prepared headers, output not yet done.
bool fakeHoldsNothing();

} // namespace faults
