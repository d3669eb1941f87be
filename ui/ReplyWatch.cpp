#include "ReplyWatch.h"

ReplyWatch::ReplyWatch(QObject* parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setInterval(DefaultTimeoutMs);
    connect(&timer_, &QTimer::timeout, this, &ReplyWatch::expire);
}

void ReplyWatch::setTimeout(int milliseconds)
{
    timer_.setInterval(milliseconds);
}

void ReplyWatch::expect()
{
    timer_.start();
}

void ReplyWatch::answered()
{
    inARow_ = 0;
    timer_.stop();
}

void ReplyWatch::stop()
{
    inARow_ = 0;
    timer_.stop();
}

void ReplyWatch::expire()
{
    emit silent(++inARow_);
}
