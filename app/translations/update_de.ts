<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>Kelvane+ Update</source>
        <translation>Kelvane+ Update</translation>
    </message>
    <message>
        <source>Kelvane+ information</source>
        <translation>Kelvane+ Informationen</translation>
    </message>
    <message>
        <source>SN:</source>
        <translation>SN:</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>MIDI IN port</source>
        <translation>MIDI-Eingang</translation>
    </message>
    <message>
        <source>MIDI OUT port</source>
        <translation>MIDI-Ausgang</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>try to connect...</source>
        <translation>verbinde...</translation>
    </message>
    <message>
        <source>Transfer</source>
        <translation>Übertragen</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>transfer successful</source>
        <translation>Übertragung erfolgreich</translation>
    </message>
    <message>
        <source>transfer successful, %1 retries</source>
        <translation>Übertragung erfolgreich, %1 Wiederholungen</translation>
    </message>
    <message>
        <source>The MIDI ports "%1" and "%2" could not be opened.

Another program may be using them: close it and press Connect again. Or unplug the Kelvane+, plug it in again and wait a moment.</source>
        <translation>Die MIDI-Ports „%1“ und „%2“ ließen sich nicht öffnen.

Vielleicht benutzt sie ein anderes Programm: Beenden Sie es und drücken Sie erneut „Verbinden“. Oder ziehen Sie das Kelvane+ ab, stecken Sie es wieder an und warten Sie einen Moment.</translation>
    </message>
</context>
<context>
    <name>CloseQuestion</name>
    <message>
        <source>The update is still running. If you close the window now, the Kelvane+ is left without complete firmware and must be updated again.</source>
        <translation>Das Update läuft noch. Wenn Sie das Fenster jetzt schließen, bleibt das Kelvane+ ohne vollständige Firmware und muss erneut aktualisiert werden.</translation>
    </message>
    <message>
        <source>Keep updating</source>
        <translation>Update fortsetzen</translation>
    </message>
    <message>
        <source>Close anyway</source>
        <translation>Trotzdem schließen</translation>
    </message>
</context>
<context>
    <name>PortListFollower</name>
    <message>
        <source>No MIDI ports found. Connect the Kelvane+ and wait a moment.</source>
        <translation>Keine MIDI-Ports gefunden. Kelvane+ anschließen und einen Moment warten.</translation>
    </message>
</context>
<context>
    <name>PortLock</name>
    <message>
        <source>Another Kelvane+ Update is already using the MIDI port "%1".

Finish the update there and close that window, or choose another port.</source>
        <translation>Ein anderes Kelvane+ Update benutzt den MIDI-Port „%1“ bereits.

Beenden Sie das Update dort und schließen Sie jenes Fenster, oder wählen Sie einen anderen Port.</translation>
    </message>
</context>
<context>
    <name>TimeLeftEstimate</name>
    <message>
        <source>%p% — about %1 left</source>
        <translation>%p% — noch etwa %1</translation>
    </message>
</context>
</TS>
