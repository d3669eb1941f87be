#include "PresetCore.h"

#include <algorithm>
#include <cstring>

static_assert(PresetStore::ProgramBytes == static_cast<std::size_t>(Protocol::PresetBytes),
              "the store holds programs of the size the device sends");

PresetCore::PresetCore(PresetWriter& writer, ReplyWait& wait, ReplyLedger& ledger, Events& events)
    : writer_(writer), wait_(wait), ledger_(ledger), events_(events)
{
}

void PresetCore::start(bool store)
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

void PresetCore::stop()
{
    active_ = false;
    held_ = false;
    wait_.stop();
}

void PresetCore::endStopped()
{
    if (active_)
        finish(Outcome::Stopped);
}

bool PresetCore::handleReply(ReplyResult result)
{
    if (result == ReplyResult::PresetData)
        dataStep();
    else if (result == ReplyResult::PresetAck)
        ackStep();
    else
        return false;
    return true;
}

void PresetCore::ackStep()
{
    if (!active_ || held_)
        return;
    wait_.answered();
    firstRead = false;
    requestCurrent();
}

void PresetCore::dataStep()
{
    // Past the last bank (while the end's handlers run) there is nothing to address.
    if (!active_ || held_ || !PresetStore::contains(bankIndex, programIndex))
        return;
    // A malformed reply carries no program: it is dropped in both modes, and the device, if it
    // stays silent after it, is asked again.
    if (writer_.receivedLength() != Protocol::PresetBytes)
        return;
    wait_.answered();
    if (storeMode)
        storeStep();
    else
        verifyStep();
}

void PresetCore::storeStep()
{
    presetStore.fromDevice(bankIndex, programIndex, writer_.receivedPreset());
    advance();
    next();
}

// Both sides in the device's form: the store's bank-0 offset would otherwise make every bank-0
// program differ from what the device keeps, and the pass would never end.
void PresetCore::verifyStep()
{
    std::uint8_t expected[PresetStore::ProgramBytes];
    presetStore.toDevice(bankIndex, programIndex, expected);
    const bool differs =
        std::memcmp(writer_.receivedPreset(), expected, PresetStore::ProgramBytes) != 0;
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

void PresetCore::advance()
{
    writeBacks_ = 0;
    if (++programIndex == PresetStore::ProgramsPerBank) {
        ++bankIndex;
        programIndex = 0;
    }
    events_.onProgress(bankIndex * PresetStore::ProgramsPerBank + programIndex);
}

void PresetCore::next()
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

void PresetCore::hold(bool atEnd)
{
    held_ = true;
    heldEnd_ = atEnd;
    events_.onFenceNeeded();
}

void PresetCore::fenceBalanced()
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
void PresetCore::sendAgainFromFence()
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
    events_.onProgress(bankIndex * PresetStore::ProgramsPerBank + programIndex);
    requestCurrent();
}

void PresetCore::end()
{
    if (storeMode) {
        storeFilled_ = true;
        finish(Outcome::Complete);
    } else {
        finish(unmatchedPrograms_.empty() ? Outcome::Complete : Outcome::Unmatched);
    }
}

void PresetCore::requestCurrent()
{
    awaitingAck_ = false;
    writer_.requestPreset(static_cast<std::uint8_t>(programIndex),
                          static_cast<std::uint8_t>(bankIndex));
    wait_.expect(Protocol::RequestPresetLength + Protocol::PresetReplyLength);
    ledger_.sent();
}

// Always from the store: a reply that came in meanwhile may have overwritten the link's buffer.
void PresetCore::writeBack()
{
    awaitingAck_ = true;
    std::uint8_t bytes[PresetStore::ProgramBytes];
    presetStore.toDevice(bankIndex, programIndex, bytes);
    writer_.writePreset(static_cast<std::uint8_t>(programIndex),
                        static_cast<std::uint8_t>(bankIndex), bytes);
    wait_.expect(Protocol::WritePresetLength + Protocol::ShortReplyLength);
    ledger_.sent();
}

void PresetCore::resendOutstanding()
{
    if (!active_)
        return;
    if (awaitingAck_)
        writeBack();
    else
        requestCurrent();
}

void PresetCore::finish(Outcome outcome)
{
    // Replies while the handlers run (a message box's loop) find no exchange.
    active_ = false;
    held_ = false;
    wait_.stop();
    events_.onFinished(outcome);
    bankIndex = 0;
    programIndex = 0;
}
