// The program's last step, after every object of its own is gone: the exit code handed on.
#pragma once

class ProcessExit
{
public:
    // Output flushed; returns code, or ends the process with it where the platform's own way out
    // cannot be trusted with it.
    static int finish(int code);
};
