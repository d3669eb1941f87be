/*
 * Turns the port names RtMidi lists into the names a device list displays, and reads the numbers
 * off their end. Both ALSA functions first look for the trailing address; a name without one is
 * shown whole or reported as having no numbers. The list pass takes each port's short name, counts
 * how often it occurs, and asks the system for the longer form wherever it occurs more than once.
 */
#include "ShownNames.h"

#include <cctype>
#include <charconv>
#include <map>

namespace winmm_rtmidi
{

namespace
{

bool allDigits(const std::string& text, std::size_t from, std::size_t to)
{
    if (from >= to)
        return false;
    for (std::size_t i = from; i < to; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// Where the trailing " client-number:port-number" starts; npos when there is none.
std::size_t addressStart(const std::string& name)
{
    const std::size_t space = name.rfind(' ');
    if (space == std::string::npos)
        return std::string::npos;
    const std::size_t colon = name.find(':', space);
    if (colon == std::string::npos || !allDigits(name, space + 1, colon) ||
        !allDigits(name, colon + 1, name.size()))
        return std::string::npos;
    return space;
}

// A client name may itself hold a colon: any split whose port part starts with its client part
// counts.
std::string withoutRepeatedClient(const std::string& clientAndPort)
{
    // With "A:B:A:B out" the first colon gives "A" and "B:A:B out", no match; the second gives
    // "A:B" and "A:B out", so the latter is returned.
    for (std::size_t colon = clientAndPort.find(':'); colon != std::string::npos;
         colon = clientAndPort.find(':', colon + 1)) {
        const std::string client = clientAndPort.substr(0, colon);
        std::string port = clientAndPort.substr(colon + 1);
        // An empty client would match any port, and ":x" would lose its colon.
        if (!client.empty() && port.compare(0, client.size(), client) == 0)
            return port;
    }
    return clientAndPort;
}

} // namespace

std::string alsaShownName(const std::string& name, bool withAddress)
{
    const std::size_t address = addressStart(name);
    if (address == std::string::npos)
        return name;
    const std::string shown = withoutRepeatedClient(name.substr(0, address));
    return withAddress ? shown + name.substr(address) : shown;
}

bool alsaAddress(const std::string& name, int& client, int& port)
{
    const std::size_t address = addressStart(name);
    if (address == std::string::npos)
        return false;
    const char* const end = name.data() + name.size();
    const auto clientPart = std::from_chars(name.data() + address + 1, end, client);
    // Digits too many for an int end here as false. When only the port number fails, client has
    // already been written.
    if (clientPart.ec != std::errc() || clientPart.ptr == end)
        return false;
    const auto portPart = std::from_chars(clientPart.ptr + 1, end, port);
    return portPart.ec == std::errc() && portPart.ptr == end;
}

void showDistinctly(std::vector<PortRef>& ports)
{
    std::map<std::string, int> uses;
    for (PortRef& port : ports) {
        port.shown = port.system->shownName(port.name, false);
        ++uses[port.shown];
    }
    // A second pass, because a clash is known only once every short name has been counted.
    for (PortRef& port : ports) {
        if (uses[port.shown] > 1)
            port.shown = port.system->shownName(port.name, true);
    }
}

} // namespace winmm_rtmidi
