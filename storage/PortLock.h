// One updater per instrument: a lock file per port, held while connected, in the machine's lock
// folder that every user shares, or where that cannot be used in a folder of the user's own
// (LockFolder). A second updater on this machine that wants the same port is refused, with the
// holder named as it is. A port's lock is named by its full identity as the MIDI system gives it
// (system, server, client and port), not by its shown name, which is cut to 31 characters; by
// that name, marked as one, only where the system tells nothing more.
#pragma once

#include "FileLock.h"
#include "LockFolder.h"
#include "SessionLog.h"

#include <QCoreApplication>
#include <QString>

#include <memory>
#include <vector>

class MidiPort;

class PortLock
{
    Q_DECLARE_TR_FUNCTIONS(PortLock)

public:
    struct Port {
        QString kind; // "in" or "out": one identity can stand for both directions
        QString name; // as the lists show it, for the user
        QString identity;
    };

    // The two ports of a connection: their device numbers and the names the user chose them by.
    static std::vector<Port> ports(MidiPort& port, int inputDevice, const QString& inputName,
                                   int outputDevice, const QString& outputName);

    // The holder is this process as origin; the locks go to shared when it is fit.
    explicit PortLock(SessionLog::Origin origin = SessionLog::Origin::Window,
                      QString shared = LockFolder::systemFolder());

    // Takes every port's lock, or none; false with refusal() saying why.
    bool acquire(const std::vector<Port>& ports);
    void release();
    // What to tell the user when acquire failed.
    const QString& refusal() const { return refusal_; }

    static QString lockName(const Port& port);

private:
    bool folder(QString& path);

    SessionLog::Origin origin_;
    QString shared_;
    bool fallbackNoted_ = false;
    std::vector<std::unique_ptr<FileLock>> locks_;
    QString refusal_;
};
