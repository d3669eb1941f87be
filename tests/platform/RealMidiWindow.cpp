/*
 * Looks up list rows by both ends of their text, and repeats connection attempts on a window until
 * one succeeds or time runs out.
 */
#include "RealMidiWindow.h"

#include "EventLoop.h"

namespace testmidi
{

using namespace std::chrono_literals;

int findRow(const QListWidget* list, const QString& prefix, const QString& suffix)
{
    for (int row = 0; row < list->count(); ++row) {
        const QString text = list->item(row)->text();
        // The two ends may overlap: "ab" matches prefix "ab" with suffix "b". The first match
        // wins.
        if (text.startsWith(prefix) && text.endsWith(suffix))
            return row;
    }
    return -1;
}

bool connectUntilAnswered(MainWindow& window, std::chrono::steady_clock::duration patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    // The deadline is checked only between attempts: with 3s of patience, one begun at 2s may last
    // until 4s.
    while (window.connectionState != ConnectionState::Connected &&
           std::chrono::steady_clock::now() < until) {
        if (window.connectionState != ConnectionState::Idle)
            window.Connect(); // back to idle
        window.Connect();
        testsupport::runUntil([&] { return window.connectionState == ConnectionState::Connected; },
                              2s);
    }
    return window.connectionState == ConnectionState::Connected;
}

} // namespace testmidi
