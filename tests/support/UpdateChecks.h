// The checks that close a whole update in the tests: the instrument's flash holds the image to
// the byte, the instrument saw no breach of the protocol, and the final box said what was
// expected. Each returns what is wrong, empty when nothing is, for the caller's QVERIFY2, so a
// failure names the first fault instead of a bare false.
#pragma once

#include "SimulatedInstrument.h"

#include <QString>

namespace testsupport
{

// The first violation the instrument recorded, or "" when there is none.
const char* firstViolation(const sim::SimulatedInstrument& instrument);

// Where the flash first differs from the image.
QString flashFault(const sim::SimulatedInstrument& instrument);

// The flash, then the violations.
QString updateFault(const sim::SimulatedInstrument& instrument);

// The box text, then the flash, then the violations.
QString updateFault(const sim::SimulatedInstrument& instrument, const QString& boxText,
                    const QString& expectedText);

} // namespace testsupport
