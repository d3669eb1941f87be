// Notices an instrument that has stopped answering. Replies carry no message number, so an
// answer that comes after the time-out cannot be told from the answer to the next message: the
// time-out is therefore long, fixed by the slowest real link, never adapted to the pace seen.
#pragma once

#include <QObject>
#include <QTimer>

class ReplyWatch : public QObject
{
    Q_OBJECT

public:
    // One 1,344-byte firmware message takes 0.43 s on a 31,250-baud MIDI cable; 3 s leaves room
    // for the instrument's own work and a busy MIDI system.
    static constexpr int DefaultTimeoutMs = 3000;

    explicit ReplyWatch(QObject* parent = nullptr);

    void setTimeout(int milliseconds);
    int timeout() const { return timer_.interval(); }

    // A message that wants an answer has gone out: wait for it from now on.
    void expect();
    // An answer came: the silence, if there was one, is over.
    void answered();
    void stop();

signals:
    // No answer came within the time-out; inARow counts the expiries since the last answer.
    void silent(int inARow);

private:
    void expire();

    QTimer timer_;
    int inARow_ = 0;
};
