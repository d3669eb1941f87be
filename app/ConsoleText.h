// Text for a standard stream, in the encoding its reader takes. A Windows console shows what it
// is given in its own code page, which is not the program's: there the text goes to the console
// as UTF-16, so that "Prüfen" and "—" arrive as written. Anything else (a file, a pipe, a
// terminal on Linux) gets UTF-8.
#pragma once

#include <QString>

#include <cstdio>

class ConsoleText
{
public:
    // Writes text and flushes the stream: a line must stand even if the process ends abnormally.
    static void write(std::FILE* stream, const QString& text);
};
