// Picks a MIDI port from the names the window would list: by device number, by a part of its
// name that no other port has (any case), or, when none is asked for, the one port whose name
// contains "Kelvane". When only one side of the pair is asked for, the other is the port of the
// same device by name.
#pragma once

#include <QCoreApplication>

#include <QString>
#include <QStringList>

class PortMatcher
{
    Q_DECLARE_TR_FUNCTIONS(PortMatcher)

public:
    struct Choice {
        int device = -1; // -1: none chosen, error says why and lists the candidates
        QString error;
    };

    struct Pair {
        Choice in;
        Choice out;
    };

    // option names the choice in messages ("--in", "--out").
    static Choice choose(const QStringList& names, const QString& wanted, const QString& option);
    // Both wanted or neither: each side as choose() picks it. One wanted: that side as choose()
    // picks it and the other its partner().
    static Pair choosePair(const QStringList& inputs, const QStringList& outputs,
                           const QString& inWanted, const QString& outWanted);
    // The port among others that belongs to the device of the port called name: the one of the
    // same name (ALSA lists a device's input and output alike), else the only one of the same
    // client ("client:port", JACK's and the ALSA sequencer's form; JACK calls a second client of
    // a name "name-01"). chosenBy is the option that chose name, otherOption the one that would
    // choose the partner.
    static Choice partner(const QStringList& others, const QString& name, const QString& chosenBy,
                          const QString& otherOption);
};
