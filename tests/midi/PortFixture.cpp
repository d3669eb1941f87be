/*
 * Takes MIDI events as a test receiver and checks the fake platform's call record for balanced
 * prepare and unprepare calls. Tests send through the port, then drain waits for the fake and
 * delivers the posted events to the receiver, which records each message. The receiver holds a raw
 * pointer to the port, so renewing the port has to renew that pointer too.
 */
#include "PortFixture.h"

#include <QCoreApplication>

#include <map>

bool DecodingReceiver::event(QEvent* e)
{
    if (e->type() != MidiEvent::EventType)
        return QObject::event(e);
    auto* midi = static_cast<MidiEvent*>(e);
    MIDIHDR* header = midi->header;
    // The event gives up the header here; this handler returns it to the port below.
    midi->header = nullptr;
    port->addInputBuffer();
    queuedWhileDecoding.push_back(fakewinmm::queuedInputBuffers());
    const auto* data = reinterpret_cast<const std::uint8_t*>(header->lpData);
    // Copied before the release, while the header is still this handler's; dwBytesRecorded bounds
    // the message.
    messages.emplace_back(data, data + header->dwBytesRecorded);
    threads.push_back(QThread::currentThread());
    port->releaseInputBuffer(header);
    return true;
}

void DecodingReceiver::clear()
{
    messages.clear();
    queuedWhileDecoding.clear();
    threads.clear();
}

void PortFixture::SetUp()
{
    fakewinmm::reset();
    port->setReceiver(&receiver);
}

void PortFixture::TearDown()
{
    port.reset();
    drain();
}

void PortFixture::renewPort()
{
    port = std::make_unique<MidiPort>();
    port->setReceiver(&receiver);
    receiver.port = port.get();
}

void PortFixture::drain()
{
    // Waiting comes first, since an event posted after sendPostedEvents returns would stay
    // undelivered.
    fakewinmm::waitIdle();
    QCoreApplication::sendPostedEvents();
}

bool PortFixture::sendCopy(const Bytes& bytes)
{
    auto* data = new std::uint8_t[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), data);
    return port->send(data, static_cast<int>(bytes.size()));
}

void expectEachPreparedHeaderUnpreparedOnce(fakewinmm::Function prepare,
                                            fakewinmm::Function unprepare)
{
    std::map<const MIDIHDR*, int> unprepared; // per live header: unprepare calls so far
    for (const fakewinmm::Call& c : fakewinmm::calls()) {
        if (c.function == prepare && c.result == MMSYSERR_NOERROR) {
            auto it = unprepared.find(c.header);
            if (it != unprepared.end()) {
                EXPECT_EQ(it->second, 1) << "header prepared again before its release";
            }
            // Restarts the count for a reused address: prepare, unprepare, prepare leaves 0, which
            // the last loop reports.
            unprepared[c.header] = 0;
        } else if (c.function == unprepare && c.result != MIDIERR_STILLPLAYING) {
            auto it = unprepared.find(c.header);
            // Leaves the function on failure, before the increment can use the end iterator.
            ASSERT_NE(it, unprepared.end()) << "unprepare of a header never prepared";
            ++it->second;
        }
    }
    for (const auto& [header, count] : unprepared)
        EXPECT_EQ(count, 1) << fakewinmm::name(unprepare) << " calls for header " << header;
}

Bytes sysEx(std::size_t length, std::uint8_t fill)
{
    Bytes bytes(length, fill);
    // length includes both frame bytes, so it must be at least 2: sysEx(4) gives F0 11 11 F7.
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}
