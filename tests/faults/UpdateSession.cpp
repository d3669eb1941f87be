#include "UpdateSession.h"

#include "FakeWinmm.h"
#include "Settle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <map>

namespace faults
{

namespace
{

// A hang guard only, below the test runner's own; a whole update takes a small part of it even
// under the sanitizers.
constexpr qint64 GiveUpMs = 120000;

} // namespace

sim::SimulatedInstrument::Identity identity(bool split)
{
    sim::SimulatedInstrument::Identity id;
    id.firmwareVersion = split ? SplitVersion : SingleVersion;
    return id;
}

bool runUntil(const std::function<bool()>& done, const std::function<void()>& tick)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (tick)
            tick();
        if (done() || clock.elapsed() > GiveUpMs)
            loop.quit();
    });
    poll.start(1);
    if (!done())
        loop.exec();
    return done();
}

void settle(FaultPeer& peer)
{
    settleWith(peer);
}

FakeReset::FakeReset()
{
    fakewinmm::reset();
}

UpdateSession::UpdateSession(bool split, const sim::SimulatedInstrument::Faults& faults)
    : instrument(identity(split)), peer(instrument), window(std::make_unique<MainWindow>())
{
    instrument.setFaults(faults);
}

UpdateSession::~UpdateSession()
{
    window.reset();
    fakewinmm::waitIdle();
    QCoreApplication::sendPostedEvents();
}

bool UpdateSession::connect()
{
    window->initWindow();
    window->Connect();
    return runUntil([this] { return window->connectionState == ConnectionState::Connected; });
}

bool UpdateSession::update(const std::function<void()>& tick)
{
    const auto boxesBefore = closer.boxes.size();
    window->Transfer();
    const bool ended = runUntil(
        [&] { return closer.boxes.size() > boxesBefore && !window->transferRunning(); }, tick);
    settle(peer);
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
