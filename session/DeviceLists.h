// The device names of the MIDI ports as the window lists them: row n names device n, and the
// list stops at the first device without a name.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class MidiPort;

class DeviceLists
{
    Q_DECLARE_TR_FUNCTIONS(DeviceLists)

public:
    // Devices asked for a name at most, per list.
    static constexpr int MaxDevices = 100;

    static QStringList inputs(MidiPort& port);
    static QStringList outputs(MidiPort& port);
    // With both lists empty, what to tell the user when no MIDI system runs at all, or one
    // refused us; empty otherwise.
    static QString noSystemText(MidiPort& port, const QStringList& inputs,
                                const QStringList& outputs);
};
