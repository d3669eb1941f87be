#include "ReplyWatch.h"

ReplyWatch::ReplyWatch(QObject* parent) : QObject(parent)
{
    timer.setSingleShot(true);
    timer.setInterval(DefaultTimeoutMs);
    connect(&timer, &QTimer::timeout, this, &ReplyWatch::expired);
}

void ReplyWatch::setTimeout(int ms)
{
    timer.setInterval(ms);
}

void ReplyWatch::expect()
{
    timer.start();
}

void ReplyWatch::answered()
{
    inARow = 0;
    timer.stop();
}

void ReplyWatch::stop()
{
    inARow = 0;
    timer.stop();
}

void ReplyWatch::expired()
{
    emit silent(++inARow);
}
