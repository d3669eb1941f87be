// Lists the MIDI devices as the port sees them, then opens and closes input 0 and output 0
// through the device link: the port and the link, built against the system's WinMM.
#include "DeviceLink.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{

// The window shows at most this many names per direction.
constexpr int MaxDevices = 100;

std::string utf8(const WCHAR* name)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

template <typename NameQuery> void listDevices(const char* direction, NameQuery name)
{
    int device = 0;
    for (; device < MaxDevices; ++device) {
        const WCHAR* deviceName = name(device);
        if (deviceName == nullptr)
            break;
        std::printf("%s %d: %s\n", direction, device, utf8(deviceName).c_str());
    }
    if (device == 0)
        std::printf("no %s devices\n", direction);
}

} // namespace

int main()
{
    SetConsoleOutputCP(CP_UTF8);

    DeviceLink link;
    listDevices("input", [&link](int device) { return link.port.inputName(device); });
    listDevices("output", [&link](int device) { return link.port.outputName(device); });

    const bool opened = link.openPorts(0, 0);
    std::printf("open input 0 and output 0: %s\n", opened ? "ok" : "failed");
    link.port.close();
    std::printf("closed\n");
    std::fflush(stdout);
    // Wine's ALSA MIDI thread may crash while the DLLs detach at a normal exit; with the ports
    // closed there is nothing left to detach for.
    TerminateProcess(GetCurrentProcess(), opened ? 0 : 1);
    return opened ? 0 : 1;
}
