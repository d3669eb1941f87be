/*
 * Compares the simulated instrument's flash and its recorded violations with what a complete
 * update must leave, and words the first fault found; an empty string means none.
 */
#include "UpdateChecks.h"

#include "TestImage.h"

namespace testsupport
{

const char* firstViolation(const sim::SimulatedInstrument& instrument)
{
    return instrument.violations().empty() ? "" : instrument.violations().front().c_str();
}

QString flashFault(const sim::SimulatedInstrument& instrument)
{
    // A difference in size is also reported as byte 0, for instance when the image resource cannot
    // be read and expectedFlash() comes back empty.
    const long long at = testimage::firstDifference(instrument.flash(), testimage::expectedFlash());
    return at < 0 ? QString() : QStringLiteral("flash differs from the image at byte %1").arg(at);
}

QString updateFault(const sim::SimulatedInstrument& instrument)
{
    QString flash = flashFault(instrument);
    if (!flash.isEmpty())
        return flash;
    if (!instrument.violations().empty())
        return QStringLiteral("violation: %1").arg(QString::fromUtf8(firstViolation(instrument)));
    return {};
}

QString updateFault(const sim::SimulatedInstrument& instrument, const QString& boxText,
                    const QString& expectedText)
{
    if (boxText != expectedText)
        return QStringLiteral("the box said \"%1\", expected \"%2\"").arg(boxText, expectedText);
    return updateFault(instrument);
}

} // namespace testsupport
