#include <windows.h>

#include "ProcessExit.h"

#include <cstdio>

namespace
{

// Wine's ntdll exports its version; Windows' has no such name.
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace

int ProcessExit::finish(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // Under Wine, a process that used WinMM's MIDI faults on its normal way out: a thread of
    // Wine's MIDI driver jumps into freed memory while the DLLs detach, and the SIGSEGV replaces
    // the exit code. Our objects are gone and our files closed by now, so ending here skips only
    // the DLLs' own detach.
    if (underWine())
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    return code;
}
