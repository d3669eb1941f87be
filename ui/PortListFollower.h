// Keeps the two port lists in step with the MIDI systems while the window is not connected:
// row n always names device n, the user's choice survives a refill by name, and the Kelvane+
// is chosen for the user when exactly one port says so.
#pragma once

#include "MidiPort.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

class QLabel;
class QListWidget;

class PortListFollower : public QObject
{
    Q_OBJECT

public:
    static constexpr int RefreshIntervalMs = 1000;

    // hint is the window's place for hints; while following, it says when a list is empty.
    PortListFollower(MidiPort& port, QListWidget* inputs, QListWidget* outputs, QLabel* hint);

    // Asks the systems for their ports now and refills the lists that changed.
    void refresh();
    // While on, refreshes every RefreshIntervalMs and shows the hint when a list is empty.
    void follow(bool on);

    // Both lists have a selected row.
    bool ready() const;
    QString inputName() const;
    QString outputName() const;
    const QLabel* hint() const { return hint_; }

    // The row to select in names: a Kelvane+ that is new against before, else the one named
    // kept, else the only Kelvane+, else row 0 (-1 for no names).
    static int chooseRow(const QStringList& names, const QStringList& before, const QString& kept);

signals:
    // The lists or their selection changed.
    void changed();

private:
    struct List {
        QListWidget* widget;
        QStringList (*names)(MidiPort&);
    };

    bool refill(const List& list);
    void showHint();

    MidiPort& port_;
    List lists_[2];
    QLabel* hint_;
    QTimer timer_;
};
