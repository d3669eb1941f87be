/*
 * Drives whole firmware updates through the window against a simulated instrument joined to it by
 * the fake WinMM. Building a session resets the fake, and connect() has to succeed before update()
 * is called; both run the event loop until the window reaches the awaited state. Clean runs go
 * through such a session too, and their messages are kept per mode.
 */
#include "UpdateSession.h"
#include "QuietLink.h"

#include "EventLoop.h"
#include "FakeWinmm.h"
#include "FirmwareVersions.h"

#include <QCoreApplication>

#include <map>

namespace faults
{

FakeReset::FakeReset()
{
    fakewinmm::reset();
}

UpdateSession::UpdateSession(bool split, const sim::SimulatedInstrument::Faults& faults)
    : instrument(testsupport::modeIdentity(split)), peer(instrument),
      window(std::make_unique<MainWindow>())
{
    instrument.setFaults(faults);
    window->setReplyTimeout(testsupport::QuietLinkTimeoutMs);
}

UpdateSession::~UpdateSession()
{
    // The window goes first, while the closer, cable and instrument still exist; member order
    // alone would destroy the closer before it.
    window.reset();
    fakewinmm::waitIdle();
    QCoreApplication::sendPostedEvents();
}

bool UpdateSession::connect()
{
    window->initWindow();
    window->Connect();
    return testsupport::runUntil(
        [this] { return window->connectionState == ConnectionState::Connected; });
}

bool UpdateSession::update(const std::function<void()>& tick)
{
    const auto boxesBefore = closer.boxes.size();
    window->Transfer();
    const bool ended = testsupport::runUntil(
        [&] { return closer.boxes.size() > boxesBefore && !window->transferRunning(); }, tick);
    testsupport::settle(peer);
    return ended;
}

QString UpdateSession::lastBoxText() const
{
    return closer.boxes.isEmpty() ? QString() : closer.boxes.back().text;
}

const std::vector<sim::Bytes>& cleanRunMessages(bool split)
{
    static std::map<bool, std::vector<sim::Bytes>> runs;
    auto found = runs.find(split);
    if (found != runs.end())
        return found->second;
    std::vector<sim::Bytes> sent;
    {
        UpdateSession session(split);
        // A failed run leaves the list empty, and that empty list is kept for later calls too.
        if (session.connect() && session.update())
            sent = fakewinmm::sentMessages();
    }
    return runs.emplace(split, std::move(sent)).first->second;
}

bool fakeHoldsNothing()
{
    fakewinmm::waitIdle();
    return fakewinmm::openInputPorts() == 0 && fakewinmm::openOutputPorts() == 0 &&
           fakewinmm::preparedInputHeaders() == 0 && fakewinmm::preparedOutputHeaders() == 0 &&
           fakewinmm::outstandingOutput() == 0;
}

} // namespace faults
