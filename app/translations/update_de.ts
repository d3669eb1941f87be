<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>BackupTarget</name>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>cannot give the new %1 the owner, group and mode of the old one: %2</source>
        <translation>die neue Datei %1 kann nicht Eigentümer, Gruppe und Rechte der alten erhalten: %2</translation>
    </message>
    <message>
        <source>cannot write %1: %2 is a link of another user&apos;s in a folder anyone may write to, and may point anywhere. Give the path of the file itself.</source>
        <translation>%1 kann nicht geschrieben werden: %2 ist ein Link eines anderen Benutzers in einem Ordner, in den jeder schreiben darf, und kann überallhin zeigen. Geben Sie den Pfad der Datei selbst an.</translation>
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
    <name>CommandLine</name>
    <message>
        <source>List the MIDI input and output ports with their device numbers.</source>
        <translation>Die MIDI-Eingangs- und -Ausgangsports mit ihren Gerätenummern auflisten.</translation>
    </message>
    <message>
        <source>Connect, show the instrument&apos;s serial number and version, and put the built-in firmware on it.</source>
        <translation>Verbinden, Seriennummer und Version des Instruments anzeigen und die eingebaute Firmware aufspielen.</translation>
    </message>
    <message>
        <source>file</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Read all 2,048 presets (16 banks of 128 programs) of the instrument and save them in a .syx file.</source>
        <translation>Alle 2.048 Presets (16 Bänke mit 128 Programmen) des Instruments lesen und in einer .syx-Datei speichern.</translation>
    </message>
    <message>
        <source>Check the .syx file, put its presets back on the instrument and read every one back; a preset that differs is written again.</source>
        <translation>Die .syx-Datei prüfen, ihre Presets auf das Instrument zurückspielen und jedes zurücklesen; ein abweichendes Preset wird erneut geschrieben.</translation>
    </message>
    <message>
        <source>Kelvane+ Update puts new firmware on a Kelvane+ MIDI instrument. Without options it opens its window. With --list-ports, --update, --backup-presets or --restore-presets it does that work without a window: progress and what failed on standard error, one line on standard output when the work is done. Every update, backup and restore is noted in a log for support (--log).
Exit codes: 0 done; 1 the work failed or could not begin (no MIDI system running, no answer, the instrument stopped answering, a preset that would not take); 2 bad usage (unknown option, missing or ambiguous port, a file that cannot be read or is not a valid preset file, the window asked for without a display); %1</source>
        <translation>Kelvane+ Update spielt neue Firmware auf ein Kelvane+-MIDI-Instrument. Ohne Optionen öffnet es sein Fenster. Mit --list-ports, --update, --backup-presets oder --restore-presets erledigt es diese Arbeit ohne Fenster: Fortschritt und Fehler auf der Standardfehlerausgabe, eine Zeile auf der Standardausgabe, wenn die Arbeit erledigt ist. Jedes Update, jede Sicherung und jede Wiederherstellung wird in einem Protokoll für den Support festgehalten (--log).
