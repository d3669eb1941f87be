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
        <source>The Kelvane+ stopped answering. Check the cable and the MIDI ports, then press Disconnect and Connect, and Update again.</source>
        <translation>Das Kelvane+ antwortet nicht mehr. Prüfen Sie das Kabel und die MIDI-Ports, drücken Sie dann Trennen und Verbinden und erneut Update.</translation>
    </message>
    <message>
        <source>No answer on these ports. Check that the Kelvane+ is connected and switched on, and that the right ports are chosen.</source>
        <translation>Keine Antwort auf diesen Ports. Prüfen Sie, ob das Kelvane+ angeschlossen und eingeschaltet ist und ob die richtigen Ports gewählt sind.</translation>
    </message>
</context>
</TS>
