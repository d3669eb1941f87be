// Draws the update window as a user sees it after Connect: the simulated instrument answers on
// the in-memory WinMM, the window shows its serial number and version, and the program renders
// itself into a PNG. Used by scripts/screenshot for the README.
//
//   kelvane-screenshot <output.png> [de]
#include "EventLoop.h"
#include "FakeWinmm.h"
#include "InstrumentCable.h"
#include "MainWindow.h"
#include "SimulatedInstrument.h"
#include "Startup.h"

#include <QApplication>
#include <QPixmap>
#include <QTranslator>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace
{

constexpr std::chrono::milliseconds ReplyTimeout = std::chrono::seconds(5);

sim::SimulatedInstrument::Identity instrumentIdentity()
{
    sim::SimulatedInstrument::Identity identity;
    identity.serial = 0x0A1B2C3;
    identity.firmwareVersion = 0x0302; // 2.03: due for the 2.4 update
    return identity;
}

} // namespace

int main(int argc, char* argv[])
{
    QTranslator applicationTranslator;
    QTranslator toolkitTranslator;
    Startup::setIdentity();
    Startup::setStyle();
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output.png> [de]\n", argv[0]);
        return 2;
    }
    const bool german = argc > 2 && std::strcmp(argv[2], "de") == 0;
    Startup::installTranslators(german ? Startup::German : 0, applicationTranslator,
                                toolkitTranslator);

    sim::SimulatedInstrument instrument(instrumentIdentity());
    fakewinmm::reset();
    fakewinmm::setInputDevices({u"Midi Through Port-0", u"Kelvane+ (simulated)"});
    fakewinmm::setOutputDevices({u"Midi Through Port-0", u"Kelvane+ (simulated)"});
    InstrumentCable cable(instrument);

    int result = 1;
    {
        MainWindow window;
        window.show();
        window.setFixedSize(Startup::WindowWidth, Startup::WindowHeight);
        window.initWindow(); // preselects the simulated instrument in both lists
        window.Connect();
        if (testsupport::runUntil(
                [&] { return window.connectionState == ConnectionState::Connected; },
                ReplyTimeout)) {
            QCoreApplication::processEvents();
            result = window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
        } else {
            std::fprintf(stderr, "%s: the instrument did not answer\n", argv[0]);
        }
        window.Connect(); // disconnect: the ports close before the fake goes
    }
    fakewinmm::waitIdle();
    return result;
}
