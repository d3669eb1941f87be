// The session's core on fakes, for the tests of its rules without Qt, port or instrument: the
// writers write down every message the rules send, and the test answers with decoded replies
// and moves the time.
#pragma once

#include "FirmwareCore.h"
#include "FirmwareWriter.h"
#include "PresetCore.h"
#include "PresetStore.h"
#include "PresetWriter.h"
#include "ProgramMarks.h"
#include "ReplyLedger.h"
#include "ReplyWait.h"
#include "SessionCore.h"
#include "VirtualClock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Every message a whole block, numbered from 1; what was sent goes into the log.
class FakeWriter : public FirmwareWriter
{
public:
    explicit FakeWriter(std::vector<std::string>& log) : log_(log) {}

    bool startTransfer() override
    {
        block_ = 0;
        return send("start");
    }
    bool nextBlock() override { return send("next"); }
    bool resendBlock() override { return again("resend"); }
    bool writeAgain(BlockSize size) override
    {
        return again(size == BlockSize::Large ? "again512" : "again256");
    }
    void rewind() override
    {
        log_.emplace_back("rewind");
        block_ = 0;
        completed_ = 0;
    }

    // The block the last message carried, numbered from 1.
    std::uint32_t lastBlock() const { return block_; }

    bool lastEndsBlock() const override { return true; }
    int lastSentLength() const override { return MessageBytes; }
    std::uint32_t sentBlockOffset() const override { return block_ * BlockBytes; }
    std::uint64_t messagesSent() const override { return messages_; }
    std::int32_t retries() const override { return retries_; }
    void countRetry() override { ++retries_; }

    static constexpr int MessageBytes = 300;
    static constexpr std::uint32_t BlockBytes = 256;

private:
    bool send(const char* what)
    {
        log_.emplace_back(what);
        ++messages_;
        ++block_;
        const bool fresh = block_ > completed_;
        completed_ = std::max(completed_, block_);
        return fresh;
    }
    bool again(const char* what)
    {
        log_.emplace_back(what);
        ++messages_;
        return false;
    }

    std::vector<std::string>& log_;
    std::uint32_t block_ = 0;
    std::uint32_t completed_ = 0;
    std::uint64_t messages_ = 0;
    std::int32_t retries_ = 0;
};

