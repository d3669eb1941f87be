// A support log of the test's own: while it lives, XDG_STATE_HOME names a temporary folder, so
// the entries a test makes are the only ones in the file it reads.
#pragma once

#include "SessionLog.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

class OwnSupportLog
{
public:
    OwnSupportLog()
        : saved_(qgetenv("XDG_STATE_HOME")), had_(qEnvironmentVariableIsSet("XDG_STATE_HOME"))
    {
        qputenv("XDG_STATE_HOME", folder_.path().toLocal8Bit());
    }
    ~OwnSupportLog()
    {
        if (had_)
            qputenv("XDG_STATE_HOME", saved_);
        else
            qunsetenv("XDG_STATE_HOME");
    }
    OwnSupportLog(const OwnSupportLog&) = delete;
    OwnSupportLog& operator=(const OwnSupportLog&) = delete;

    // Each entry as the file holds it, without the empty line that ends it.
    QStringList entries() const
    {
        QFile file(SessionLog::path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList all = QString::fromUtf8(file.readAll()).split(QStringLiteral("\n\n"));
        all.removeAll(QString());
        return all;
    }

    // What an entry is about: its first line after the time, e.g. "connect from the window".
    static QString work(const QString& entry)
    {
        return entry.section(QLatin1Char('\n'), 0, 0).section(QStringLiteral("  "), 1);
    }

    // The value of a line "  label: value" of an entry; empty when it has none.
    static QString field(const QString& entry, const QString& label)
    {
        const QString start = QStringLiteral("\n  ") + label + QStringLiteral(": ");
        const qsizetype at = entry.indexOf(start);
        if (at < 0)
            return QString();
        const qsizetype from = at + start.size();
        const qsizetype end = entry.indexOf(QLatin1Char('\n'), from);
        return entry.mid(from, end < 0 ? -1 : end - from);
    }

private:
    QTemporaryDir folder_;
    QByteArray saved_;
    bool had_;
};
