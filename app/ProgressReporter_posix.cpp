/*
 * Picks bar or log lines by whether stderr is a terminal.
 */
#include "ProgressReporter.h"

#include <cstdio>
#include <unistd.h>

ProgressReporter ProgressReporter::forStandardError()
{
    return ProgressReporter(stderr, isatty(fileno(stderr)) != 0);
}
