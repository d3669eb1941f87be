// What the window's test programs share: a fresh fake WinMM for each test, the window shown and
// initialised as at start-up, and after each test no port left open.
#pragma once

#include "InstrumentCable.h"
#include "MainWindow.h"

#include <QObject>

#include <cstdint>
#include <initializer_list>
#include <memory>

// QtTest runs the derived class's private slots; init and cleanup come from here.
class WindowFixture : public QObject
{
    Q_OBJECT

protected slots:
    void init();
    void cleanup();

protected:
    // A message from the device: F0 00 11 22 02, four data bytes, the reply byte, payload, F7.
    static sim::Bytes deviceReply(std::uint8_t replyByte,
                                  std::initializer_list<std::uint8_t> payload = {});
    // A window as the program opens it.
    static std::unique_ptr<MainWindow> shownWindow();
    // Connect pressed and the identify reply handled.
    static void connectWindow(MainWindow& target, InstrumentCable& peer);

    void openWindow();
    void connectTo(InstrumentCable& peer);
    // One SysEx message from the device, and everything it leads to.
    void deliver(InstrumentCable& peer, const sim::Bytes& message);
    // Update pressed, and the whole transfer up to its final box.
    void runUpdate(InstrumentCable& peer);
    // Update pressed, and the transfer up to the message from which on the replies are held.
    void startTransferHeldFrom(InstrumentCable& peer, std::uint64_t message);

    std::unique_ptr<MainWindow> window;
};
