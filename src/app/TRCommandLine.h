#pragma once
// The program's command line: --help and --version are answered on the terminal before anything
// else starts (no log, no window, no hand-over to a running instance); --verbose adds the log's
// detail lines. Qt's own options (-platform, -display, ...) are Qt's: they are taken out by
// QApplication before the strict check.
#include <string>
#include <vector>

namespace tr {

struct TRCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    bool verbose = false;
    // Action::Error: what was wrong, in a sentence for the terminal.
    std::string error;
};

// Reads the arguments after the program's name. `strict` false (before Qt saw them): anything
// not ours is left alone; true: an argument that is not ours is an error.
TRCommandLine TR_parseCommandLine(const std::vector<std::string>& arguments, bool strict);

// The texts printed for --help (in English, the key of its translations in context
// "TRCommandLine") and --version; each ends with a newline.
extern const char* const kTRCommandLineHelp;
std::string TR_versionText();

} // namespace tr
