// Picks a MIDI port from the names the window would list: by device number, by a part of its
// name that no other port has (any case), or, when none is asked for, the one port whose name
// contains "Kelvane".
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

    // option names the choice in messages ("--in", "--out").
    static Choice choose(const QStringList& names, const QString& wanted, const QString& option);
};
