/*
 * Asks the port for one device name after another to build the input and output lists, and words
 * the message for when neither list has an entry. Both lists go through the same loop, which takes
 * the port's query as a member pointer, so they share one numbering and one end rule.
 */
#include "DeviceLists.h"

#include "MidiPort.h"

namespace
{

QStringList names(MidiPort& port, const WCHAR* (MidiPort::*name)(int))
{
    QStringList list;
    for (int device = 0; device < DeviceLists::MaxDevices; ++device) {
        const WCHAR* text = (port.*name)(device);
        // Skipping an unnamed device instead of stopping would shift the later rows off their
        // device numbers.
        if (text == nullptr)
            break;
        list << QString::fromUtf16(reinterpret_cast<const char16_t*>(text));
    }
    return list;
}

} // namespace

QStringList DeviceLists::inputs(MidiPort& port)
{
    return names(port, &MidiPort::inputName);
}

QStringList DeviceLists::outputs(MidiPort& port)
{
    return names(port, &MidiPort::outputName);
}

// The platform's MIDI drivers on Windows are always there; these are the systems of Linux.
QString DeviceLists::noSystemText(MidiPort& port, const QStringList& inputs,
                                  const QStringList& outputs)
{
#ifdef Q_OS_WIN
    Q_UNUSED(port);
    Q_UNUSED(inputs);
    Q_UNUSED(outputs);
    return QString();
#else
    std::basic_string<WCHAR> reason;
    // The order matters: driverMissing() is asked only when both lists are empty, and it fills
    // reason for the test below.
    if (!inputs.isEmpty() || !outputs.isEmpty() || !port.driverMissing(reason))
        return QString();
    // A reason means that a server was there but refused us; without one, no system was found at
    // all.
    if (!reason.empty())
        return tr("The JACK server refused a new client: %1. Try again, or restart the server.")
            .arg(QString::fromUtf16(reinterpret_cast<const char16_t*>(reason.c_str()),
                                    static_cast<qsizetype>(reason.size())));
    return tr("No MIDI system runs (no ALSA sequencer, no JACK server): load the module snd-seq "
              "or start JACK.");
#endif
}