Exit-Codes: 0 erledigt; 1 die Arbeit ist fehlgeschlagen oder konnte nicht beginnen (kein MIDI-System läuft, keine Antwort, das Instrument antwortet nicht mehr, ein Preset wurde nicht übernommen); 2 falscher Aufruf (unbekannte Option, fehlender oder mehrdeutiger Port, eine Datei, die nicht gelesen werden kann oder keine gültige Preset-Datei ist, das Fenster ohne Bildschirm verlangt); %1</translation>
    </message>
    <message>
        <source>The MIDI input port the instrument answers on: its device number, or a part of its name (any case) that only it has. Default: the one input port whose name contains &quot;Kelvane&quot;.</source>
        <translation>Der MIDI-Eingangsport, auf dem das Instrument antwortet: seine Gerätenummer oder ein Teil seines Namens (Groß-/Kleinschreibung egal), den nur er hat. Standard: der eine Eingangsport, dessen Name &quot;Kelvane&quot; enthält.</translation>
    </message>
    <message>
        <source>port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>The MIDI output port to the instrument, chosen as with --in. Given alone, either of the two also picks the other port of the same device by its name.</source>
        <translation>Der MIDI-Ausgangsport zum Instrument, gewählt wie bei --in. Allein angegeben, wählt jede der beiden Optionen auch den anderen Port desselben Geräts nach seinem Namen.</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation>Unerwartetes Argument &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Give only one of --list-ports, --update, --backup-presets and --restore-presets.</source>
        <translation>Geben Sie nur eine der Optionen --list-ports, --update, --backup-presets und --restore-presets an.</translation>
    </message>
    <message>
        <source>--in and --out choose the ports for --update, --backup-presets and --restore-presets.</source>
        <translation>--in und --out wählen die Ports für --update, --backup-presets und --restore-presets.</translation>
    </message>
    <message>
        <source>--reply-timeout takes a number of milliseconds from %1 to %2.</source>
        <translation>--reply-timeout erwartet eine Zahl von Millisekunden von %1 bis %2.</translation>
    </message>
    <message>
        <source>Print the program&apos;s version.</source>
        <translation>Die Version des Programms ausgeben.</translation>
    </message>
    <message>
        <source>Print where the log of every update, backup and restore is kept (for support).</source>
        <translation>Ausgeben, wo das Protokoll jedes Updates, jeder Sicherung und jeder Wiederherstellung liegt (für den Support).</translation>
    </message>
    <message>
        <source>Try &apos;%1 --help&apos;.</source>
        <translation>Weitere Informationen mit &apos;%1 --help&apos;.</translation>
    </message>
    <message>
        <source>The longest wait for an answer of the instrument before asking it again, in milliseconds (%1 to %2; default %3); shorter waits follow the pace measured on the link. When nothing has answered for %4 times this wait, the update or the preset exchange stops with a warning.</source>
        <translation>Die längste Wartezeit auf eine Antwort des Instruments, bevor erneut gefragt wird, in Millisekunden (%1 bis %2; Standard %3); kürzere Wartezeiten folgen dem auf der Verbindung gemessenen Tempo. Wenn %4-mal so lange nichts geantwortet hat, endet das Update oder der Preset-Austausch mit einer Warnung.</translation>
    </message>
    <message>
        <source>No display for the window (neither DISPLAY nor WAYLAND_DISPLAY is set). Without one, use --list-ports, --update, --backup-presets FILE or --restore-presets FILE; see &apos;%1 --help&apos;.</source>
        <translation>Kein Bildschirm für das Fenster (weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt). Ohne ihn verwenden Sie --list-ports, --update, --backup-presets DATEI oder --restore-presets DATEI; siehe &apos;%1 --help&apos;.</translation>
    </message>
    <message>
        <source>Built-in firmware: %1</source>
        <translation>Eingebaute Firmware: %1</translation>
    </message>
    <message>
        <source>With --restore-presets: read the instrument&apos;s presets, compare them with the file and list those that differ, writing nothing.</source>
        <translation>Mit --restore-presets: die Presets des Instruments lesen, mit der Datei vergleichen und die abweichenden auflisten, ohne etwas zu schreiben.</translation>
    </message>
    <message>
        <source>--dry-run goes with --restore-presets only.</source>
        <translation>--dry-run gehört nur zu --restore-presets.</translation>
    </message>
