// The Kelvane+ SysEx protocol: message frame, packing, reply decoding and the firmware writer.
#pragma once

#include "MidiPort.h"
#include "Protocol.h"

#include <QString>

class QEvent;

#include <cstdint>
#include <memory>

class DeviceLink
{
public:
    DeviceLink();
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    bool openPorts(int inputIndex, int outputIndex);
    std::uint8_t* imageBuffer();
    static int writeHeader(std::uint8_t* buffer, std::uint8_t command);

    void sendIdentify();
    void requestPreset(std::uint8_t program, std::uint8_t bank);
    void sendPreset(std::uint8_t program, std::uint8_t bank);
    // The write-preset message for these 256 bytes, WritePresetLength bytes into buffer; the
    // same bytes sendPreset sends and a preset file holds.
    static int writePresetMessage(std::uint8_t* buffer, std::uint8_t program, std::uint8_t bank,
                                  const std::uint8_t* data);

    ReplyResult decodeReply(MIDIHDR* header);
    // Whether event carries a received message; if so, its decoding (None without a buffer).
    bool decodeEvent(QEvent* event, ReplyResult& result);
    ReplyResult decodeFrame(const std::uint8_t* data, std::int32_t length);
    void storePresetPayload(std::int32_t length, const std::uint8_t* payload);
    static std::int32_t unpackGroups(std::int32_t length, const std::uint8_t* packed,
                                     std::uint8_t* out);
    static QString serialDisplayText(std::uint32_t serial);
    // The version word as the user reads it: major, a dot, the minor in two digits.
    static QString versionDisplayText(std::int32_t version);

    bool startTransfer();
    bool nextBlock();
    bool resendBlock();
    // Goes back to the block at cursor, which the next nextBlock sends and counts as complete
    // again: the blocks after it were not proven written.
    void rewindTransfer(std::uint32_t cursor);
    // Where the block of the last firmware message sent starts.
    std::uint32_t sentBlockOffset() const { return sentBlockOffset_; }
    bool writeBlock256(bool proceed);
    bool writeBlock512(bool proceed);
    bool writeSingle256(bool proceed);
    bool writeSingle512(bool proceed);
    bool writeSplit256(bool proceed);
    bool writeSplit512(bool proceed);
    void sendSplitPart256(int slice, SysExCommand command);
    void sendSplitPart512(int slice, SysExCommand command);

    std::int32_t retryCount = 0;
    MidiPort port;
    std::uint32_t serialNumber = 0;
    std::int32_t firmwareVersion = 0;
    QString serialText;
    std::uint32_t blockCursor = 0;
    std::uint32_t splitPhase = 0;
    std::unique_ptr<std::uint8_t[]> image;
    std::int32_t presetLength = 0;
    std::uint8_t preset[Protocol::PresetBytes] = {};
    bool splitMode = false;
    // What went out: the length of the last message, and how many in all, over every opening of
    // the ports (a Connect may open them again at each attempt).
    std::int32_t lastSentLength = 0;
    std::uint64_t messagesSent = 0;
    // Messages the port did not take: its device has gone (unplugged, or its ports vanished).
    std::uint64_t sendsFailed = 0;
    // What came in, in all, whatever it held: held against what the instrument sent, it shows
    // what the link lost on the way.
    std::uint64_t messagesReceived = 0;

private:
    void send(std::uint8_t* buffer, int length);
    void decodeIdentify(const std::uint8_t* data, std::int32_t length);

    bool writeBlock(const Protocol::BlockGeometry& block, bool proceed);
    bool writeSingle(const Protocol::BlockGeometry& block, bool proceed);
    bool writeSplit(const Protocol::BlockGeometry& block, bool proceed);
    bool sendBlockMessage(const Protocol::BlockGeometry& block, std::uint32_t offset, int from,
                          int to, SysExCommand command);
    std::uint32_t rewound(const Protocol::BlockGeometry& block) const;
    bool completeBlock();

    // End of the furthest block completed since the transfer started: a block completed again
    // (a resend) is not reported as complete a second time.
    std::uint32_t completedEnd_ = 0;
    // The block of the last firmware message sent.
    std::uint32_t sentBlockOffset_ = 0;
    const Protocol::BlockGeometry* sentBlock_ = &Protocol::Block256;
};
