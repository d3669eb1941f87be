// The updater's command line. Everything it sets, a user can set too: the tests shorten the
// reply time-out through the same option.
#pragma once

#include <QString>
#include <QStringList>

class CommandLine
{
public:
    struct Options {
        int replyTimeoutMs;
        bool help = false;
    };

    static constexpr int MinReplyTimeoutMs = 50;
    static constexpr int MaxReplyTimeoutMs = 600000;

    // False with a message for the user when an option is unknown or its value unusable.
    static bool parse(const QStringList& arguments, Options& options, QString& error);
    static QString helpText();
};
