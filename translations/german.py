#!/usr/bin/env python3
# Fills translations/tavrin-x_de.ts (written by lupdate) with the German texts below, by source
# text; a source without German here is left unfinished, which the completeness check reports.
#   /usr/lib/qt6/bin/lupdate src/settings/ui src/projects/ui src/menu/ui src/platform/qt src/app \
#       -ts translations/tavrin-x_de.ts -no-obsolete -locations none -target-language de
#   translations/german.py
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

GERMAN = {
    # The accessibility question and notice
    "Turn on accessibility for this session?": "Barrierefreiheit für diese Sitzung einschalten?",
    "Tavrin X reads the address shown in your browser and the document open in your editor through the desktop's accessibility interface. Browsers that are already running need a restart. Applications, window titles and idle time are recorded either way.":
        "Tavrin X liest die Adresse in Ihrem Browser und das Dokument in Ihrem Editor über die Barrierefreiheits-Schnittstelle des Desktops. Bereits laufende Browser müssen neu gestartet werden. Anwendungen, Fenstertitel und Ruhezeiten werden in jedem Fall aufgezeichnet.",
    "Turn On": "Einschalten",
    "Not Now": "Nicht jetzt",
    "Browser addresses and open documents cannot be recorded.": "Browser-Adressen und geöffnete Dokumente können nicht aufgezeichnet werden.",
    "This desktop session has no accessibility bus (Debian's at-spi2-core package provides it). Applications, window titles and idle time are recorded all the same.":
        "Diese Desktop-Sitzung hat keinen Barrierefreiheits-Bus (Debians Paket at-spi2-core bringt ihn mit). Anwendungen, Fenstertitel und Ruhezeiten werden trotzdem aufgezeichnet.",
    # The tray
    "less than a minute": "weniger als eine Minute",
    "%1 min": "%1 Min.",
    "%1 h %2 min": "%1 Std. %2 Min.",
    "No activity is being recorded.": "Es wird keine Tätigkeit aufgezeichnet.",
    "Recording %1 for %2": "Zeichnet %1 auf (%2)",
    "Recording %1": "Zeichnet %1 auf",
    "Private mode: nothing is recorded.": "Privater Modus: nichts wird aufgezeichnet.",
    "Dunmere does not answer; events wait.": "Dunmere antwortet nicht; Ereignisse warten.",
    # The application chooser
    "Add Applications": "Anwendungen hinzufügen",
    "Choose the applications to add. Hold Ctrl to choose several.": "Wählen Sie die Anwendungen, die hinzukommen sollen. Mit gedrückter Strg-Taste wählen Sie mehrere.",
    "Search": "Suchen",
    "Choose a program that is not in the list by its executable file.": "Ein Programm, das nicht in der Liste steht, über seine ausführbare Datei wählen.",
    "&Other…": "&Anderes …",
    "&Add": "&Hinzufügen",
    "Choose a Program": "Ein Programm wählen",
    "Tavrin X": "Tavrin X",
    "“%1” is not a program file.": "„%1“ ist keine Programmdatei.",
    # Texts of the logic
    "Could not load settings": "Die Einstellungen konnten nicht geladen werden",
    "Settings could not be imported - the file might be corrupt.": "Die Einstellungen konnten nicht eingelesen werden – die Datei ist womöglich beschädigt.",
    "Could not save settings": "Die Einstellungen konnten nicht gespeichert werden",
    "Settings could not be exported - you might not have permissions to write to %@!": "Die Einstellungen konnten nicht ausgegeben werden – womöglich dürfen Sie nicht nach %@ schreiben!",
    "Could not change start at login": "Der Start bei der Anmeldung konnte nicht geändert werden",
    "Record": "Aufzeichnen",
    "Stop": "Beenden",
    "Continue": "Fortfahren",
    "Cancel": "Abbrechen",
    "Another activity (\"%@\") is already recording!": "Eine andere Tätigkeit („%@“) wird bereits aufgezeichnet!",
    "Click 'Continue' to stop the current activity and start recording the new one.": "Klicken Sie auf „Fortfahren“, um die laufende Tätigkeit zu beenden und die neue aufzuzeichnen.",
    # The preferences window
    "Tavrin X Preferences": "Tavrin X – Einstellungen",
    "Panes": "Bereiche",
    "Settings": "Einstellungen",
    "Applications": "Anwendungen",
    "URL Mappings": "Adress-Zuordnungen",
    "%1 (%2)": "%1 (%2)",
    "About": "Über",
    "About Tavrin X: version, licence, where its files are": "Über Tavrin X: Version, Lizenz, wo seine Dateien liegen",
    "Close": "Schließen",
    "%1 – Tavrin X": "%1 – Tavrin X",
    "About Tavrin X": "Über Tavrin X",
    "Tavrin X %1": "Tavrin X %1",
    "Records which application, document or web page is in front and when you are idle, and sends it to Dunmere, your time-tracking server.":
        "Zeichnet auf, welche Anwendung, welches Dokument oder welche Webseite vorn ist und wann Sie ruhen, und sendet es an Dunmere, Ihren Zeiterfassungs-Server.",
    "Copyright 2026 The Tavrin X developers. All rights reserved: no licence to copy, change or pass on this software is granted beyond what the authors agree to in writing.":
        "Copyright 2026 Die Entwickler von Tavrin X. Alle Rechte vorbehalten: Über das hinaus, was die Autoren schriftlich zusagen, wird keine Lizenz gewährt, diese Software zu kopieren, zu ändern oder weiterzugeben.",
    "Settings: %1": "Einstellungen: %1",
    "Log and event journal: %1": "Protokoll und Ereignis-Journal: %1",
    "Dunmere's database and screenshots: %1": "Datenbank und Bildschirmfotos von Dunmere: %1",
    "This desktop has no system tray, so Tavrin X cannot show its icon and menu in the panel. It keeps recording; to open this window again, start Tavrin X again.":
        "Dieser Desktop hat keinen Infobereich, daher kann Tavrin X sein Symbol und sein Menü nicht in der Leiste zeigen. Es zeichnet weiter auf; um dieses Fenster wieder zu öffnen, starten Sie Tavrin X erneut.",
    # The menu
    "No active project/activity.": "Kein laufendes Projekt bzw. keine laufende Tätigkeit.",
    "Stop Recording": "Aufzeichnung beenden",
    "Projects": "Projekte",
    "Record New Activity…": "Neue Tätigkeit aufzeichnen …",
    "Open Web App": "Web-Anwendung öffnen",
    "Write to Diary…": "Ins Tagebuch schreiben …",
    "Private Mode": "Privater Modus",
    "Preferences…": "Einstellungen …",
    "Quit Tavrin X": "Tavrin X beenden",
    # Notices
    "Notice": "Hinweis",
    "Hide this notice": "Diesen Hinweis ausblenden",
    # The record window
    "Project Colour": "Projektfarbe",
    "Record Activity": "Tätigkeit aufzeichnen",
    "Do not show this message again": "Diese Meldung nicht mehr zeigen",
    "&Project:": "&Projekt:",
    "Pick a project or type the name of a new one": "Wählen Sie ein Projekt oder tippen Sie den Namen eines neuen",
    "Colour of the new project": "Farbe des neuen Projekts",
    "&Activity:": "&Tätigkeit:",
    "Pick an activity or type the name of a new one": "Wählen Sie eine Tätigkeit oder tippen Sie den Namen einer neuen",
    "A new project will be created.": "Ein neues Projekt wird angelegt.",
    "A new activity will be created.": "Eine neue Tätigkeit wird angelegt.",
    "Another project already has this colour.": "Ein anderes Projekt hat bereits diese Farbe.",
    "This activity is being recorded now.": "Diese Tätigkeit wird gerade aufgezeichnet.",
    # The settings pane
    "Tavrin X keeps a screenshot of the window in front each time another window comes to the front, in Dunmere's database on this computer. Untick the box to keep none.":
        "Tavrin X bewahrt jedes Mal, wenn ein anderes Fenster nach vorn kommt, ein Bildschirmfoto des vorderen Fensters auf, in der Datenbank von Dunmere auf diesem Rechner. Entfernen Sie den Haken, um keine aufzubewahren.",
    "Dunmere answers at this address.": "Dunmere antwortet unter dieser Adresse.",
    "Dunmere does not answer at this address.": "Dunmere antwortet unter dieser Adresse nicht.",
    "Not known for a changed address: Tavrin X checks the address it started with.": "Für eine geänderte Adresse unbekannt: Tavrin X prüft die Adresse, mit der es gestartet ist.",
    "Import Settings": "Einstellungen einlesen",
    "Export Settings": "Einstellungen ausgeben",
    "Export personal data": "Persönliche Daten mit ausgeben",
    "Also write the user name and the device name into the file.": "Auch den Benutzernamen und den Gerätenamen in die Datei schreiben.",
    "Not a server address, so it is not saved: it starts with http:// or https:// and names a host, as in http://127.0.0.1:8182.":
        "Keine Server-Adresse, daher nicht gespeichert: Sie beginnt mit http:// oder https:// und nennt einen Rechner, etwa http://127.0.0.1:8182.",
    "Tavrin X sends to a new address from its next start.": "Tavrin X sendet ab seinem nächsten Start an eine neue Adresse.",
    "Reset all settings to their defaults?": "Alle Einstellungen auf ihre Vorgaben zurücksetzen?",
    "Your user name and device name, the server address, the idle time and the screenshot settings return to their defaults. The list of applications is emptied and your URL mappings are replaced by the standard ones. Export your settings first to keep a copy.":
        "Benutzername und Gerätename, Server-Adresse, Ruhezeit und die Einstellungen für Bildschirmfotos kehren zu ihren Vorgaben zurück. Die Liste der Anwendungen wird geleert, und Ihre Adress-Zuordnungen werden durch die vorgegebenen ersetzt. Geben Sie Ihre Einstellungen vorher aus, um eine Kopie zu behalten.",
    "Reset": "Zurücksetzen",
    "&User name:": "&Benutzername:",
    "Your name on the server": "Ihr Name auf dem Server",
    "&Device name:": "&Gerätename:",
    "This computer's name": "Der Name dieses Rechners",
    "Ser&ver address:": "Ser&ver-Adresse:",
    "http://127.0.0.1:8182": "http://127.0.0.1:8182",
    "&Idle after:": "&Ruhe nach:",
    "10": "10",
    "min": "Min.",
    "Screenshots:": "Bildschirmfotos:",
    "&Record the window in front": "Das vordere Fenster &aufnehmen",
    "Screenshot si&ze:": "Größe der &Fotos:",
    "Small": "Klein",
    "Full": "Voll",
    "Startup:": "Start:",
    "Start Tavrin X when I &log in": "Tavrin X bei der A&nmeldung starten",
    "I&mport…": "&Einlesen …",
    "&Export…": "A&usgeben …",
    "Reset to De&faults": "Auf Vorgaben &zurücksetzen",
    "Tavrin X settings (*.trxsettings)": "Tavrin-X-Einstellungen (*.trxsettings)",
    # The special applications pane
    "Not installed: %1": "Nicht installiert: %1",
    "&Record:": "&Aufzeichnen:",
    "Only the applications in this list": "Nur die Anwendungen dieser Liste",
    "All applications except those in this list": "Alle Anwendungen außer denen dieser Liste",
    "Add applications": "Anwendungen hinzufügen",
    "Remove the selected applications": "Die gewählten Anwendungen entfernen",
    "Remove": "Entfernen",
    # The URL mappings pane
    "Browser addresses that match a pattern are reported under its name.": "Browser-Adressen, die auf ein Muster passen, werden unter dessen Namen gemeldet.",
    "Add a mapping": "Eine Zuordnung hinzufügen",
    "Remove the selected mappings": "Die gewählten Zuordnungen entfernen",
    "This pattern is not a valid regular expression: it maps only the address it spells exactly.": "Dieses Muster ist kein gültiger regulärer Ausdruck: Es ordnet nur genau die Adresse zu, die es buchstabiert.",
    "URL pattern": "Adress-Muster",
    "Reported as": "Gemeldet als",
    # What the desktop lets the program see
    "Wayland session: only X11 applications (running through XWayland) can be seen. Time in native Wayland windows is recorded for no application, their titles and screenshots are not taken, and typing in them may count as idle time.":
        "Wayland-Sitzung: Nur X11-Anwendungen (über XWayland) sind zu sehen. Zeit in nativen Wayland-Fenstern wird keiner Anwendung zugeschrieben, ihre Titel und Bildschirmfotos werden nicht aufgenommen, und Tippen in ihnen kann als Ruhezeit zählen.",
    "Wayland session without XWayland: no window can be seen, so focus changes, window titles, screenshots and idle time are not recorded.":
        "Wayland-Sitzung ohne XWayland: Kein Fenster ist zu sehen, daher werden Fokuswechsel, Fenstertitel, Bildschirmfotos und Ruhezeiten nicht aufgezeichnet.",
    "No graphical session: focus changes, window titles, screenshots and idle time are not recorded.":
        "Keine grafische Sitzung: Fokuswechsel, Fenstertitel, Bildschirmfotos und Ruhezeiten werden nicht aufgezeichnet.",
    "KDE takes no screenshots for Tavrin X, so focus changes are recorded without them. KDE allows them only to programs that a desktop entry names: run Tavrin X as its package installs it.":
        "KDE nimmt für Tavrin X keine Bildschirmfotos auf, daher werden Fokuswechsel ohne sie aufgezeichnet. KDE erlaubt sie nur Programmen, die ein Desktop-Eintrag nennt: Starten Sie Tavrin X so, wie sein Paket es installiert.",
    "The GNOME Shell extension of Tavrin X does not support this version of GNOME Shell. Tavrin X sees %@.":
        "Die GNOME-Shell-Erweiterung von Tavrin X unterstützt diese Version der GNOME Shell nicht. Tavrin X sieht %@.",
    "The GNOME Shell extension of Tavrin X failed to start in GNOME Shell (see the Extensions app). Tavrin X sees %@.":
        "Die GNOME-Shell-Erweiterung von Tavrin X konnte in der GNOME Shell nicht starten (siehe die App „Erweiterungen“). Tavrin X sieht %@.",
    "The GNOME Shell extension of Tavrin X cannot run while extensions are turned off in GNOME Shell. Turn them on in the Extensions app. Until then Tavrin X sees %@.":
        "Die GNOME-Shell-Erweiterung von Tavrin X kann nicht laufen, solange Erweiterungen in der GNOME Shell ausgeschaltet sind. Schalten Sie sie in der App „Erweiterungen“ ein. Bis dahin sieht Tavrin X %@.",
    "The GNOME Shell extension of Tavrin X was turned off; Tavrin X turned it on.":
        "Die GNOME-Shell-Erweiterung von Tavrin X war ausgeschaltet; Tavrin X hat sie eingeschaltet.",
    "The GNOME Shell extension of Tavrin X is turned off and Tavrin X could not turn it on. Turn it on in the Extensions app. Until then Tavrin X sees %@.":
        "Die GNOME-Shell-Erweiterung von Tavrin X ist ausgeschaltet, und Tavrin X konnte sie nicht einschalten. Schalten Sie sie in der App „Erweiterungen“ ein. Bis dahin sieht Tavrin X %@.",
    "The GNOME Shell extension of Tavrin X is turned on and starts when you log in again. Until then Tavrin X sees %@.":
        "Die GNOME-Shell-Erweiterung von Tavrin X ist eingeschaltet und startet, wenn Sie sich neu anmelden. Bis dahin sieht Tavrin X %@.",
    "The GNOME Shell extension of Tavrin X could not be turned on (the gsettings tool failed). Turn it on in the Extensions app after logging in again. Until then Tavrin X sees %@.":
        "Die GNOME-Shell-Erweiterung von Tavrin X konnte nicht eingeschaltet werden (das Werkzeug gsettings schlug fehl). Schalten Sie sie nach einer neuen Anmeldung in der App „Erweiterungen“ ein. Bis dahin sieht Tavrin X %@.",
    "The GNOME Shell extension of Tavrin X (%@) is not installed: Tavrin X sees %@.":
        "Die GNOME-Shell-Erweiterung von Tavrin X (%@) ist nicht installiert: Tavrin X sieht %@.",
    "only the X11 applications of this session": "nur die X11-Anwendungen dieser Sitzung",
    "no window of this session": "kein Fenster dieser Sitzung",
    # What the user should know about the local server
    "Another account on this computer holds the address of your local server (%@), so Tavrin X sends it nothing. What you do is kept on this computer and sent once your own server runs; Tavrin X keeps trying to start it.":
        "Ein anderes Konto auf diesem Rechner belegt die Adresse Ihres lokalen Servers (%@), daher sendet Tavrin X ihm nichts. Was Sie tun, wird auf diesem Rechner aufbewahrt und gesendet, sobald Ihr eigener Server läuft; Tavrin X versucht weiter, ihn zu starten.",
    "Dunmere, the local server that keeps your records, stopped. Tavrin X starts it again; what you do meanwhile is kept on this computer and sent then.":
        "Dunmere, der lokale Server, der Ihre Aufzeichnungen verwahrt, wurde beendet. Tavrin X startet ihn wieder; was Sie inzwischen tun, wird auf diesem Rechner aufbewahrt und dann gesendet.",
    # The command line's help
    "Usage: tavrin-x [--verbose]\nRecords which application, document or web page is in front and when you are idle,\nand sends it to Dunmere, the time-tracking server it starts at http://127.0.0.1:8182/.\nIt lives in the system tray; starting it again brings its preferences window to the front.\n\nOptions:\n  -h, --help      show this help and exit\n  -V, --version   show the version and exit\n  -v, --verbose   also log details (window titles, addresses, whole events)\n\nEnvironment:\n  DUNMERE_PORT            the port the Dunmere it starts listens on (default 8182)\n  DUNMERE_SHARE_DATABASE  1: Dunmere lets other programs read its database while it runs\n\nFiles:\n  $XDG_CONFIG_HOME/tavrin-x/defaults.plist  the settings (default ~/.config)\n  $XDG_STATE_HOME/tavrin-x/                 the log tavrin-x.log and the event journal\n                                            (default ~/.local/state)\n  $XDG_DATA_HOME/orvella/dunmere/           Dunmere's database and screenshots\n                                            (default ~/.local/share)\n\nSee tavrin-x(1) and dunmere(1).\n":
        "Aufruf: tavrin-x [--verbose]\n"
        "Zeichnet auf, welche Anwendung, welches Dokument oder welche Webseite vorne ist und wann Sie\n"
        "ruhen, und sendet es an Dunmere, den Zeiterfassungs-Server, den es unter http://127.0.0.1:8182/\n"
        "startet. Es lebt im Infobereich der Leiste; ein erneuter Start holt sein Einstellungsfenster\n"
        "nach vorn.\n"
        "\n"
        "Optionen:\n"
        "  -h, --help      diese Hilfe zeigen und beenden\n"
        "  -V, --version   die Version zeigen und beenden\n"
        "  -v, --verbose   auch Einzelheiten protokollieren (Fenstertitel, Adressen, ganze Ereignisse)\n"
        "\n"
        "Umgebung:\n"
        "  DUNMERE_PORT            der Port, an dem das gestartete Dunmere lauscht (Vorgabe 8182)\n"
        "  DUNMERE_SHARE_DATABASE  1: Dunmere lässt andere Programme seine Datenbank lesen, während es läuft\n"
        "\n"
        "Dateien:\n"
        "  $XDG_CONFIG_HOME/tavrin-x/defaults.plist  die Einstellungen (Vorgabe ~/.config)\n"
        "  $XDG_STATE_HOME/tavrin-x/                 das Protokoll tavrin-x.log und das Ereignis-Journal\n"
        "                                            (Vorgabe ~/.local/state)\n"
        "  $XDG_DATA_HOME/orvella/dunmere/           Dunmeres Datenbank und Bildschirmfotos\n"
        "                                            (Vorgabe ~/.local/share)\n"
        "\n"
        "Siehe tavrin-x(1) und dunmere(1).\n",
}

def main():
    path = Path(__file__).with_name("tavrin-x_de.ts")
    tree = ET.parse(path)
    missing = []
    for message in tree.getroot().iter("message"):
        source = message.find("source").text
        translation = message.find("translation")
        german = GERMAN.get(source)
        if german is None:
            missing.append(source)
            continue
        translation.text = german
        translation.attrib.pop("type", None)
    tree.write(path, encoding="utf-8", xml_declaration=True)
    for source in missing:
        print("no German for:", source, file=sys.stderr)
    return 1 if missing else 0

if __name__ == "__main__":
    sys.exit(main())
