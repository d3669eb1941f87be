// The WinMM MIDI interface the port is written against. On Windows this is the system's own;
// elsewhere our declarations of the same shape, implemented by whatever the program links.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>
// The driver queries (DRV_QUERYDEVICEINTERFACE) are declared for drivers only.
#include <mmddk.h>
#else
#include "WinMMDeclarations.h"
#endif
