// A port name as the platform's device record holds it: UTF-16 in MAXPNAMELEN units with the
// terminator.
#pragma once

#include "winmm/WinMM.h"

#include <string>

namespace winmm_rtmidi
{

// UTF-8 to UTF-16 in full, each malformed sequence one U+FFFD as below.
std::basic_string<WCHAR> toUtf16(const std::string& name);

// UTF-8 to UTF-16, cut to fit with its terminator and never inside a surrogate pair. Each
// malformed sequence (overlong, surrogate, beyond U+10FFFF, cut short, stray byte) becomes one
// U+FFFD, so a bad name never turns into an empty or shortened one.
void toDeviceName(const std::string& name, WCHAR (&target)[MAXPNAMELEN]);

} // namespace winmm_rtmidi
