// The log for support: one entry per update, backup and restore, from the window or the command
// line, appended to one file in the user's state folder. Writing it never stands in the way of
// the work: an entry that cannot be written is lost, nothing else.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

class SessionLog
{
public:
    // Connect: the window's connect, refused before any work could be chosen.
    enum class Work { Update, Backup, Restore, Connect };
    enum class Origin { Window, CommandLine };

    struct Retries {
        std::int64_t rejections = 0;
        std::int64_t resends = 0;
        std::int64_t timeouts = 0;
        std::int64_t lateRepliesDropped = 0;
    };

    // What the connection knows at the end of a piece of work; empty texts are left out.
    struct Entry {
        Work work = Work::Update;
        Origin origin = Origin::Window;
        // Invalid: the time of the append.
        QDateTime started;
        QString inputPort;
        QString outputPort;
        // The preset file of a backup or a restore, absolute.
        QString file;
        QString serial;
        QString instrumentVersion;
        // How the firmware went: whole blocks or blocks in parts.
        QString mode;
        QString firmwareSent;
        // What the instrument reported after the update, when it answered.
        QString readBackVersion;
        // False for work that never began (a refused connect or file, no answer): no figures.
        bool ran = true;
        std::int64_t durationMs = 0;
        std::int64_t messagesSent = 0;
        Retries retries;
        // The books of the work: fences that balanced, shifts found, messages sent again.
        std::int64_t fences = 0;
        std::int64_t shiftsFound = 0;
        std::int64_t messagesSentAgain = 0;
        // The final box's or summary line's text, as the user saw it.
        QString finalText;
    };

    // The current file grows to this size; then it becomes the previous file, whose old content
    // goes, so the two together stay under twice this.
    static constexpr std::int64_t MaxBytes = 256 * 1024;
    // Longer final texts (a list of presets that would not take) are cut to fit.
    static constexpr int MaxFinalTextChars = 4096;

    // $XDG_STATE_HOME/kelvane-update/kelvane-update.log (~/.local/state when it is not set) on
    // Linux, the local application data folder on Windows.
    static QString path();
    static QString previousPath();

    // False when the entry could not be written.
    static bool append(const Entry& entry);
    // A remark that belongs to no piece of work (where the port locks are kept), as an entry.
    static bool note(Origin origin, const QString& remark);
    static QString noteText(Origin origin, const QString& remark);
    // The entry as the file holds it, ending in an empty line.
    static QString text(const Entry& entry);
    // The user's folder for state kept across runs, by the platform's rules.
    static QString stateFolder();

private:
    static bool appendText(const QString& entryText);
};