</context>
<context>
    <name>CommandRunner</name>
    <message>
        <source>MIDI input ports (--in):</source>
        <translation>MIDI-Eingangsports (--in):</translation>
    </message>
    <message>
        <source>MIDI output ports (--out):</source>
        <translation>MIDI-Ausgangsports (--out):</translation>
    </message>
    <message>
        <source>Nothing was sent: %1. Restore from a file that --backup-presets wrote.</source>
        <translation>Nichts wurde gesendet: %1. Stellen Sie aus einer Datei wieder her, die --backup-presets geschrieben hat.</translation>
    </message>
    <message>
        <source>Nothing was sent: %1. Choose a file in a folder you can write to.</source>
        <translation>Nichts wurde gesendet: %1. Wählen Sie eine Datei in einem Ordner, in den Sie schreiben können.</translation>
    </message>
    <message>
        <source>Connecting to the Kelvane+: input &quot;%1&quot;, output &quot;%2&quot;</source>
        <translation>Verbinde mit dem Kelvane+: Eingang &quot;%1&quot;, Ausgang &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Kelvane+ serial number %1, firmware %2</source>
        <translation>Kelvane+ Seriennummer %1, Firmware %2</translation>
    </message>
    <message>
        <source>No answer from the Kelvane+ on &quot;%1&quot; and &quot;%2&quot;. Check that it is connected and switched on, and that these are its ports (--list-ports).</source>
        <translation>Keine Antwort vom Kelvane+ auf &quot;%1&quot; und &quot;%2&quot;. Prüfen Sie, ob es angeschlossen und eingeschaltet ist und ob dies seine Ports sind (--list-ports).</translation>
    </message>
    <message>
        <source>Updating the firmware</source>
        <translation>Firmware-Update</translation>
    </message>
    <message>
        <source>Reading the presets</source>
        <translation>Presets lesen</translation>
    </message>
    <message>
        <source>Restoring the presets</source>
        <translation>Presets wiederherstellen</translation>
    </message>
    <message>
        <source>%1: the presets of %2 are on the Kelvane+; %3</source>
        <translation>%1: die Presets aus %2 sind auf dem Kelvane+; %3</translation>
    </message>
    <message>
        <source>The presets were read, but %1. Run the backup again with a file you can write.</source>
        <translation>Die Presets wurden gelesen, aber %1. Starten Sie die Sicherung erneut mit einer Datei, die Sie schreiben können.</translation>
    </message>
    <message>
        <source>%1: the %2 presets are saved in %3</source>
        <translation>%1: die %2 Presets sind in %3 gespeichert</translation>
    </message>
    <message>
        <source>Installing firmware %1 on the Kelvane+ (it now runs %2)</source>
        <translation>Firmware %1 wird auf das Kelvane+ gespielt (es läuft jetzt mit %2)</translation>
    </message>
    <message>
        <source>Comparing the presets</source>
        <translation>Presets vergleichen</translation>
    </message>
</context>
<context>
    <name>DeviceLists</name>
    <message>
        <source>The JACK server refused a new client: %1. Try again, or restart the server.</source>
        <translation>Der JACK-Server hat einen neuen Client abgelehnt: %1. Versuchen Sie es erneut, oder starten Sie den Server neu.</translation>
    </message>
    <message>
        <source>No MIDI system runs (no ALSA sequencer, no JACK server): load the module snd-seq or start JACK.</source>
        <translation>Kein MIDI-System läuft (kein ALSA-Sequencer, kein JACK-Server): laden Sie das Modul snd-seq oder starten Sie JACK.</translation>
    </message>
</context>
<context>
    <name>FileLock</name>
    <message>
        <source>it is not a regular file</source>
        <translation>sie ist keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>it has more than one name (a hard link)</source>
        <translation>sie hat mehr als einen Namen (ein harter Link)</translation>
    </message>
    <message>
        <source>it belongs to another user and is not open to everyone</source>
        <translation>sie gehört einem anderen Benutzer und ist nicht für alle offen</translation>
    </message>
    <message>
        <source>it is a symbolic link</source>
        <translation>sie ist ein symbolischer Link</translation>
    </message>
