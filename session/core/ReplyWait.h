// Notices an instrument that has not answered. Replies carry no message number, so a time-out
// is only a guess that the answer was lost; the connection therefore resynchronizes after every
// silence, and a guess that comes too early costs an identify and a message sent twice, never a
// reply taken for another. That lets the wait follow the link, between a floor and a ceiling:
// a small multiple of the typical round trip per byte of the recent replies, for the link's
// speed, and at least a multiple of the slowest of them, for the instrument's own pauses. A
// reply that comes after the wait gave up on it is a round trip too, so an instrument that
// pauses now and then costs one early guess for its kind of pause, not one for each pause.
#pragma once

#include "ReplyClock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Plain C++: it reads the time from the clock it is given and sets its one deadline there, and
// says through onSilence when the deadline passed.
class ReplyWait
{
public:
    // The ceiling, and the wait before anything has been measured. One 1,344-byte firmware
    // message takes 0.43 s on a 31,250-baud MIDI cable; 3 s leaves room for the instrument's
    // own work and a busy MIDI system. --reply-timeout sets it.
    static constexpr int DefaultTimeoutMs = 3000;
    // The floor is this fraction of the ceiling (30 ms by default), and never below
    // SchedulingFloorMs: below it a busy event loop or a scheduler's hiccup, not the link,
    // decides the round trip. It follows the ceiling, so a user who sets a longer wait for a
    // slow link gets a longer floor too.
    static constexpr int FloorDivisor = 100;
    // What a loaded machine adds to a round trip: the hand-over from the MIDI thread to the
    // event loop and back takes 0.06 ms on an idle machine and up to 7 ms with every core busy
    // twice over; this leaves room for a slower (sanitized) build's own work on top. Below it a
    // loss would cost less, and a busy machine would cost resends.
    static constexpr int SchedulingFloorMs = 25;
    // Room above the typical (median) round trip per byte of the recent replies: jitter on a
    // cable, a busy system, a message larger than those measured. The median is not moved by
    // an instrument's pauses, so they do not make every loss after them cost four pauses.
    static constexpr int WaitMultiple = 4;
    // Room above the slowest round trip seen lately, whatever the size of its message: an
    // instrument's pause (a flash erase) does not scale with the message, and the next one may
    // take up to twice the last, as erase times do.
    static constexpr int PauseMultiple = 2;
    // The round trips remembered. A pause that comes every few dozen messages (an erase every
    // few blocks) is still remembered when the next comes; one pause alone lengthens only the
    // waits of the next this many messages.
    static constexpr std::size_t RecentRoundTrips = 128;
    // Each silence in a row doubles the wait, up to the ceiling.
    static constexpr int BackoffFactor = 2;
    // No firmware or preset reply taken for this many ceilings since the work began or the last
    // one: the instrument stopped answering (identify replies alone do not keep it going). Five
    // ceilings (15 s by default), so a slow instrument is never given up on sooner than the
    // five fixed 3-second resends of before.
    static constexpr int GiveUpCeilings = 5;

    explicit ReplyWait(std::unique_ptr<ReplyClock> clock);
    virtual ~ReplyWait();
    ReplyWait(const ReplyWait&) = delete;
    ReplyWait& operator=(const ReplyWait&) = delete;

    // No answer came within the wait.
    void onSilence(std::function<void()> handler) { silence_ = std::move(handler); }

    void setTimeout(int ceilingMs);
    int timeout() const { return ceilingMs_; }

    // An update or a preset exchange starts: the give-up clock runs from here, not from an
    // answer before it.
    void beginWork();
    // A message that wants an answer has gone out; wireBytes is the request and its reply.
    void expect(int wireBytes);
    // The answer to the outstanding message came: its round trip is measured and the silence,
    // if there was one, is over.
    void answered();
    // The identify reply that ends a resynchronization: measured like any answer, and the
    // instrument is there, so the wait is back at the estimate; but the work has not moved on,
    // so the give-up clock goes on.
    void resolved();
    // A reply to the message given up on came during the resynchronization: its delay since
    // that message went is a round trip the link really has. It, too, brings the wait back.
    void lateReply();
    // Nothing is outstanding any more, and nothing has been measured that the next connection
    // could rely on.
    void stop();
    // Forgets what was measured: another link, or another instrument.
    void forgetRoundTrips();

    // How long the message that goes out now would be waited for.
    int waitFor(int wireBytes) const;
    int silencesInARow() const { return inARow_; }
    // Nothing has been taken as an answer for GiveUpCeilings ceilings.
    bool givenUp() const;
    bool waiting() const { return clock_->armed(); }

    // The silence just noticed is real (no answer was waiting to be handled): the number of
    // silences since the last answer, this one included.
    int countSilence() { return ++inARow_; }

private:
    struct Sent {
        std::int64_t atNs = 0;
        int wireBytes = 0;
        bool valid = false;
    };
    struct RoundTrip {
        double ms = 0;
        double msPerByte = 0;
    };

    void measure(const Sent& sent);
    void summarize();
    int floorMs() const;

    std::unique_ptr<ReplyClock> clock_;
    std::function<void()> silence_;
    int ceilingMs_ = DefaultTimeoutMs;
    int inARow_ = 0;
    // The message waited for, until its answer comes or another goes.
    Sent outstanding_;
    // The message the wait gave up on, until the resynchronization after it ends.
    Sent givenUpOn_;
    // The give-up clock's start; none before the first message after a stop.
    std::int64_t lastAnswerNs_ = 0;
    bool lastAnswerValid_ = false;
    // The recent round trips, oldest overwritten first.
    std::array<RoundTrip, RecentRoundTrips> recent_{};
    std::size_t recentCount_ = 0;
    std::size_t recentNext_ = 0;
    // From the recent round trips: their median per byte, and the slowest whatever its size.
    double typicalMsPerByte_ = 0;
    double slowestMs_ = 0;
};
