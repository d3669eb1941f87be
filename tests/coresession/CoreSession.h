// The session's core on a DeviceLink, in the test's own thread and on a clock the test moves: the
// rules the window and the command line run, without their event loop, so a whole update runs
// in milliseconds. The test carries the messages (DeviceLink's port, on a WinMM of the test's
// choice) and the replies (replyCame), and moves the time (VirtualClock).
#pragma once

#include "DeviceLink.h"
#include "FirmwareCore.h"
#include "LinkPresetWriter.h"
#include "LinkWriter.h"
#include "PresetCore.h"
#include "ReplyLedger.h"
#include "ReplyWait.h"
#include "SessionCore.h"
#include "VirtualClock.h"

#include <cstdint>
#include <optional>

class CoreSession : private SessionCore::Host,
                    private FirmwareCore::Events,
                    private PresetCore::Events
{
    // Made before the rules that use them.
    DeviceLink& link_;
    LinkWriter writer_;
    VirtualClock* clock_ = nullptr;
    LinkPresetWriter presets_;

public:
    // The link's ports must be open.
    explicit CoreSession(DeviceLink& link);

    // The identify request of a new connection.
    void connect() { session.opened(); }
    // The update from the link's image buffer, as Update does once identified; false when not.
    bool startUpdate();
    // The preset exchange, as Backup (store) or Restore does once identified; false when not.
    bool startExchange(bool store);
    // The reply decoded and acted on; what it decoded to.
    ReplyResult replyCame(const std::uint8_t* data, std::int32_t length);

    bool succeeded() const { return succeeded_; }
    const std::optional<PresetCore::Outcome>& exchangeOutcome() const { return exchangeOutcome_; }
    const std::optional<StopReason>& stopped() const { return stopped_; }
    bool identified() const { return identified_; }
    std::int32_t progress() const { return progress_; }
    VirtualClock& clock() { return *clock_; }
    const VirtualClock& clock() const { return *clock_; }

    ReplyLedger ledger;
    ReplyWait wait;
    FirmwareCore transfer;
    PresetCore exchange;
    SessionCore session;

private:
    struct Identity {
        std::uint32_t serial = 0;
        std::int32_t version = 0;
        bool split = false;
    };

    void sendIdentify() override { link_.sendIdentify(); }
    bool sameSerial() const override { return link_.serialNumber == kept_.serial; }
    bool sameInstrument() const override { return sameSerial() && link_.splitMode == kept_.split; }
    void keepIdentity() override
    {
        kept_ = {link_.serialNumber, link_.firmwareVersion, link_.splitMode};
    }
    void restoreIdentity() override;
    void onIdentified() override { identified_ = true; }
    void onDeviceInfo() override {}
    void onReadBackEnded(bool) override {}
    void onStillConnecting(bool) override {}
    void onStatusZero() override {}
    void onUpdateStopped(StopReason reason) override { stopped_ = reason; }
    void onPortsGone(StopReason reason) override { stopped_ = reason; }
    void onExchangeStopped(StopReason reason) override
    {
        stopped_ = reason;
        exchange.endStopped();
    }

    // The transfer's block count, or the exchange's position.
    void onProgress(std::int32_t count) override { progress_ = count; }
    void onSuccess(std::int32_t retries) override;
    void onFenceNeeded() override { session.fenceNeeded(); }
    void onRejectedTooOften() override { session.stopWork(StopReason::BlockRejected); }
    void onFinished(PresetCore::Outcome outcome) override
    {
        exchangeOutcome_ = outcome;
        session.exchangeFinished();
    }

    Identity kept_;
    bool identified_ = false;
    bool succeeded_ = false;
    std::optional<StopReason> stopped_;
    std::optional<PresetCore::Outcome> exchangeOutcome_;
    std::int32_t progress_ = 0;
};
