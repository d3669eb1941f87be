/*
 * Gives each window test a fresh start, the steps tests share, and a final check that no port
 * stays open. A test opens the window first, since connecting and updating go through the window
 * member, then cables a peer and connects. The steps press the window's own buttons and then
 * settle, so what a click leads to has been handled when they return.
 */
#include "WindowFixture.h"
#include "QuietLink.h"

#include "EventLoop.h"
#include "FakeWinmm.h"

#include <QtTest>

#include <initializer_list>

sim::Bytes WindowFixture::deviceReply(std::uint8_t replyByte,
                                      std::initializer_list<std::uint8_t> payload)
{
    // Reserved first: GCC 12 warns (wrongly) about inserting after a short initializer list.
    sim::Bytes bytes;
    bytes.reserve(11 + payload.size());
    for (std::uint8_t value :
         std::initializer_list<std::uint8_t>{0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00})
        bytes.push_back(value);
    bytes.push_back(replyByte);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.push_back(0xF7);
    return bytes;
}

void WindowFixture::init()
{
    fakewinmm::reset();
}

void WindowFixture::cleanup()
{
    // The window goes first, as it may still hold the ports of a test that ended connected; the
    // counts below are taken after that.
    window.reset();
    fakewinmm::waitIdle();
    QCOMPARE(fakewinmm::openInputPorts(), 0);
    QCOMPARE(fakewinmm::openOutputPorts(), 0);
}

std::unique_ptr<MainWindow> WindowFixture::shownWindow()
{
    auto opened = std::make_unique<MainWindow>();
    opened->setReplyTimeout(testsupport::QuietLinkTimeoutMs);
    opened->show();
    opened->initWindow();
    return opened;
}

void WindowFixture::connectWindow(MainWindow& target, InstrumentCable& peer)
{
    target.ConnectButton->click();
    testsupport::settle(peer);
    QCOMPARE(target.connectionState, ConnectionState::Connected);
}

void WindowFixture::openWindow()
{
    window = shownWindow();
}

void WindowFixture::connectTo(InstrumentCable& peer)
{
    connectWindow(*window, peer);
}

void WindowFixture::deliver(InstrumentCable& peer, const sim::Bytes& message)
{
    QVERIFY(fakewinmm::deliverSysEx(message));
    testsupport::settle(peer);
}

void WindowFixture::runUpdate(InstrumentCable& peer)
{
    QVERIFY(window->TransferButton->isEnabled());
    window->TransferButton->click();
    testsupport::settle(peer);
}

void WindowFixture::startTransferHeldFrom(InstrumentCable& peer, std::uint64_t message)
{
    // Set before the click, so that the hold is in place when the transfer's first message goes
    // out. Messages count from 0, the identify request.
    peer.holdFrom(message);
    window->TransferButton->click();
    testsupport::settle(peer);
}
