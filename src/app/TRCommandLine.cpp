#include "app/TRCommandLine.h"

#include "core/TRVersion.h"

namespace tr {

TRCommandLine TR_parseCommandLine(const std::vector<std::string>& arguments, bool strict) {
    TRCommandLine line;
    for (const std::string& argument : arguments) {
        if (argument == "-h" || argument == "--help") {
            // The first question asked is answered; nothing else runs.
            return {TRCommandLine::Action::Help, line.verbose, ""};
        }
        if (argument == "-V" || argument == "--version") {
            return {TRCommandLine::Action::Version, line.verbose, ""};
        }
        if (argument == "-v" || argument == "--verbose") {
            line.verbose = true;
        } else if (strict && line.action == TRCommandLine::Action::Run) {
            line.action = TRCommandLine::Action::Error;
            line.error = argument.starts_with("-") ? "unknown option '" + argument + "'"
                                                   : "unexpected argument '" + argument + "'";
        }
    }
    return line;
}

// Qt's lupdate finds the help text by this name and puts it in the translation; the library itself
// needs no Qt.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

const char* const kTRCommandLineHelp = QT_TRANSLATE_NOOP(
    "TRCommandLine",
    "Usage: tavrin-x [--verbose]\n"
    "Records which application, document or web page is in front and when you are idle,\n"
    "and sends it to Dunmere, the time-tracking server it starts at http://127.0.0.1:8182/.\n"
    "It lives in the system tray; starting it again brings its preferences window to the front.\n"
    "\n"
    "Options:\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "  -v, --verbose   also log details (window titles, addresses, whole events)\n"
    "\n"
    "Environment:\n"
    "  DUNMERE_PORT            the port the Dunmere it starts listens on (default 8182)\n"
    "  DUNMERE_SHARE_DATABASE  1: Dunmere lets other programs read its database while it runs\n"
    "\n"
    "Files:\n"
    "  $XDG_CONFIG_HOME/tavrin-x/defaults.plist  the settings (default ~/.config)\n"
    "  $XDG_STATE_HOME/tavrin-x/                 the log tavrin-x.log and the event journal\n"
    "                                            (default ~/.local/state)\n"
    "  $XDG_DATA_HOME/orvella/dunmere/           Dunmere's database and screenshots\n"
    "                                            (default ~/.local/share)\n"
    "\n"
    "See tavrin-x(1) and dunmere(1).\n");

std::string TR_versionText() {
    return std::string("Tavrin X ") + kTRVersion + "\n";
}

} // namespace tr
