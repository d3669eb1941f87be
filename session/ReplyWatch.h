// The reply wait of the window and the command line: the rules of ReplyWait, on the system's
// monotonic clock and a precise timer of the event loop, with the silence as a signal.
#pragma once

#include "ReplyWait.h"

#include <QObject>

#include <memory>

class ReplyWatch : public QObject, public ReplyWait
{
    Q_OBJECT

public:
    // On the system's clock and a precise timer.
    explicit ReplyWatch(QObject* parent = nullptr);
    explicit ReplyWatch(std::unique_ptr<ReplyClock> clock, QObject* parent = nullptr);

signals:
    // No answer came within the wait.
    void silent();
};
