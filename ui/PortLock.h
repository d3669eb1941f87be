// One updater per instrument: a lock file per port in the user's runtime folder, held while
// connected. A second updater on this machine that wants the same port is refused.
#pragma once

#include <QCoreApplication>
#include <QLockFile>
#include <QString>

#include <memory>
#include <vector>

class PortLock
{
    Q_DECLARE_TR_FUNCTIONS(PortLock)

public:
    struct Port {
        QString kind; // "in" or "out": one name can stand for both directions
        QString name;
    };

    // Takes every port's lock, or none. False only when another running updater holds one of
    // them (busyPort() names it); a runtime folder that cannot take lock files locks nothing.
    bool acquire(const std::vector<Port>& ports);
    void release();
    const QString& busyPort() const { return busyPort_; }
    // What to tell the user when acquire failed.
    QString refusal() const;

    static QString lockPath(const Port& port);

private:
    std::vector<std::unique_ptr<QLockFile>> locks_;
    QString busyPort_;
};
