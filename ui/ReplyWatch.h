// Notices an instrument that has stopped answering: armed after each message that wants an
// answer, disarmed by a reply the work acts on; each expiry tells the work how many in a row
// have passed, so that it can send again or give up.
#pragma once

#include <QObject>
#include <QTimer>

class ReplyWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 3000;
    // Silent expiries in a row that the work answers with a resend; the next one ends it.
    static constexpr int MaxSilentResends = 5;

    explicit ReplyWatch(QObject* parent = nullptr);

    void setTimeout(int ms);
    int timeout() const { return timer.interval(); }

    void expect();
    void answered();
    void stop();

signals:
    void silent(int inARow);

private:
    void expired();

    QTimer timer;
    int inARow = 0;
};
