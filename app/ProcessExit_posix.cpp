/*
 * Returns the code unchanged; main's own return then flushes stdio.
 */
#include "ProcessExit.h"

int ProcessExit::finish(int code)
{
    return code;
}
