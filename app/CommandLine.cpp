#include "CommandLine.h"

#include "FirmwareTransfer.h"
#include "ReplyWatch.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace
{

const QString ReplyTimeoutName = QStringLiteral("reply-timeout");

// One description for parsing and for the help text, so the two never disagree.
void describe(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Kelvane+ Update puts new firmware on a Kelvane+ MIDI instrument. Without options it "
        "opens its window."));
    parser.addHelpOption();
    parser.addOption(QCommandLineOption(
        ReplyTimeoutName,
        QStringLiteral("How long to wait for an answer of the instrument before sending again, "
                       "in milliseconds (%1 to %2; default %3). After %4 resends in a row "
                       "without an answer the update stops with a warning.")
            .arg(CommandLine::MinReplyTimeoutMs)
            .arg(CommandLine::MaxReplyTimeoutMs)
            .arg(ReplyWatch::DefaultTimeoutMs)
            .arg(FirmwareTransfer::MaxSilentResends),
        QStringLiteral("ms")));
}

} // namespace

bool CommandLine::parse(const QStringList& arguments, Options& options, QString& error)
{
    QCommandLineParser parser;
    describe(parser);
    options.replyTimeoutMs = ReplyWatch::DefaultTimeoutMs;
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    options.help = parser.isSet(QStringLiteral("help"));
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments()[0]);
        return false;
    }
    if (parser.isSet(ReplyTimeoutName)) {
        bool number = false;
        const int value = parser.value(ReplyTimeoutName).toInt(&number);
        if (!number || value < MinReplyTimeoutMs || value > MaxReplyTimeoutMs) {
            error = QStringLiteral("--reply-timeout takes a number of milliseconds from %1 to %2.")
                        .arg(MinReplyTimeoutMs)
                        .arg(MaxReplyTimeoutMs);
            return false;
        }
        options.replyTimeoutMs = value;
    }
    return true;
}

QString CommandLine::helpText()
{
    QCommandLineParser parser;
    describe(parser);
    return parser.helpText();
}
