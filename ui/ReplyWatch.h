// Notices an instrument that has not answered. Replies carry no message number, so a time-out
// is only a guess that the answer was lost; the connection therefore resynchronizes after every
// silence, and a guess that comes too early costs an identify and a message sent twice, never a
// reply taken for another. That lets the wait follow the link: a small multiple of the round
// trips measured so far, scaled by the bytes on the wire, between a floor and a ceiling.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class ReplyWatch : public QObject
{
    Q_OBJECT

public:
    // The ceiling, and the wait before anything has been measured. One 1,344-byte firmware
    // message takes 0.43 s on a 31,250-baud MIDI cable; 3 s leaves room for the instrument's
    // own work and a busy MIDI system. --reply-timeout sets it.
    static constexpr int DefaultTimeoutMs = 3000;
    // The floor is this fraction of the ceiling (30 ms by default): below it a busy event loop
    // or a scheduler's hiccup, not the link, decides the round trip. It follows the ceiling, so
    // a user who sets a longer wait for a slow link gets a longer floor too.
    static constexpr int FloorDivisor = 100;
    // Room above the slowest round trip per byte seen lately: jitter on a cable, a busy system.
    static constexpr int WaitMultiple = 4;
    // Each silence in a row doubles the wait, up to the ceiling.
    static constexpr int BackoffFactor = 2;
    // Nothing taken as an answer for this many ceilings: the instrument stopped answering. Five
    // ceilings (15 s by default), so a slow instrument is never given up on sooner than the
    // five fixed 3-second resends of before.
    static constexpr int GiveUpCeilings = 5;
    // A newer, faster round trip pulls the estimate down by this fraction; a slower one raises
    // it at once, so one slow answer is enough to wait longer.
    static constexpr int DecayDivisor = 8;

    explicit ReplyWatch(QObject* parent = nullptr);

    void setTimeout(int ceilingMs);
    int timeout() const { return ceilingMs_; }

    // A message that wants an answer has gone out; wireBytes is the request and its reply.
    void expect(int wireBytes);
    // The answer to the outstanding message came: its round trip is measured and the silence,
    // if there was one, is over.
    void answered();
    // The identify reply that ends a resynchronization: measured like any answer, but the work
    // has not moved on, so the silences in a row and the give-up clock go on.
    void resolved();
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
    bool waiting() const { return timer_.isActive(); }

    // The silence just noticed is real (no answer was waiting to be handled): the number of
    // silences since the last answer, this one included.
    int countSilence() { return ++inARow_; }

signals:
    // No answer came within the wait.
    void silent();

private:
    void expire();

    QTimer timer_;
    QElapsedTimer sentAt_;
    QElapsedTimer lastAnswer_;
    int ceilingMs_ = DefaultTimeoutMs;
    int inARow_ = 0;
    int outstandingBytes_ = 0;
    // The slowest recent round trip, in microseconds per byte on the wire; 0 until measured.
    double microsPerByte_ = 0;
};
