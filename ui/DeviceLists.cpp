/*
 * Both lists come from one loop, which gets the MidiPort name getter to call as a member pointer.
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
        // A gap is not skipped, since later rows would then stop matching their device numbers.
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
