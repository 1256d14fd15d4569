<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de">
<context>
    <name>QObject</name>
    <message>
        <source>Turn on accessibility for this session?</source>
        <translation>Barrierefreiheit für diese Sitzung einschalten?</translation>
    </message>
    <message>
        <source>Tavrin X reads the address shown in your browser and the document open in your editor through the desktop's accessibility interface. Browsers that are already running need a restart. Applications, window titles and idle time are recorded either way.</source>
        <translation>Tavrin X liest die Adresse in Ihrem Browser und das Dokument in Ihrem Editor über die Barrierefreiheits-Schnittstelle des Desktops. Bereits laufende Browser müssen neu gestartet werden. Anwendungen, Fenstertitel und Ruhezeiten werden in jedem Fall aufgezeichnet.</translation>
    </message>
    <message>
        <source>Turn On</source>
        <translation>Einschalten</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>Nicht jetzt</translation>
    </message>
    <message>
        <source>Browser addresses and open documents cannot be recorded.</source>
        <translation>Browser-Adressen und geöffnete Dokumente können nicht aufgezeichnet werden.</translation>
    </message>
    <message>
        <source>This desktop session has no accessibility bus (Debian's at-spi2-core package provides it). Applications, window titles and idle time are recorded all the same.</source>
        <translation>Diese Desktop-Sitzung hat keinen Barrierefreiheits-Bus (Debians Paket at-spi2-core bringt ihn mit). Anwendungen, Fenstertitel und Ruhezeiten werden trotzdem aufgezeichnet.</translation>
    </message>
</context>
<context>
    <name>QtStatusItem</name>
    <message>
        <source>less than a minute</source>
        <translation>weniger als eine Minute</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 Min.</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1 Std. %2 Min.</translation>
    </message>
    <message>
        <source>No activity is being recorded.</source>
        <translation>Es wird keine Tätigkeit aufgezeichnet.</translation>
    </message>
    <message>
        <source>Recording %1 for %2</source>
        <translation>Zeichnet %1 auf (%2)</translation>
    </message>
    <message>
        <source>Recording %1</source>
        <translation>Zeichnet %1 auf</translation>
    </message>
    <message>
        <source>Private mode: nothing is recorded.</source>
        <translation>Privater Modus: nichts wird aufgezeichnet.</translation>
    </message>
    <message>
        <source>Dunmere does not answer; events wait.</source>
        <translation>Dunmere antwortet nicht; Ereignisse warten.</translation>
    </message>
</context>
<context>
    <name>TRApplicationChooser</name>
    <message>
        <source>Add Applications</source>
        <translation>Anwendungen hinzufügen</translation>
    </message>
    <message>
        <source>Choose the applications to add. Hold Ctrl to choose several.</source>
        <translation>Wählen Sie die Anwendungen, die hinzukommen sollen. Mit gedrückter Strg-Taste wählen Sie mehrere.</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Choose a program that is not in the list by its executable file.</source>
        <translation>Ein Programm, das nicht in der Liste steht, über seine ausführbare Datei wählen.</translation>
    </message>
    <message>
        <source>&amp;Other…</source>
        <translation>&amp;Anderes …</translation>
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Hinzufügen</translation>
    </message>
    <message>
        <source>Choose a Program</source>
        <translation>Ein Programm wählen</translation>
    </message>
    <message>
        <source>Tavrin X</source>
        <translation>Tavrin X</translation>
    </message>
    <message>
        <source>“%1” is not a program file.</source>
        <translation>„%1“ ist keine Programmdatei.</translation>
    </message>
</context>
<context>
    <name>TRCommandLine</name>
    <message>
        <source>Usage: tavrin-x [--verbose]
Records which application, document or web page is in front and when you are idle,
and sends it to Dunmere, the time-tracking server it starts at http://127.0.0.1:8182/.
It lives in the system tray; starting it again brings its preferences window to the front.

Options:
  -h, --help      show this help and exit
  -V, --version   show the version and exit
  -v, --verbose   also log details (window titles, addresses, whole events)

Environment:
  DUNMERE_PORT            the port the Dunmere it starts listens on (default 8182)
  DUNMERE_SHARE_DATABASE  1: Dunmere lets other programs read its database while it runs

Files:
  $XDG_CONFIG_HOME/tavrin-x/defaults.plist  the settings (default ~/.config)
  $XDG_STATE_HOME/tavrin-x/                 the log tavrin-x.log and the event journal
                                            (default ~/.local/state)
  $XDG_DATA_HOME/orvella/dunmere/           Dunmere's database and screenshots
                                            (default ~/.local/share)

See tavrin-x(1) and dunmere(1).
</source>
        <translation>Aufruf: tavrin-x [--verbose]
Zeichnet auf, welche Anwendung, welches Dokument oder welche Webseite vorne ist und wann Sie
ruhen, und sendet es an Dunmere, den Zeiterfassungs-Server, den es unter http://127.0.0.1:8182/
startet. Es lebt im Infobereich der Leiste; ein erneuter Start holt sein Einstellungsfenster
nach vorn.

Optionen:
  -h, --help      diese Hilfe zeigen und beenden
  -V, --version   die Version zeigen und beenden
  -v, --verbose   auch Einzelheiten protokollieren (Fenstertitel, Adressen, ganze Ereignisse)

Umgebung:
  DUNMERE_PORT            der Port, an dem das gestartete Dunmere lauscht (Vorgabe 8182)
  DUNMERE_SHARE_DATABASE  1: Dunmere lässt andere Programme seine Datenbank lesen, während es läuft

Dateien:
  $XDG_CONFIG_HOME/tavrin-x/defaults.plist  die Einstellungen (Vorgabe ~/.config)
  $XDG_STATE_HOME/tavrin-x/                 das Protokoll tavrin-x.log und das Ereignis-Journal
                                            (Vorgabe ~/.local/state)
  $XDG_DATA_HOME/orvella/dunmere/           Dunmeres Datenbank und Bildschirmfotos
                                            (Vorgabe ~/.local/share)

Siehe tavrin-x(1) und dunmere(1).
</translation>
    </message>
</context>
<context>
    <name>TRLogicText</name>
    <message>
        <source>Could not load settings</source>
        <translation>Die Einstellungen konnten nicht geladen werden</translation>
    </message>
    <message>
        <source>Settings could not be imported - the file might be corrupt.</source>
        <translation>Die Einstellungen konnten nicht eingelesen werden – die Datei ist womöglich beschädigt.</translation>
    </message>
    <message>
        <source>Could not save settings</source>
        <translation>Die Einstellungen konnten nicht gespeichert werden</translation>
    </message>
    <message>
        <source>Settings could not be exported - you might not have permissions to write to %@!</source>
        <translation>Die Einstellungen konnten nicht ausgegeben werden – womöglich dürfen Sie nicht nach %@ schreiben!</translation>
    </message>
    <message>
        <source>Could not change start at login</source>
        <translation>Der Start bei der Anmeldung konnte nicht geändert werden</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufzeichnen</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Fortfahren</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Another activity ("%@") is already recording!</source>
        <translation>Eine andere Tätigkeit („%@“) wird bereits aufgezeichnet!</translation>
    </message>
    <message>
        <source>Click 'Continue' to stop the current activity and start recording the new one.</source>
        <translation>Klicken Sie auf „Fortfahren“, um die laufende Tätigkeit zu beenden und die neue aufzuzeichnen.</translation>
    </message>
    <message>
        <source>Wayland session: only X11 applications (running through XWayland) can be seen. Time in native Wayland windows is recorded for no application, their titles and screenshots are not taken, and typing in them may count as idle time.</source>
        <translation>Wayland-Sitzung: Nur X11-Anwendungen (über XWayland) sind zu sehen. Zeit in nativen Wayland-Fenstern wird keiner Anwendung zugeschrieben, ihre Titel und Bildschirmfotos werden nicht aufgenommen, und Tippen in ihnen kann als Ruhezeit zählen.</translation>
    </message>
    <message>
        <source>Wayland session without XWayland: no window can be seen, so focus changes, window titles, screenshots and idle time are not recorded.</source>
        <translation>Wayland-Sitzung ohne XWayland: Kein Fenster ist zu sehen, daher werden Fokuswechsel, Fenstertitel, Bildschirmfotos und Ruhezeiten nicht aufgezeichnet.</translation>
    </message>
    <message>
        <source>No graphical session: focus changes, window titles, screenshots and idle time are not recorded.</source>
        <translation>Keine grafische Sitzung: Fokuswechsel, Fenstertitel, Bildschirmfotos und Ruhezeiten werden nicht aufgezeichnet.</translation>
    </message>
    <message>
        <source>KDE takes no screenshots for Tavrin X, so focus changes are recorded without them. KDE allows them only to programs that a desktop entry names: run Tavrin X as its package installs it.</source>
        <translation>KDE nimmt für Tavrin X keine Bildschirmfotos auf, daher werden Fokuswechsel ohne sie aufgezeichnet. KDE erlaubt sie nur Programmen, die ein Desktop-Eintrag nennt: Starten Sie Tavrin X so, wie sein Paket es installiert.</translation>
    </message>
    <message>
        <source>The GNOME Shell extension of Tavrin X does not support this version of GNOME Shell. Tavrin X sees %@.</source>
        <translation>Die GNOME-Shell-Erweiterung von Tavrin X unterstützt diese Version der GNOME Shell nicht. Tavrin X sieht %@.</translation>
    </message>
    <message>
        <source>The GNOME Shell extension of Tavrin X failed to start in GNOME Shell (see the Extensions app). Tavrin X sees %@.</source>
        <translation>Die GNOME-Shell-Erweiterung von Tavrin X konnte in der GNOME Shell nicht starten (siehe die App „Erweiterungen“). Tavrin X sieht %@.</translation>
    </message>
    <message>
        <source>The GNOME Shell extension of Tavrin X cannot run while extensions are turned off in GNOME Shell. Turn them on in the Extensions app. Until then Tavrin X sees %@.</source>
        <translation>Die GNOME-Shell-Erweiterung von Tavrin X kann nicht laufen, solange Erweiterungen in der GNOME Shell ausgeschaltet sind. Schalten Sie sie in der App „Erweiterungen“ ein. Bis dahin sieht Tavrin X %@.</translation>
    </message>
    <message>
        <source>The GNOME Shell extension of Tavrin X was turned off; Tavrin X turned it on.</source>
        <translation>Die GNOME-Shell-Erweiterung von Tavrin X war ausgeschaltet; Tavrin X hat sie eingeschaltet.</translation>
    </message>
    <message>
        <source>The GNOME Shell extension of Tavrin X is turned off and Tavrin X could not turn it on. Turn it on in the Extensions app. Until then Tavrin X sees %@.</source>
        <translation>Die GNOME-Shell-Erweiterung von Tavrin X ist ausgeschaltet, und Tavrin X konnte sie nicht einschalten. Schalten Sie sie in der App „Erweiterungen“ ein. Bis dahin sieht Tavrin X %@.</translation>
    </message>
    <message>
        <source>The GNOME Shell extension of Tavrin X is turned on and starts when you log in again. Until then Tavrin X sees %@.</source>
        <translation>Die GNOME-Shell-Erweiterung von Tavrin X ist eingeschaltet und startet, wenn Sie sich neu anmelden. Bis dahin sieht Tavrin X %@.</translation>
    </message>
    <message>
        <source>The GNOME Shell extension of Tavrin X could not be turned on (the gsettings tool failed). Turn it on in the Extensions app after logging in again. Until then Tavrin X sees %@.</source>
        <translation>Die GNOME-Shell-Erweiterung von Tavrin X konnte nicht eingeschaltet werden (das Werkzeug gsettings schlug fehl). Schalten Sie sie nach einer neuen Anmeldung in der App „Erweiterungen“ ein. Bis dahin sieht Tavrin X %@.</translation>
    </message>
    <message>
        <source>The GNOME Shell extension of Tavrin X (%@) is not installed: Tavrin X sees %@.</source>
        <translation>Die GNOME-Shell-Erweiterung von Tavrin X (%@) ist nicht installiert: Tavrin X sieht %@.</translation>
    </message>
    <message>
        <source>Another account on this computer holds the address of your local server (%@), so Tavrin X sends it nothing. What you do is kept on this computer and sent once your own server runs; Tavrin X keeps trying to start it.</source>
        <translation>Ein anderes Konto auf diesem Rechner belegt die Adresse Ihres lokalen Servers (%@), daher sendet Tavrin X ihm nichts. Was Sie tun, wird auf diesem Rechner aufbewahrt und gesendet, sobald Ihr eigener Server läuft; Tavrin X versucht weiter, ihn zu starten.</translation>
    </message>
    <message>
        <source>Dunmere, the local server that keeps your records, stopped. Tavrin X starts it again; what you do meanwhile is kept on this computer and sent then.</source>
        <translation>Dunmere, der lokale Server, der Ihre Aufzeichnungen verwahrt, wurde beendet. Tavrin X startet ihn wieder; was Sie inzwischen tun, wird auf diesem Rechner aufbewahrt und dann gesendet.</translation>
    </message>
    <message>
        <source>only the X11 applications of this session</source>
        <translation>nur die X11-Anwendungen dieser Sitzung</translation>
    </message>
    <message>
        <source>no window of this session</source>
        <translation>kein Fenster dieser Sitzung</translation>
    </message>
</context>
<context>
    <name>TRMainWindow</name>
    <message>
        <source>Tavrin X Preferences</source>
        <translation>Tavrin X – Einstellungen</translation>
    </message>
    <message>
        <source>Panes</source>
        <translation>Bereiche</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Applications</source>
        <translation>Anwendungen</translation>
    </message>
    <message>
        <source>URL Mappings</source>
        <translation>Adress-Zuordnungen</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>About Tavrin X: version, licence, where its files are</source>
        <translation>Über Tavrin X: Version, Lizenz, wo seine Dateien liegen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>%1 – Tavrin X</source>
        <translation>%1 – Tavrin X</translation>
    </message>
    <message>
        <source>About Tavrin X</source>
        <translation>Über Tavrin X</translation>
    </message>
    <message>
        <source>Tavrin X %1</source>
        <translation>Tavrin X %1</translation>
    </message>
    <message>
        <source>Records which application, document or web page is in front and when you are idle, and sends it to Dunmere, your time-tracking server.</source>
        <translation>Zeichnet auf, welche Anwendung, welches Dokument oder welche Webseite vorn ist und wann Sie ruhen, und sendet es an Dunmere, Ihren Zeiterfassungs-Server.</translation>
    </message>
    <message>
        <source>Copyright 2026 The Tavrin X developers. All rights reserved: no licence to copy, change or pass on this software is granted beyond what the authors agree to in writing.</source>
        <translation>Copyright 2026 Die Entwickler von Tavrin X. Alle Rechte vorbehalten: Über das hinaus, was die Autoren schriftlich zusagen, wird keine Lizenz gewährt, diese Software zu kopieren, zu ändern oder weiterzugeben.</translation>
    </message>
    <message>
        <source>Settings: %1</source>
        <translation>Einstellungen: %1</translation>
    </message>
    <message>
        <source>Log and event journal: %1</source>
        <translation>Protokoll und Ereignis-Journal: %1</translation>
    </message>
    <message>
        <source>Dunmere's database and screenshots: %1</source>
        <translation>Datenbank und Bildschirmfotos von Dunmere: %1</translation>
    </message>
</context>
<context>
    <name>TRMenu</name>
    <message>
        <source>No active project/activity.</source>
        <translation>Kein laufendes Projekt bzw. keine laufende Tätigkeit.</translation>
    </message>
    <message>
        <source>Stop Recording</source>
        <translation>Aufzeichnung beenden</translation>
    </message>
    <message>
        <source>Projects</source>
        <translation>Projekte</translation>
    </message>
    <message>
        <source>Record New Activity…</source>
        <translation>Neue Tätigkeit aufzeichnen …</translation>
    </message>
    <message>
        <source>Open Web App</source>
        <translation>Web-Anwendung öffnen</translation>
    </message>
    <message>
        <source>Write to Diary…</source>
        <translation>Ins Tagebuch schreiben …</translation>
    </message>
    <message>
        <source>Private Mode</source>
        <translation>Privater Modus</translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation>Einstellungen …</translation>
    </message>
    <message>
        <source>Quit Tavrin X</source>
        <translation>Tavrin X beenden</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>TRNoticeWidget</name>
    <message>
        <source>Notice</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>Hide this notice</source>
        <translation>Diesen Hinweis ausblenden</translation>
    </message>
</context>
<context>
    <name>TRRecordActivityWindow</name>
    <message>
        <source>Project Colour</source>
        <translation>Projektfarbe</translation>
    </message>
    <message>
        <source>Record Activity</source>
        <translation>Tätigkeit aufzeichnen</translation>
    </message>
    <message>
        <source>Do not show this message again</source>
        <translation>Diese Meldung nicht mehr zeigen</translation>
    </message>
</context>
<context>
    <name>TRRecordActivityWindowController</name>
    <message>
        <source>Record Activity</source>
        <translation>Tätigkeit aufzeichnen</translation>
    </message>
    <message>
        <source>&amp;Project:</source>
        <translation>&amp;Projekt:</translation>
    </message>
    <message>
        <source>Pick a project or type the name of a new one</source>
        <translation>Wählen Sie ein Projekt oder tippen Sie den Namen eines neuen</translation>
    </message>
    <message>
        <source>Colour of the new project</source>
        <translation>Farbe des neuen Projekts</translation>
    </message>
    <message>
        <source>&amp;Activity:</source>
        <translation>&amp;Tätigkeit:</translation>
    </message>
    <message>
        <source>Pick an activity or type the name of a new one</source>
        <translation>Wählen Sie eine Tätigkeit oder tippen Sie den Namen einer neuen</translation>
    </message>
    <message>
        <source>A new project will be created.</source>
        <translation>Ein neues Projekt wird angelegt.</translation>
    </message>
    <message>
        <source>A new activity will be created.</source>
        <translation>Eine neue Tätigkeit wird angelegt.</translation>
    </message>
    <message>
        <source>Another project already has this colour.</source>
        <translation>Ein anderes Projekt hat bereits diese Farbe.</translation>
    </message>
    <message>
        <source>This activity is being recorded now.</source>
        <translation>Diese Tätigkeit wird gerade aufgezeichnet.</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufzeichnen</translation>
    </message>
</context>
<context>
    <name>TRSettingsPane</name>
    <message>
        <source>Tavrin X keeps a screenshot of the window in front each time another window comes to the front, in Dunmere's database on this computer. Untick the box to keep none.</source>
        <translation>Tavrin X bewahrt jedes Mal, wenn ein anderes Fenster nach vorn kommt, ein Bildschirmfoto des vorderen Fensters auf, in der Datenbank von Dunmere auf diesem Rechner. Entfernen Sie den Haken, um keine aufzubewahren.</translation>
    </message>
    <message>
        <source>Dunmere answers at this address.</source>
        <translation>Dunmere antwortet unter dieser Adresse.</translation>
    </message>
    <message>
        <source>Dunmere does not answer at this address.</source>
        <translation>Dunmere antwortet unter dieser Adresse nicht.</translation>
    </message>
    <message>
        <source>Not known for a changed address: Tavrin X checks the address it started with.</source>
        <translation>Für eine geänderte Adresse unbekannt: Tavrin X prüft die Adresse, mit der es gestartet ist.</translation>
    </message>
    <message>
        <source>Import Settings</source>
        <translation>Einstellungen einlesen</translation>
    </message>
    <message>
        <source>Export Settings</source>
        <translation>Einstellungen ausgeben</translation>
    </message>
    <message>
        <source>Export personal data</source>
        <translation>Persönliche Daten mit ausgeben</translation>
    </message>
    <message>
        <source>Also write the user name and the device name into the file.</source>
        <translation>Auch den Benutzernamen und den Gerätenamen in die Datei schreiben.</translation>
    </message>
    <message>
        <source>Not a server address, so it is not saved: it starts with http:// or https:// and names a host, as in http://127.0.0.1:8182.</source>
        <translation>Keine Server-Adresse, daher nicht gespeichert: Sie beginnt mit http:// oder https:// und nennt einen Rechner, etwa http://127.0.0.1:8182.</translation>
    </message>
    <message>
        <source>Tavrin X sends to a new address from its next start.</source>
        <translation>Tavrin X sendet ab seinem nächsten Start an eine neue Adresse.</translation>
    </message>
    <message>
        <source>Tavrin X</source>
        <translation>Tavrin X</translation>
    </message>
    <message>
        <source>Reset all settings to their defaults?</source>
        <translation>Alle Einstellungen auf ihre Vorgaben zurücksetzen?</translation>
    </message>
    <message>
        <source>Your user name and device name, the server address, the idle time and the screenshot settings return to their defaults. The list of applications is emptied and your URL mappings are replaced by the standard ones. Export your settings first to keep a copy.</source>
        <translation>Benutzername und Gerätename, Server-Adresse, Ruhezeit und die Einstellungen für Bildschirmfotos kehren zu ihren Vorgaben zurück. Die Liste der Anwendungen wird geleert, und Ihre Adress-Zuordnungen werden durch die vorgegebenen ersetzt. Geben Sie Ihre Einstellungen vorher aus, um eine Kopie zu behalten.</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
</context>
<context>
    <name>TRSettingsViewController</name>
    <message>
        <source>&amp;User name:</source>
        <translation>&amp;Benutzername:</translation>
    </message>
    <message>
        <source>Your name on the server</source>
        <translation>Ihr Name auf dem Server</translation>
    </message>
    <message>
        <source>&amp;Device name:</source>
        <translation>&amp;Gerätename:</translation>
    </message>
    <message>
        <source>This computer's name</source>
        <translation>Der Name dieses Rechners</translation>
    </message>
    <message>
        <source>Ser&amp;ver address:</source>
        <translation>Ser&amp;ver-Adresse:</translation>
    </message>
    <message>
        <source>http://127.0.0.1:8182</source>
        <translation>http://127.0.0.1:8182</translation>
    </message>
    <message>
        <source>&amp;Idle after:</source>
        <translation>&amp;Ruhe nach:</translation>
    </message>
    <message>
        <source>10</source>
        <translation>10</translation>
    </message>
    <message>
        <source>min</source>
        <translation>Min.</translation>
    </message>
    <message>
        <source>Screenshots:</source>
        <translation>Bildschirmfotos:</translation>
    </message>
    <message>
        <source>&amp;Record the window in front</source>
        <translation>Das vordere Fenster &amp;aufnehmen</translation>
    </message>
    <message>
        <source>Screenshot si&amp;ze:</source>
        <translation>Größe der &amp;Fotos:</translation>
    </message>
    <message>
        <source>Small</source>
        <translation>Klein</translation>
    </message>
    <message>
        <source>Full</source>
        <translation>Voll</translation>
    </message>
    <message>
        <source>Startup:</source>
        <translation>Start:</translation>
    </message>
    <message>
        <source>Start Tavrin X when I &amp;log in</source>
        <translation>Tavrin X bei der A&amp;nmeldung starten</translation>
    </message>
    <message>
        <source>I&amp;mport…</source>
        <translation>&amp;Einlesen …</translation>
    </message>
    <message>
        <source>&amp;Export…</source>
        <translation>A&amp;usgeben …</translation>
    </message>
    <message>
        <source>Reset to De&amp;faults</source>
        <translation>Auf Vorgaben &amp;zurücksetzen</translation>
    </message>
</context>
<context>
    <name>TRSpecialApplicationsPane</name>
    <message>
        <source>Not installed: %1</source>
        <translation>Nicht installiert: %1</translation>
    </message>
</context>
<context>
    <name>TRSpecialApplicationsViewController</name>
    <message>
        <source>&amp;Record:</source>
        <translation>&amp;Aufzeichnen:</translation>
    </message>
    <message>
        <source>Only the applications in this list</source>
        <translation>Nur die Anwendungen dieser Liste</translation>
    </message>
    <message>
        <source>All applications except those in this list</source>
        <translation>Alle Anwendungen außer denen dieser Liste</translation>
    </message>
    <message>
        <source>Add applications</source>
        <translation>Anwendungen hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Hinzufügen</translation>
    </message>
    <message>
        <source>Remove the selected applications</source>
        <translation>Die gewählten Anwendungen entfernen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
</context>
<context>
    <name>TRURLMappingViewController</name>
    <message>
        <source>Browser addresses that match a pattern are reported under its name.</source>
        <translation>Browser-Adressen, die auf ein Muster passen, werden unter dessen Namen gemeldet.</translation>
    </message>
    <message>
        <source>Add a mapping</source>
        <translation>Eine Zuordnung hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Hinzufügen</translation>
    </message>
    <message>
        <source>Remove the selected mappings</source>
        <translation>Die gewählten Zuordnungen entfernen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
</context>
<context>
    <name>tr::TRMainWindow</name>
    <message>
        <source>This desktop has no system tray, so Tavrin X cannot show its icon and menu in the panel. It keeps recording; to open this window again, start Tavrin X again.</source>
        <translation>Dieser Desktop hat keinen Infobereich, daher kann Tavrin X sein Symbol und sein Menü nicht in der Leiste zeigen. Es zeichnet weiter auf; um dieses Fenster wieder zu öffnen, starten Sie Tavrin X erneut.</translation>
    </message>
</context>
<context>
    <name>tr::TRSettingsPane</name>
    <message>
        <source>Tavrin X settings (*.trxsettings)</source>
        <translation>Tavrin-X-Einstellungen (*.trxsettings)</translation>
    </message>
</context>
<context>
    <name>tr::TRURLMappingTableModel</name>
    <message>
        <source>This pattern is not a valid regular expression: it maps only the address it spells exactly.</source>
        <translation>Dieses Muster ist kein gültiger regulärer Ausdruck: Es ordnet nur genau die Adresse zu, die es buchstabiert.</translation>
    </message>
    <message>
        <source>URL pattern</source>
        <translation>Adress-Muster</translation>
    </message>
    <message>
        <source>Reported as</source>
        <translation>Gemeldet als</translation>
    </message>
</context>
</TS>