</context>
<context>
    <name>InterruptGuard</name>
    <message>
        <source>129, 130 and 143 stopped by SIGHUP, SIGINT and SIGTERM.</source>
        <translation>129, 130 und 143 durch SIGHUP, SIGINT und SIGTERM abgebrochen.</translation>
    </message>
    <message>
        <source>130 stopped by Ctrl+C, 149 by Ctrl+Break, 129 by closing the console window, 143 by logging off or shutting down.</source>
        <translation>130 durch Strg+C abgebrochen, 149 durch Strg+Pause, 129 durch Schließen des Konsolenfensters, 143 durch Abmelden oder Herunterfahren.</translation>
    </message>
    <message>
        <source>Stopped by %1 after %2% of the firmware was sent. The Kelvane+ now holds unfinished firmware: leave it connected and run kelvane-update --update again before you use it.</source>
        <translation>Durch %1 abgebrochen, nachdem %2% der Firmware gesendet waren. Das Kelvane+ hat jetzt unvollständige Firmware: Lassen Sie es angeschlossen und führen Sie kelvane-update --update erneut aus, bevor Sie es benutzen.</translation>
    </message>
    <message>
        <source>Stopped by %1 after %2 of the %3 presets were restored. The Kelvane+ now holds unfinished presets, some from %4 and some as they were: run kelvane-update --restore-presets %4 again to finish.</source>
        <translation>Durch %1 abgebrochen, nachdem %2 der %3 Presets wiederhergestellt waren. Das Kelvane+ hat jetzt unvollständige Presets, einige aus %4 und einige wie zuvor: Führen Sie kelvane-update --restore-presets %4 erneut aus, um die Wiederherstellung abzuschließen.</translation>
    </message>
    <message>
        <source>Stopped by %1 after %2 of the %3 presets were read. %4 was not written; the presets on the Kelvane+ are unchanged. Run the backup again.</source>
        <translation>Durch %1 abgebrochen, nachdem %2 der %3 Presets gelesen waren. %4 wurde nicht geschrieben; die Presets auf dem Kelvane+ sind unverändert. Starten Sie die Sicherung erneut.</translation>
    </message>
    <message>
        <source>Stopped by %1 before any work began; nothing was changed on the Kelvane+.</source>
        <translation>Durch %1 abgebrochen, bevor die Arbeit begann; am Kelvane+ wurde nichts verändert.</translation>
    </message>
    <message>
        <source>Stopped by %1 after %2 of the %3 presets were compared with %4; nothing was written to the Kelvane+.</source>
        <translation>Durch %1 abgebrochen, nachdem %2 der %3 Presets mit %4 verglichen waren; auf das Kelvane+ wurde nichts geschrieben.</translation>
    </message>
</context>
<context>
    <name>LockFolder</name>
    <message>
        <source>%1 is not a folder but a link or a file</source>
        <translation>%1 ist kein Ordner, sondern ein Link oder eine Datei</translation>
    </message>
    <message>
        <source>%1 belongs to another user</source>
        <translation>%1 gehört einem anderen Benutzer</translation>
    </message>
    <message>
        <source>%1 has the mode %2 instead of 0700</source>
        <translation>%1 hat die Rechte %2 statt 0700</translation>
    </message>
    <message>
        <source>XDG_RUNTIME_DIR is not set</source>
        <translation>XDG_RUNTIME_DIR ist nicht gesetzt</translation>
    </message>
    <message>
        <source>there is no cache folder (HOME is not set)</source>
        <translation>es gibt keinen Cache-Ordner (HOME ist nicht gesetzt)</translation>
    </message>
    <message>
        <source>No folder of your own for the port locks: %1, and %2. Set XDG_RUNTIME_DIR to a folder that belongs to you with the mode 0700, or HOME to your home folder.</source>
        <translation>Kein eigener Ordner für die Port-Sperren: %1, und %2. Setzen Sie XDG_RUNTIME_DIR auf einen Ordner, der Ihnen gehört und die Rechte 0700 hat, oder HOME auf Ihren Home-Ordner.</translation>
    </message>
    <message>
        <source>No folder of your own for the port locks: %1 cannot be made. Check that your local application data folder (LOCALAPPDATA) exists and can be written.</source>
        <translation>Kein eigener Ordner für die Port-Sperren: %1 kann nicht angelegt werden. Prüfen Sie, dass Ihr lokaler Anwendungsdatenordner (LOCALAPPDATA) existiert und beschreibbar ist.</translation>
    </message>
</context>
<context>
    <name>LockHolder</name>
    <message>
        <source>the window of process %1 (user %2)</source>
        <translation>das Fenster von Prozess %1 (Benutzer %2)</translation>
    </message>
    <message>
        <source>the command line of process %1 (user %2)</source>
        <translation>die Kommandozeile von Prozess %1 (Benutzer %2)</translation>
    </message>
    <message>
        <source>a process that does not say who it is (one just starting, or not ours)</source>
        <translation>ein Prozess, der nicht sagt, wer er ist (einer, der gerade startet, oder keiner von uns)</translation>
    </message>
