/*
 * Chooses the bar when stderr is a terminal, otherwise log lines.
 */
#include "ProgressReporter.h"

#include <cstdio>
#include <io.h>

ProgressReporter ProgressReporter::forStandardError()
{
    return ProgressReporter(stderr, _isatty(_fileno(stderr)) != 0);
}
