// The window on a real MIDI system, driven as a user drives it.
#pragma once

#include "MainWindow.h"

#include <QListWidget>
#include <QString>

#include <chrono>

namespace testmidi
{

// The row whose text starts with prefix and ends with suffix, or -1.
int findRow(const QListWidget* list, const QString& prefix, const QString& suffix);

// Presses Connect until the instrument answers, as a user would while the system wires the
// ports (the identify request may go out before); whether it did within the patience.
bool connectUntilAnswered(MainWindow& window, std::chrono::steady_clock::duration patience);

} // namespace testmidi
