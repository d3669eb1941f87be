#include "PresetExchange.h"

#include "FirmwareTransfer.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstring>

static_assert(PresetStore::ProgramBytes == static_cast<std::size_t>(Protocol::PresetBytes),
              "the store holds programs of the size the device sends");

PresetExchange::PresetExchange(DeviceLink& deviceLink, ReplyWatch& replyWatch,
                               ReplyLedger& replyLedger, QObject* parent)
    : QObject(parent), link_(deviceLink), watch_(replyWatch), ledger_(replyLedger)
{
}

void PresetExchange::start(bool store)
{
    storeMode = store;
    if (store)
        storeFilled_ = false;
    bankIndex = 0;
    programIndex = 0;
    presetRetries = 0;
    writeBacks_ = 0;
    unmatchedPrograms_.clear();
    differences_.clear();
    checkpoint_ = {};
    previousCheckpoint_ = {};
    held_ = false;
    // The first program is reached like every other, so its first write-back is not a retry.
    firstRead = true;
    active_ = true;
    requestCurrent();
}

void PresetExchange::stop()
{
    active_ = false;
    held_ = false;
    watch_.stop();
}

void PresetExchange::giveUp(WorkStop::Reason reason, const WorkStop::Details& details)
{
    if (!active_)
        return;
    stopReason_ = reason;
    stopDetails_ = details;
    finish(Outcome::Stopped);
}

bool PresetExchange::handleReply(ReplyResult result)
{
    if (result == ReplyResult::PresetData)
        dataStep();
    else if (result == ReplyResult::PresetAck)
        ackStep();
    else
        return false;
    return true;
}

void PresetExchange::ackStep()
{
    if (!active_ || held_)
        return;
    watch_.answered();
    firstRead = false;
    requestCurrent();
}

void PresetExchange::dataStep()
{
    // Past the last bank (while the end's handlers run) there is nothing to address.
    if (!active_ || held_ || !PresetStore::contains(bankIndex, programIndex))
        return;
    // A malformed reply carries no program: it is dropped in both modes, and the device, if it
    // stays silent after it, is asked again.
    if (link_.presetLength != Protocol::PresetBytes)
        return;
    watch_.answered();
    if (storeMode)
        storeStep();
    else
        verifyStep();
}

void PresetExchange::storeStep()
{
    presetStore.fromDevice(bankIndex, programIndex, link_.preset);
    advance();
    next();
}

// Both sides in the device's form: the store's bank-0 offset would otherwise make every bank-0
// program differ from what the device keeps, and the pass would never end.
void PresetExchange::verifyStep()
{
    std::uint8_t expected[PresetStore::ProgramBytes];
    presetStore.toDevice(bankIndex, programIndex, expected);
    const bool differs = std::memcmp(link_.preset, expected, PresetStore::ProgramBytes) != 0;
    if (differs)
        differences_.mark(bankIndex, programIndex);
    if (differs && !compareOnly && writeBacks_ < MaxWriteBacks) {
        if (!firstRead)
            ++presetRetries;
        ++writeBacks_;
        writeBack();
        return;
    }
    if (differs && !compareOnly)
        unmatchedPrograms_.push_back({bankIndex, programIndex});
    advance();
    next();
}

void PresetExchange::advance()
{
    writeBacks_ = 0;
    if (++programIndex == PresetStore::ProgramsPerBank) {
        ++bankIndex;
        programIndex = 0;
    }
    emit progressed(bankIndex * PresetStore::ProgramsPerBank + programIndex);
}

void PresetExchange::next()
{
    if (bankIndex < PresetStore::Banks && !ledger_.fenceDue()) {
        firstRead = true;
        requestCurrent();
        return;
    }
    // Nothing is declared saved or restored before a fence has shown that every reply since the
    // last one answered our own request.
    hold(bankIndex >= PresetStore::Banks);
}

void PresetExchange::hold(bool atEnd)
{
    held_ = true;
    heldEnd_ = atEnd;
    emit fenceNeeded();
}

void PresetExchange::fenceBalanced()
{
    if (!active_ || !held_)
        return;
    held_ = false;
    ledger_.checkpointed();
    if (heldEnd_) {
        end();
        return;
    }
    previousCheckpoint_ = checkpoint_;
    checkpoint_ = {bankIndex, programIndex, presetRetries, unmatchedPrograms_.size(), differences_};
    firstRead = true;
    requestCurrent();
}

// Requests are repeated and write-backs are by program number, so going back costs only time;
// what the walk counted since the fence is forgotten with it.
void PresetExchange::sendAgainFromFence()
{
    if (!active_)
        return;
    held_ = false;
    if (ledger_.lastFenceDistrusted())
        checkpoint_ = previousCheckpoint_;
    ledger_.sendingAgain();
    bankIndex = checkpoint_.bank;
    programIndex = checkpoint_.program;
    presetRetries = checkpoint_.retries;
    unmatchedPrograms_.resize(std::min(unmatchedPrograms_.size(), checkpoint_.unmatched));
    // What was written stays written; only a comparison since the fence may have been with
    // another program's reply.
    if (compareOnly)
        differences_ = checkpoint_.differences;
    writeBacks_ = 0;
    firstRead = true;
    emit progressed(bankIndex * PresetStore::ProgramsPerBank + programIndex);
    requestCurrent();
}

void PresetExchange::end()
{
    if (storeMode) {
        storeFilled_ = true;
        finish(Outcome::Complete);
    } else {
        finish(unmatchedPrograms_.empty() ? Outcome::Complete : Outcome::Unmatched);
    }
}

void PresetExchange::requestCurrent()
{
    awaitingAck_ = false;
    link_.requestPreset(static_cast<std::uint8_t>(programIndex),
                        static_cast<std::uint8_t>(bankIndex));
    watch_.expect(Protocol::RequestPresetLength + Protocol::PresetReplyLength);
    ledger_.sent();
}

// Always from the store: a reply that came in meanwhile may have overwritten the link's buffer.
void PresetExchange::writeBack()
{
    awaitingAck_ = true;
    presetStore.toDevice(bankIndex, programIndex, link_.preset);
    link_.sendPreset(static_cast<std::uint8_t>(programIndex), static_cast<std::uint8_t>(bankIndex));
    watch_.expect(Protocol::WritePresetLength + Protocol::ShortReplyLength);
    ledger_.sent();
}

void PresetExchange::resendOutstanding()
{
    if (!active_)
        return;
    if (awaitingAck_)
        writeBack();
    else
        requestCurrent();
}

void PresetExchange::finish(Outcome outcome)
{
    // Replies while the handlers run (a message box's loop) find no exchange.
    active_ = false;
    held_ = false;
    watch_.stop();
    emit finished(outcome);
    bankIndex = 0;
    programIndex = 0;
}

QString PresetExchange::outcomeText(Outcome outcome) const
{
    switch (outcome) {
    case Outcome::Complete:
        return FirmwareTransfer::successText(presetRetries);
    case Outcome::Unmatched: {
        QStringList names;
        for (const Program& p : unmatchedPrograms_)
            names << QCoreApplication::translate("PresetExchange", "bank %1 program %2")
                         .arg(p.bank)
                         .arg(p.program);
        return QCoreApplication::translate(
                   "PresetExchange",
                   "After %1 write-backs these presets still differ on the Kelvane+: %2. Restore "
                   "again; if the same presets fail again, the instrument does not keep them.")
            .arg(MaxWriteBacks)
            .arg(names.join(QStringLiteral(", ")));
    }
    case Outcome::Stopped:
        break;
    }
    return WorkStop::text(stopReason_, WorkStop::Work::Presets, stopDetails_);
}