</context>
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
        <source>Connecting…</source>
        <translation>Verbinde…</translation>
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
        <source>No answer on these ports. Check that the Kelvane+ is connected and switched on, and that the right ports are chosen.</source>
        <translation>Keine Antwort auf diesen Ports. Prüfen Sie, ob das Kelvane+ angeschlossen und eingeschaltet ist und ob die richtigen Ports gewählt sind.</translation>
    </message>
    <message>
        <source>The MIDI ports &quot;%1&quot; and &quot;%2&quot; could not be opened.

Another program may be using them: close it and try again. Or unplug the Kelvane+, plug it in again and wait a moment.</source>
        <translation>Die MIDI-Ports „%1“ und „%2“ ließen sich nicht öffnen.

Vielleicht benutzt sie ein anderes Programm: Beenden Sie es und versuchen Sie es erneut. Oder ziehen Sie das Kelvane+ ab, stecken Sie es wieder an und warten Sie einen Moment.</translation>
    </message>
    <message>
        <source>The built-in firmware image cannot be read; nothing was sent. Install the program again.</source>
        <translation>Das eingebaute Firmware-Abbild kann nicht gelesen werden; nichts wurde gesendet. Installieren Sie das Programm neu.</translation>
    </message>
    <message>
        <source>Puts firmware %1 on the Kelvane+</source>
        <translation>Spielt Firmware %1 auf das Kelvane+</translation>
    </message>
    <message>
        <source>%p% — the update did not finish</source>
        <translation>%p% — das Update wurde nicht beendet</translation>
    </message>
    <message>
        <source>The Kelvane+ stopped answering. Check the cable and the MIDI ports.</source>
        <translation>Das Kelvane+ antwortet nicht mehr. Prüfen Sie das Kabel und die MIDI-Ports.</translation>
    </message>
    <message>
        <source>Another instrument answered on these ports (another serial number or firmware mode), so the work was stopped. Connect only the Kelvane+ you want to work with.</source>
        <translation>Auf diesen Ports hat ein anderes Instrument geantwortet (andere Seriennummer oder anderer Firmware-Modus), daher wurde die Arbeit angehalten. Schließen Sie nur das Kelvane+ an, mit dem Sie arbeiten wollen.</translation>
    </message>
    <message>
        <source>Another program was connected to the Kelvane+&apos;s MIDI input while the work ran, so the work was stopped: the instrument&apos;s answers to that program would have been taken for answers to the updater. Close that program or disconnect it from the port.</source>
        <translation>Während der Arbeit war ein anderes Programm mit dem MIDI-Eingang des Kelvane+ verbunden, daher wurde die Arbeit angehalten: Die Antworten des Instruments an dieses Programm wären für Antworten an das Update-Programm gehalten worden. Beenden Sie dieses Programm oder trennen Sie es vom Port.</translation>
    </message>
    <message>
        <source>Another program (%1) was connected to the Kelvane+&apos;s MIDI input while the work ran, so the work was stopped: the instrument&apos;s answers to that program would have been taken for answers to the updater. Close that program or disconnect it from the port.</source>
        <translation>Während der Arbeit war ein anderes Programm (%1) mit dem MIDI-Eingang des Kelvane+ verbunden, daher wurde die Arbeit angehalten: Die Antworten des Instruments an dieses Programm wären für Antworten an das Update-Programm gehalten worden. Beenden Sie dieses Programm oder trennen Sie es vom Port.</translation>
    </message>
    <message>
        <source>Another program (%1) is connected to the Kelvane+&apos;s MIDI input &quot;%2&quot; and may send to it. The instrument would answer that program as well, and its answers would be taken for answers to the updater, so nothing was sent.

Close that program or disconnect it from the port, then connect again.</source>
        <translation>Ein anderes Programm (%1) ist mit dem MIDI-Eingang „%2“ des Kelvane+ verbunden und kann an ihn senden. Das Instrument würde auch diesem Programm antworten, und seine Antworten würden für Antworten an das Update-Programm gehalten, daher wurde nichts gesendet.

