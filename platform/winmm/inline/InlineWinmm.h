// A WinMM for the fuzz targets that never starts a thread: one input and one output device,
// messages taken by midiOutLongMsg are recorded and completed only when the target asks, so
// every run of an input is the same sequence of calls.
#pragma once

#include "winmm/WinMM.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace inlinewinmm
{

using Bytes = std::vector<std::uint8_t>;

// Back to no devices open and nothing recorded.
void reset();

// Copies of the messages midiOutLongMsg took since the last call, in order.
std::vector<Bytes> takeSent();

// MOM_DONE, on the calling thread, for every message taken and not yet done.
void completeOutput();

// Headers the open input holds.
std::size_t queuedInputBuffers();

} // namespace inlinewinmm
