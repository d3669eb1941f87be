/*
 * Puts the text on the stream and flushes it at once.
 */
#include "ConsoleText.h"

void ConsoleText::write(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