Beenden Sie dieses Programm oder trennen Sie es vom Port und verbinden Sie dann erneut.</translation>
    </message>
    <message>
        <source>The Kelvane+ is restarting on its new firmware. Waiting up to %1 s for it to come back…</source>
        <translation>Der Kelvane+ startet mit seiner neuen Firmware neu. Bis zu %1 s wird gewartet, bis er wieder da ist…</translation>
    </message>
    <message>
        <source>The Kelvane+&apos;s MIDI ports went away. Waiting up to %1 s for them to come back; leave it connected…</source>
        <translation>Die MIDI-Ports des Kelvane+ sind verschwunden. Bis zu %1 s wird gewartet, bis sie wieder da sind; lassen Sie ihn angeschlossen…</translation>
    </message>
    <message>
        <source>The Kelvane+ is back; the connection goes on.</source>
        <translation>Der Kelvane+ ist wieder da; die Verbindung geht weiter.</translation>
    </message>
    <message>
        <source>The Kelvane+ was disconnected.</source>
        <translation>Die Verbindung zum Kelvane+ wurde getrennt.</translation>
    </message>
    <message>
        <source>The MIDI system stopped (JACK server gone).</source>
        <translation>Das MIDI-System wurde beendet (JACK-Server nicht mehr da).</translation>
    </message>
    <message>
        <source>Stopped before its end.</source>
        <translation>Vor dem Ende angehalten.</translation>
    </message>
    <message>
        <source>The Kelvane+ sent replies to messages the updater never sent: another program may be sending to the instrument. Close every other MIDI program, or disconnect it from the Kelvane+&apos;s ports.</source>
        <translation>Das Kelvane+ hat auf Nachrichten geantwortet, die das Update-Programm nie gesendet hat: Vielleicht sendet ein anderes Programm an das Instrument. Schließen Sie alle anderen MIDI-Programme oder trennen Sie sie von den Ports des Kelvane+.</translation>
    </message>
    <message>
        <source>The Kelvane+ rejected the firmware block at address 0x%1 %2 times in a row.</source>
        <translation>Das Kelvane+ hat den Firmware-Block an Adresse 0x%1 %2-mal hintereinander abgelehnt.</translation>
    </message>
    <message>
        <source>The update did not finish, so the instrument holds incomplete firmware: connect it again and update it again before you use it.</source>
        <translation>Das Update wurde nicht beendet, das Instrument hat daher unvollständige Firmware: Verbinden Sie es erneut und aktualisieren Sie es noch einmal, bevor Sie es benutzen.</translation>
    </message>
    <message>
        <source>Not every preset was transferred: connect the Kelvane+ again and try again.</source>
        <translation>Nicht alle Presets wurden übertragen: Verbinden Sie das Kelvane+ erneut und versuchen Sie es noch einmal.</translation>
    </message>
    <message>
        <source>Connect it again and choose its ports.</source>
        <translation>Schließen Sie es wieder an und wählen Sie seine Ports.</translation>
    </message>
    <message>
        <source>The Kelvane+ now runs firmware %1.</source>
        <translation>Das Kelvane+ läuft jetzt mit Firmware %1.</translation>
    </message>
    <message>
        <source>The Kelvane+ did not say which firmware it now runs: connect again to see.</source>
        <translation>Das Kelvane+ hat nicht gemeldet, mit welcher Firmware es jetzt läuft: verbinden Sie erneut, um es zu sehen.</translation>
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
        <source>Finish the work there and close that window, or choose another port.</source>
        <translation>Beenden Sie die Arbeit dort und schließen Sie jenes Fenster, oder wählen Sie einen anderen Port.</translation>
    </message>
    <message>
        <source>Let that command finish, or choose another port.</source>
        <translation>Lassen Sie jenen Befehl zu Ende laufen, oder wählen Sie einen anderen Port.</translation>
    </message>
    <message>
        <source>Wait a moment and try again, or choose another port.</source>
        <translation>Warten Sie einen Moment und versuchen Sie es erneut, oder wählen Sie einen anderen Port.</translation>
    </message>
    <message>
        <source>Another Kelvane+ Update is already using the MIDI port &quot;%1&quot;: %2 holds the lock file %3.

%4</source>
        <translation>Ein anderes Kelvane+ Update benutzt den MIDI-Port „%1“ bereits: %2 hält die Sperrdatei %3.

