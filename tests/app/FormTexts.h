// The window's user-visible texts with their German catalogue entries, for the layout and the
// start-up tests.
#pragma once

#include <array>

struct FormText {
    const char* objectName; // empty: the window itself
    const char* property;
    const char* source;
    const char* german;
};

// What the form sets, in the form's order.
inline constexpr std::array<FormText, 10> FormTexts = {{
    {"", "windowTitle", "Kelvane+ Update", "Kelvane+ Update"},
    {"groupBox", "title", "Kelvane+ information", "Kelvane+ Informationen"},
    {"label", "text", "SN:", "SN:"},
    {"label_2", "text", "Version:", "Version:"},
    {"groupBox_3", "title", "MIDI IN port", "MIDI-Eingang"},
    {"groupBox_4", "title", "MIDI OUT port", "MIDI-Ausgang"},
    {"ConnectButton", "text", "Connect", "Verbinden"},
    {"TryConText", "text", "Connecting…", "Verbinde…"},
    {"TransferButton", "text", "Transfer", "Übertragen"},
    {"IconLabel", "text", "TextLabel", "TextLabel"},
}};

// What the window's code translates beyond the form.
inline constexpr std::array<FormText, 6> CodeTexts = {{
    {"", "", "Update", "Update"},
    {"", "", "Disconnect", "Trennen"},
    {"", "", "transfer successful", "Übertragung erfolgreich"},
    {"", "", "transfer successful, %1 retries", "Übertragung erfolgreich, %1 Wiederholungen"},
    {"", "", "The Kelvane+ stopped answering. Check the cable and the MIDI ports.",
     "Das Kelvane+ antwortet nicht mehr. Prüfen Sie das Kabel und die MIDI-Ports."},
    {"", "",
     "No answer on these ports. Check that the Kelvane+ is connected and switched on, "
     "and that the right ports are chosen.",
     "Keine Antwort auf diesen Ports. Prüfen Sie, ob das Kelvane+ angeschlossen und "
     "eingeschaltet ist und ob die richtigen Ports gewählt sind."},
}};
