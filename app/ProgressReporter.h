// Progress of a piece of work on standard error: on a terminal one line redrawn in place with a
// bar, the percentage, the retries and the time left; otherwise a line at every tenth and at
// least every half minute, so that a log stays short and still shows that the work goes on.
#pragma once

#include <QCoreApplication>

#include "RetryCauses.h"
#include "TimeLeftEstimate.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <functional>

class ProgressReporter
{
    Q_DECLARE_TR_FUNCTIONS(ProgressReporter)

public:
    // Milliseconds on a steady clock.
    using Clock = std::function<std::int64_t()>;

    // A log line comes at least this often, progress or not.
    static constexpr std::int64_t LogLineEveryMs = 30000;

    // Without a clock, the time since construction.
    ProgressReporter(std::FILE* stream, bool terminal, Clock clock = {});
    // Standard error, drawn in place when it is a terminal.
    static ProgressReporter forStandardError();

    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // scale: the work behind each count, for the time left.
    void begin(const QString& task, int total,
               const TimeLeftEstimate::Scale& scale = TimeLeftEstimate::Even);
    void update(int done, int retries);
    // The firmware's retries, with their causes beside the count.
    void update(int done, const RetryCauses& retries);
    // A message on a line of its own.
    void note(const QString& message);
    // Leaves the line of the bar, so that what follows starts on a fresh one; complete: the work
    // is done, and the bar is shown full first.
    void end(bool complete = false);

private:
    void draw(bool force);
    void drawLine(int percent, const QString& left);
    void drawBar(int percent, const QString& left);
    void write(const QString& text);

    std::FILE* stream_;
    bool terminal_;
    Clock clock_;
    QElapsedTimer sinceConstruction_;
    // Redraws while no progress comes: the time left goes on, and a log hears from the work.
    QTimer heartbeat_;
    QString task_;
    int total_ = 0;
    int done_ = 0;
    // "5", or "5 — 2 rejected, 3 resent after a silence".
    QString retries_;
    int lastTenth_ = -1;
    std::int64_t lastDrawMs_ = -1;
    std::int64_t startMs_ = 0;
    bool barShown_ = false;
    TimeLeftEstimate estimate_{TimeLeftEstimate::Even};
};
