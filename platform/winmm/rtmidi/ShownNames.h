// The names the device lists show: short where the system's own names repeat themselves, and
// still telling every port apart.
#pragma once

#include "PortDirectory.h"

#include <string>
#include <vector>

namespace winmm_rtmidi
{

// RtMidi names an ALSA port "client:port client-number:port-number". Shown is the port name
// alone where it starts with the client name ("Midi Through:Midi Through Port-0 14:0" shows as
// "Midi Through Port-0"), otherwise "client:port"; the numbers are kept only with withAddress.
// A name not of that form is shown as it is.
std::string alsaShownName(const std::string& name, bool withAddress);

// The client and port numbers at the end of such a name; false when it has none.
bool alsaAddress(const std::string& name, int& client, int& port);

// Sets every port's shown name from its system; ports whose short names are the same in this
// list show their distinct forms instead, so no two rows look alike.
void showDistinctly(std::vector<PortRef>& ports);

} // namespace winmm_rtmidi