// The instrument's programs, as the rig's instrument keeps them: every byte set from its place.
inline std::vector<std::uint8_t> deviceProgram(int bank, int program)
{
    std::vector<std::uint8_t> bytes(PresetStore::ProgramBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(
            (static_cast<std::size_t>(bank) * 31 + static_cast<std::size_t>(program) * 7 + i) &
            0x7F);
    return bytes;
}

// The exchange's messages into the log as "request B P" and "write B P"; the reply's payload is
// what the test puts into received.
class FakePresets : public PresetWriter
{
public:
    explicit FakePresets(std::vector<std::string>& log) : log_(log) {}

    void requestPreset(std::uint8_t program, std::uint8_t bank) override
    {
        note("request", bank, program);
    }
    void writePreset(std::uint8_t program, std::uint8_t bank, const std::uint8_t* bytes) override
    {
        note("write", bank, program);
        written.assign(bytes, bytes + PresetStore::ProgramBytes);
    }
    const std::uint8_t* receivedPreset() const override { return received.data(); }
    std::int32_t receivedLength() const override
    {
        return static_cast<std::int32_t>(received.size());
    }

    static std::string message(const char* what, int bank, int program)
    {
        return std::string(what) + ' ' + std::to_string(bank) + ' ' + std::to_string(program);
    }

    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> written;
    // Where the last message went.
    int lastBank = 0;
    int lastProgram = 0;

private:
    void note(const char* what, std::uint8_t toBank, std::uint8_t toProgram)
    {
        lastBank = toBank;
        lastProgram = toProgram;
        log_.push_back(message(what, lastBank, lastProgram));
    }

    std::vector<std::string>& log_;
};

// One connection on the fakes, identified, nothing running yet. The identify replies are of the
// same instrument unless otherInstrument says otherwise; answer() answers as an instrument that
// holds `device` and keeps what is written, except in the programs marked stubborn.
class Rig : private SessionCore::Host, private FirmwareCore::Events, private PresetCore::Events
{
public:
    Rig()
        : writer_(log), presets_(log), wait_(VirtualClock::made(clock_)),
          transfer(writer_, wait_, ledger_, *this), exchange(presets_, wait_, ledger_, *this),
          session(wait_, ledger_, transfer, exchange, *this)
    {
        for (int bank = 0; bank < PresetStore::Banks; ++bank)
            for (int program = 0; program < PresetStore::ProgramsPerBank; ++program)
                device.push_back(deviceProgram(bank, program));
        wait_.onSilence([this] { session.silence(); });
        session.opened();
        reply(ReplyResult::DeviceInfo);
        log.clear();
    }

    void startUpdate()
    {
        session.beginWork();
        transfer.reset();
        transfer.begin();
        session.workStarted();
    }
    void startExchange(bool store)
    {
        session.beginWork();
        session.workStarted();
        exchange.start(store);
    }

    void reply(ReplyResult result) { session.dispatch(result); }
    // The preset reply with the program the instrument holds at this place.
    void presetReply(int bank, int program)
    {
        presets_.received = held(bank, program);
        reply(ReplyResult::PresetData);
    }
    // The answer the instrument gives to the last message.
    void answer()
    {
        const std::string& last = log.back();
        if (last == "identify") {
            reply(ReplyResult::DeviceInfo);
        } else if (last.rfind("request", 0) == 0) {
            presetReply(presets_.lastBank, presets_.lastProgram);
        } else if (last.rfind("write", 0) == 0) {
            if (!stubborn.marked(presets_.lastBank, presets_.lastProgram))
                held(presets_.lastBank, presets_.lastProgram) = presets_.written;
            reply(ReplyResult::PresetAck);
        } else {
            // What the instrument holds: how often each block was written into it.
            const std::uint32_t block = writer_.lastBlock();
            if (flash.size() < block)
                flash.resize(block);
            ++flash[block - 1];
            reply(ReplyResult::BlockAck24);
        }
    }
    // Answers until the work holds its next message for a fence; where the fence's identify is.
    std::size_t answerToFence()
    {
        for (int i = 0; i <= ReplyLedger::FenceEveryMessages && log.back() != "identify"; ++i)
            answer();
        return log.size() - 1;
    }
    // Answers until the work ends, at most `limit` times.
    void answerAll(int limit = 1 << 14)
    {
        for (int i = 0; i < limit && session.working(); ++i)
            answer();
    }
    void silence() { clock_->expireNow(); }
    int count(const std::string& what) const
    {
        return static_cast<int>(std::count(log.begin(), log.end(), what));
    }
    int countStarting(const std::string& what) const
    {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&what](const auto& sent) {
            return sent.rfind(what, 0) == 0;
        }));
    }
    // The messages sent from `from` on.
    std::vector<std::string> since(std::size_t from) const
    {
        return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
    }
    std::vector<std::uint8_t>& held(int bank, int program)
    {
        const int place = bank * PresetStore::ProgramsPerBank + program;
        return device[static_cast<std::size_t>(place)];
    }

    std::vector<std::string> log;
    std::vector<std::vector<std::uint8_t>> device;
    // Per block, from the first: how often the instrument was given it.
    std::vector<int> flash;
    ProgramMarks stubborn;
    bool otherInstrument = false;
    bool succeeded = false;
    std::optional<StopReason> stopped;
    std::optional<PresetCore::Outcome> outcome;

private:
    void sendIdentify() override { log.emplace_back("identify"); }
    bool sameSerial() const override { return !otherInstrument; }
    bool sameInstrument() const override { return !otherInstrument; }
    void keepIdentity() override {}
    void restoreIdentity() override {}
    void onIdentified() override {}
    void onDeviceInfo() override {}
    void onReadBackEnded(bool) override {}
    void onStillConnecting(bool) override {}
    void onStatusZero() override {}
    void onUpdateStopped(StopReason reason) override { stopped = reason; }
    void onPortsGone(StopReason reason) override { stopped = reason; }
    void onExchangeStopped(StopReason reason) override
    {
        stopped = reason;
        exchange.endStopped();
    }

    // The transfer's and the exchange's alike.
    void onProgress(std::int32_t) override {}
    void onFenceNeeded() override { session.fenceNeeded(); }
    void onSuccess(std::int32_t) override
    {
        succeeded = true;
        session.transferSucceeded();
    }
    void onRejectedTooOften() override { session.stopWork(StopReason::BlockRejected); }
    void onFinished(PresetCore::Outcome end) override
    {
        outcome = end;
        session.exchangeFinished();
    }

    FakeWriter writer_;
    FakePresets presets_;
    VirtualClock* clock_ = nullptr;
    ReplyLedger ledger_;
    ReplyWait wait_;

public:
    FirmwareCore transfer;
    PresetCore exchange;
    SessionCore session;
};
