// Puts the transfer's count on the bar at most once per frame of the display. Replies come far
// faster than a screen shows them, and the bar repaints at once on every new value: on a real
// display that paint, not the update, was most of the window's work.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

class QProgressBar;

class ProgressPace : public QObject
{
public:
    // Where the display does not say how often it shows a frame.
    static constexpr int DefaultFramesPerSecond = 60;

    using Format = std::function<QString()>;

    ProgressPace();

    // The bar's new value and how to make its text. A value after a frame's pause, and the bar's
    // maximum, show at once; one within a frame of the last shows at the frame's end, unless a
    // later one has taken its place.
    void show(QProgressBar* bar, std::int32_t value, Format format);

    static int frameMilliseconds(QProgressBar* bar);

private:
    void apply();

    QTimer frame_;
    QProgressBar* bar_ = nullptr;
    std::int32_t value_ = 0;
    Format format_;
    bool pending_ = false;
};
