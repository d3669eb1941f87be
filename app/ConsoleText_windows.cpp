#include "ConsoleText.h"

#include <windows.h>

#include <io.h>

#include <string>

namespace
{

// The console behind a stream, or null when the stream goes to a file or a pipe.
HANDLE consoleOf(std::FILE* stream)
{
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    if (handle == -1)
        return nullptr;
    auto* console = reinterpret_cast<HANDLE>(handle);
    DWORD mode = 0;
    return GetConsoleMode(console, &mode) != 0 ? console : nullptr;
}

} // namespace

void ConsoleText::write(std::FILE* stream, const QString& text)
{
    if (HANDLE console = consoleOf(stream)) {
        // What the stream still holds goes first, so that the order stays as written.
        std::fflush(stream);
        const std::wstring wide = text.toStdWString();
        DWORD written = 0;
        if (WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written,
                          nullptr) != 0)
            return;
    }
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}