%4</translation>
    </message>
    <message>
        <source>The lock file %1 for the MIDI port &quot;%2&quot; cannot be used: %3. If no updater is running, remove that file (that may need an administrator) and try again.</source>
        <translation>Die Sperrdatei %1 für den MIDI-Port „%2“ kann nicht benutzt werden: %3. Wenn kein Updater läuft, entfernen Sie diese Datei (dazu kann ein Administrator nötig sein) und versuchen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>PortMatcher</name>
    <message>
        <source>none</source>
        <translation>keine</translation>
    </message>
    <message>
        <source>%1 %2: there is no device with this number. The ports: %3.</source>
        <translation>%1 %2: Es gibt kein Gerät mit dieser Nummer. Die Ports: %3.</translation>
    </message>
    <message>
        <source>No port name contains &quot;Kelvane&quot;. Connect the instrument, or choose its port with %1. The ports: %2.</source>
        <translation>Kein Portname enthält &quot;Kelvane&quot;. Schließen Sie das Instrument an oder wählen Sie seinen Port mit %1. Die Ports: %2.</translation>
    </message>
    <message>
        <source>Several port names contain &quot;Kelvane&quot;: %2. Choose one with %1.</source>
        <translation>Mehrere Portnamen enthalten &quot;Kelvane&quot;: %2. Wählen Sie einen mit %1.</translation>
    </message>
    <message>
        <source>%1 %2: no port name contains this. The ports: %3.</source>
        <translation>%1 %2: Kein Portname enthält dies. Die Ports: %3.</translation>
    </message>
    <message>
        <source>%1 %2: several port names contain this: %3. Give more of the name, or the device number.</source>
        <translation>%1 %2: Mehrere Portnamen enthalten dies: %3. Geben Sie mehr vom Namen an oder die Gerätenummer.</translation>
    </message>
    <message>
        <source>%1 chose &quot;%2&quot;, and no port on the other side has its name or its client. Choose that port with %3. The ports: %4.</source>
        <translation>%1 hat &quot;%2&quot; gewählt, und kein Port der anderen Seite hat seinen Namen oder seinen Client. Wählen Sie diesen Port mit %3. Die Ports: %4.</translation>
    </message>
    <message>
        <source>%1 chose &quot;%2&quot;, and several ports on the other side have its client: %4. Choose one with %3.</source>
        <translation>%1 hat &quot;%2&quot; gewählt, und mehrere Ports der anderen Seite haben seinen Client: %4. Wählen Sie einen mit %3.</translation>
    </message>
</context>
<context>
    <name>PresetExchange</name>
    <message>
        <source>bank %1 program %2</source>
        <translation>Bank %1 Programm %2</translation>
    </message>
    <message>
        <source>After %1 write-backs these presets still differ on the Kelvane+: %2. Restore again; if the same presets fail again, the instrument does not keep them.</source>
        <translation>Nach %1 Rückschreibungen weichen diese Presets auf dem Kelvane+ noch ab: %2. Stellen Sie erneut wieder her; scheitern dieselben Presets wieder, behält das Instrument sie nicht.</translation>
    </message>
    <message>
        <source>bank %1 programs %2</source>
        <translation>Bank %1 Programme %2</translation>
    </message>
    <message>
        <source>none of the %1 presets differed, so none was written</source>
        <translation>keines der %1 Presets wich ab, daher wurde keines geschrieben</translation>
    </message>
    <message>
        <source>%1 of the %2 presets differed and were written: %3</source>
        <translation>%1 der %2 Presets wichen ab und wurden geschrieben: %3</translation>
    </message>
    <message>
        <source>Dry run, nothing was written: the %1 presets on the Kelvane+ equal those of %2</source>
        <translation>Probelauf, nichts wurde geschrieben: die %1 Presets auf dem Kelvane+ gleichen denen aus %2</translation>
    </message>
    <message>
        <source>Dry run, nothing was written: %1 of the %2 presets on the Kelvane+ differ from %3 and would be written: %4</source>
        <translation>Probelauf, nichts wurde geschrieben: %1 der %2 Presets auf dem Kelvane+ weichen von %3 ab und würden geschrieben: %4</translation>
    </message>
