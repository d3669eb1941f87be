// What the port's tests share: a fresh fake platform per test, a receiver that handles each
// MidiEvent as the window does, and a check that every prepared buffer is unprepared once.
#pragma once

#include "FakeWinmm.h"
#include "MidiEvent.h"
#include "MidiPort.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Handles each event as the window's event operation does through DeviceLink::decodeReply:
// take the header, queue a fresh buffer, read the message, release the buffer.
class DecodingReceiver : public QObject
{
public:
    explicit DecodingReceiver(MidiPort* source) : port(source) {}

    bool event(QEvent* e) override;
    void clear();

    MidiPort* port;
    std::vector<Bytes> messages;
    // Buffers the platform held right after each fresh buffer was queued, before the read.
    std::vector<int> queuedWhileDecoding;
    std::vector<QThread*> threads; // the thread each event was handled on
};

class PortFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Lets the fake's thread finish, then delivers every posted event.
    static void drain();
    // A new port in place of the old one, with the receiver set.
    void renewPort();
    // Sends a copy of bytes through the port, as the link's message builder hands it over.
    bool sendCopy(const Bytes& bytes);

    std::unique_ptr<MidiPort> port = std::make_unique<MidiPort>();
    DecodingReceiver receiver{port.get()};
};

// Every header that `prepare` accepted is passed to `unprepare` exactly once before the next
// time its address is prepared, and none is left out; an unprepare refused because the platform
// still holds the header asks, and does not count. Addresses are reused after a free, so the
// record is read in order.
void expectEachPreparedHeaderUnpreparedOnce(fakewinmm::Function prepare,
                                            fakewinmm::Function unprepare);

Bytes sysEx(std::size_t length, std::uint8_t fill = 0x11);
