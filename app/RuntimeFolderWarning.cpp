/*
 * Puts a filter in front of Qt's current message handler, which drops warnings recognised by their
 * text and hands the rest to that handler.
 */
#include "RuntimeFolderWarning.h"

#include <QString>
#include <QtGlobal>

namespace
{

QtMessageHandler previous = nullptr;

bool aboutTheRuntimeFolder(const QString& text)
{
    return text.startsWith(QLatin1String("QStandardPaths: ")) &&
           (text.contains(QLatin1String("XDG_RUNTIME_DIR")) ||
            text.contains(QLatin1String("runtime directory")));
}

void filter(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && aboutTheRuntimeFolder(text))
        return;
    if (previous != nullptr)
        previous(type, context, text);
}

} // namespace

// Call once: a second call would store filter as its own previous handler, and passing a message
// on would recurse without end.
void RuntimeFolderWarning::silence()
{
    // With none installed before, Qt gives back its default handler.
    previous = qInstallMessageHandler(filter);
}
