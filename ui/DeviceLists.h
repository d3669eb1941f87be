// The device names of the MIDI ports as the window lists them: row n names device n, and the
// list stops at the first device without a name.
#pragma once

#include <QStringList>

class MidiPort;

class DeviceLists
{
public:
    // Devices asked for a name at most, per list.
    static constexpr int MaxDevices = 100;

    static QStringList inputs(MidiPort& port);
    static QStringList outputs(MidiPort& port);
};
