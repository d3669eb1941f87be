// Progress of a piece of work on standard error: on a terminal one line redrawn in place with a
// bar, the percentage, the retries and the time left; otherwise a line at every tenth, so that a
// log stays short.
#pragma once

#include <QCoreApplication>

#include "TimeLeftEstimate.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

class ProgressReporter
{
    Q_DECLARE_TR_FUNCTIONS(ProgressReporter)

public:
    ProgressReporter(std::FILE* stream, bool terminal);
    // Standard error, drawn in place when it is a terminal.
    static ProgressReporter forStandardError();

    // scale: the work behind each count, for the time left.
    void begin(const QString& task, int total,
               const TimeLeftEstimate::Scale& scale = TimeLeftEstimate::Even);
    void update(int done, int retries);
    // A message on a line of its own.
    void note(const QString& message);
    // Leaves the line of the bar, so that what follows starts on a fresh one.
    void end();

private:
    void draw();
    QString timeLeft() const;
    void write(const QString& text);

    std::FILE* stream;
    bool terminal;
    QString task;
    int total = 0;
    int done = 0;
    int retries = 0;
    int lastTenth = -1;
    qint64 lastDrawMs = -1;
    bool barShown = false;
    QElapsedTimer clock;
    TimeLeftEstimate estimate{TimeLeftEstimate::Even};
};