</context>
<context>
    <name>PresetFile</name>
    <message>
        <source>does not start with F0</source>
        <translation>beginnt nicht mit F0</translation>
    </message>
    <message>
        <source>is cut off: the file ends inside it</source>
        <translation>ist abgeschnitten: die Datei endet mitten darin</translation>
    </message>
    <message>
        <source>holds the byte %1 at offset %2, which has its top bit set</source>
        <translation>enthält an Offset %2 das Byte %1, dessen oberstes Bit gesetzt ist</translation>
    </message>
    <message>
        <source>is %1 bytes long instead of %2</source>
        <translation>ist %1 Bytes lang statt %2</translation>
    </message>
    <message>
        <source>does not start with the Kelvane+ frame F0 00 11 22 02 00 00 00 00</source>
        <translation>beginnt nicht mit dem Kelvane+-Rahmen F0 00 11 22 02 00 00 00 00</translation>
    </message>
    <message>
        <source>has the command %1 instead of %2 (write preset)</source>
        <translation>hat den Befehl %1 statt %2 (Preset schreiben)</translation>
    </message>
    <message>
        <source>is for bank %1, program %2: the presets must follow in order</source>
        <translation>ist für Bank %1, Programm %2: die Presets müssen der Reihe nach folgen</translation>
    </message>
    <message>
        <source>has a packed group (%1) whose top-bit byte %2 uses bits 4 to 6</source>
        <translation>hat eine gepackte Gruppe (%1), deren Byte der obersten Bits %2 die Bits 4 bis 6 benutzt</translation>
    </message>
    <message>
        <source>message %1 (bank %2, program %3)</source>
        <translation>Nachricht %1 (Bank %2, Programm %3)</translation>
    </message>
    <message>
        <source>the file ends after %1 of the %2 presets: %3 is missing</source>
        <translation>die Datei endet nach %1 der %2 Presets: %3 fehlt</translation>
    </message>
    <message>
        <source>the file goes on after the last of the %1 presets</source>
        <translation>die Datei geht nach dem letzten der %1 Presets weiter</translation>
    </message>
    <message>
        <source>%1 is not a valid preset file: %2</source>
        <translation>%1 ist keine gültige Preset-Datei: %2</translation>
    </message>
    <message>
        <source>is cut off: it has no F7, and the next message starts at offset %1</source>
        <translation>ist abgeschnitten: ihr fehlt das F7, und an Offset %1 beginnt die nächste Nachricht</translation>
    </message>
</context>
<context>
    <name>ProgressReporter</name>
    <message>
        <source>%1: %2% (retries: %3)</source>
        <translation>%1: %2% (Wiederholungen: %3)</translation>
    </message>
    <message>
        <source>retries: %1</source>
        <translation>Wiederholungen: %1</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>noch %1</translation>
    </message>
    <message>
        <source>%1: %2% (retries: %3), about %4 left</source>
        <translation>%1: %2% (Wiederholungen: %3), noch etwa %4</translation>
    </message>
</context>
<context>
    <name>RegularFile</name>
    <message>
        <source>a folder</source>
        <translation>ein Ordner</translation>
    </message>
    <message>
        <source>a device</source>
        <translation>ein Gerät</translation>
    </message>
    <message>
        <source>a named pipe (FIFO)</source>
        <translation>eine benannte Pipe (FIFO)</translation>
    </message>
    <message>
        <source>a socket</source>
        <translation>ein Socket</translation>
    </message>
    <message>
        <source>neither a file nor a folder</source>
        <translation>weder eine Datei noch ein Ordner</translation>
    </message>
    <message>
        <source>cannot use %1: it is %2, not a regular file</source>
        <translation>%1 kann nicht verwendet werden: es ist %2, keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
</context>
<context>
    <name>RetryCauses</name>
    <message>
        <source>%1 rejected, %2 resent after a silence</source>
        <translation>%1 abgelehnt, %2 nach ausbleibender Antwort erneut gesendet</translation>
    </message>
</context>
<context>
    <name>TimeLeftEstimate</name>
    <message>
        <source>%p% — about %1 left</source>
        <translation>%p% — noch etwa %1</translation>
    </message>
    <message>
        <source>1 retry</source>
        <translation>1 Wiederholung</translation>
    </message>
    <message>
        <source>%1 retries</source>
        <translation>%1 Wiederholungen</translation>
    </message>
</context>
</TS>
