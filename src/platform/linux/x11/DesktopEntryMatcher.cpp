#include "platform/linux/x11/DesktopEntryMatcher.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "core/TRUtils.h"

namespace tr::linux_platform {

namespace fs = std::filesystem;

namespace {

bool sameText(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && TRUtils::asciiLowercase(a) == TRUtils::asciiLowercase(b);
}

std::string baseName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

std::string withoutSuffix(std::string text, std::string_view suffix) {
    if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        text.resize(text.size() - suffix.size());
    }
    return text;
}

// "org.xfce.mousepad" -> "mousepad"; names without a reverse-DNS prefix (three parts or more) have
// none: "python3.11" stays whole.
std::string withoutReverseDNSPrefix(const std::string& id) {
    if (std::count(id.begin(), id.end(), '.') < 2) {
        return {};
    }
    return id.substr(id.find_last_of('.') + 1);
}

// Interpreters run the script named by their first argument that is no option; the script is the
// program. Versioned names count too ("python3.11", "lua5.4").
bool isInterpreter(const std::string& path) {
    static constexpr std::array<std::string_view, 17> kInterpreters = {
        "python", "perl", "ruby", "node", "nodejs", "gjs", "lua", "luajit", "bash",
        "sh", "dash", "zsh", "ksh", "tclsh", "wish", "php", "mono"};
    std::string name = baseName(path);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.')) {
        name.pop_back();
    }
    return std::find(kInterpreters.begin(), kInterpreters.end(), name) != kInterpreters.end();
}

bool isFieldCode(const std::string& word) {
    return word.size() == 2 && word[0] == '%';
}

// The script an interpreter's arguments name, from `first` on: nothing for inline code ("-c",
// "-e") or a module ("-m").
std::optional<std::string> scriptArgument(const std::vector<std::string>& words, std::size_t first) {
    for (std::size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-c" || word == "-e" || word == "-m" || isFieldCode(word)) {
            return std::nullopt;
        }
        if (word.empty() || word[0] == '-') {
            continue;
        }
        return word;
    }
    return std::nullopt;
}

// The candidates the rule named, narrowed as the header says.
const DesktopEntry* choose(std::vector<const DesktopEntry*> candidates, const std::vector<std::string>& programs) {
    if (candidates.empty()) {
        return nullptr;
    }
    auto runs = [&](const DesktopEntry* entry) {
        return std::any_of(entry->programs.begin(), entry->programs.end(), [&](const std::string& program) {
            return std::find(programs.begin(), programs.end(), program) != programs.end();
        });
    };
    auto narrow = [&](auto keep) {
        std::vector<const DesktopEntry*> kept;
        std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(kept), keep);
        if (!kept.empty()) {
            candidates = std::move(kept);
        }
    };
    narrow(runs);
    narrow([](const DesktopEntry* entry) { return !entry->noDisplay; });
    // Stable: among equals the first found stays.
    return *std::min_element(candidates.begin(), candidates.end(),
                             [](const DesktopEntry* a, const DesktopEntry* b) { return a->options < b->options; });
}

using Rule = bool (*)(const DesktopEntry&, const WindowClues&);

bool byWindowClass(const std::string& key, const WindowClues& clues) {
    return sameText(key, clues.wmInstance) || sameText(key, clues.wmClass);
}

struct NamedRule {
    const char* name;
    Rule matches;
};

constexpr NamedRule kRules[] = {
    {"GTK application id",
     [](const DesktopEntry& e, const WindowClues& c) { return sameText(e.id, c.gtkApplicationId); }},
    {"KDE desktop file",
     [](const DesktopEntry& e, const WindowClues& c) {
         return sameText(e.id, withoutSuffix(c.kdeDesktopFile, ".desktop"));
     }},
    {"app id",
     [](const DesktopEntry& e, const WindowClues& c) { return sameText(e.id, withoutSuffix(c.appId, ".desktop")); }},
    {"StartupWMClass", [](const DesktopEntry& e, const WindowClues& c) { return byWindowClass(e.startupWMClass, c); }},
    {"file name", [](const DesktopEntry& e, const WindowClues& c) { return byWindowClass(e.id, c); }},
    {"file name without prefix",
     [](const DesktopEntry& e, const WindowClues& c) { return byWindowClass(withoutReverseDNSPrefix(e.id), c); }},
    {"program",
     [](const DesktopEntry& e, const WindowClues& c) {
         return std::any_of(e.programs.begin(), e.programs.end(), [&](const std::string& program) {
             return std::find(c.programs.begin(), c.programs.end(), program) != c.programs.end();
         });
     }},
};

} // namespace

DesktopEntryMatch matchDesktopEntry(const std::vector<DesktopEntry>& entries, const WindowClues& clues) {
    for (const NamedRule& rule : kRules) {
        std::vector<const DesktopEntry*> candidates;
        for (const DesktopEntry& entry : entries) {
            if (rule.matches(entry, clues)) {
                candidates.push_back(&entry);
            }
        }
        if (const DesktopEntry* entry = choose(std::move(candidates), clues.programs)) {
            return {entry, rule.name};
        }
    }
    return {};
}

const DesktopEntry* desktopEntryForProgram(const std::vector<DesktopEntry>& entries, const std::string& program) {
    std::vector<const DesktopEntry*> candidates;
    for (const DesktopEntry& entry : entries) {
        if (std::find(entry.programs.begin(), entry.programs.end(), program) != entry.programs.end()) {
            candidates.push_back(&entry);
        }
    }
    return choose(std::move(candidates), {program});
}

std::vector<std::string> execWords(const std::string& exec) {
    // First the escapes of every string value (\s, \n, \t, \r, \\), then the command line's quoting:
    // words split at blanks, double quotes around a word with \ before ", `, $ and \.
    std::string value;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char next = i + 1 < exec.size() ? exec[i + 1] : '\0';
        if (exec[i] != '\\' || std::string_view("sntr\\").find(next) == std::string_view::npos || next == '\0') {
            value += exec[i]; // other backslashes belong to the quoting below
            continue;
        }
        value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : '\\';
        ++i;
    }
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '\\' && i + 1 < value.size()) {
                word += value[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

namespace {

// Steps over wrappers that run the real program: "env [NAME=value | option]... program".
std::size_t programWord(const std::vector<std::string>& words) {
    std::size_t i = 0;
    while (i < words.size() && baseName(words[i]) == "env") {
        ++i;
        while (i < words.size() && (words[i].find('=') != std::string::npos || words[i].rfind('-', 0) == 0)) {
            i += (words[i] == "-u" || words[i] == "-C") ? 2 : 1;
        }
    }
    return i;
}

// "flatpak run [options] <app id>", "snap run <name>" or "/snap/bin/<name>[.<app>]": the sandbox's
// key; nothing for other commands.
std::optional<std::string> sandboxKey(const std::vector<std::string>& words, std::size_t at) {
    const std::string name = baseName(words[at]);
    if ((name == "flatpak" || name == "snap") && at + 1 < words.size() && words[at + 1] == "run") {
        for (std::size_t i = at + 2; i < words.size(); ++i) {
            if (!words[i].empty() && words[i][0] != '-') {
                return (name == "flatpak" ? "flatpak:" : "snap:") +
                       (name == "snap" ? words[i].substr(0, words[i].find('.')) : words[i]);
            }
        }
        return std::nullopt;
    }
    if (words[at].rfind("/snap/bin/", 0) == 0) {
        return "snap:" + name.substr(0, name.find('.'));
    }
    return std::nullopt;
}

} // namespace

EntryPrograms entryPrograms(const std::string& exec, const std::string& tryExec, const ProgramResolver& resolve) {
    EntryPrograms result;
    auto add = [&](const std::string& key) {
        if (std::find(result.programs.begin(), result.programs.end(), key) == result.programs.end()) {
            result.programs.push_back(key);
        }
    };
    const std::vector<std::string> words = execWords(exec);
    const std::size_t at = programWord(words);
    if (at < words.size()) {
        for (std::size_t i = at + 1; i < words.size(); ++i) {
            result.options += isFieldCode(words[i]) ? 0 : 1;
        }
        if (auto sandbox = sandboxKey(words, at)) {
            add(*sandbox);
        } else if (auto program = resolve(words[at])) {
            if (!isInterpreter(*program)) {
                add(*program);
            } else if (auto script = scriptArgument(words, at + 1)) {
                // The interpreter runs the script: the script is the program ("python3 /opt/x/x.py").
                if (auto file = resolve(*script)) {
                    add(*file);
                }
            } else if (!std::any_of(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end(),
                                    [](const std::string& w) { return w == "-c" || w == "-e" || w == "-m"; })) {
                add(*program); // the interpreter itself ("python3.11" as the entry of its prompt)
            }
        }
    }
    if (!tryExec.empty()) {
        if (auto program = resolve(tryExec); program && !isInterpreter(*program)) {
            add(*program);
        }
    }
    return result;
}

std::vector<std::string> processPrograms(const ProcessFacts& process,
                                         const std::function<std::optional<std::string>(const std::string&)>& resolvePath) {
    if (process.flatpakApplication && !process.flatpakApplication->empty()) {
        return {"flatpak:" + *process.flatpakApplication};
    }
    if (!process.executable) {
        return {};
    }
    const std::string& executable = *process.executable;
    if (executable.rfind("/snap/", 0) == 0) {
        const std::string rest = executable.substr(6);
        return {"snap:" + rest.substr(0, rest.find('/'))};
    }
    if (isInterpreter(executable)) {
        if (auto script = scriptArgument(process.arguments, 1)) {
            std::string path = *script;
            if (path[0] != '/' && !process.workingDirectory.empty()) {
                path = process.workingDirectory + "/" + path;
            }
            // A script it cannot find is still no reason to name the interpreter.
            return {resolvePath(path).value_or(path)};
        }
    }
    return {executable};
}

std::optional<std::string> resolvedFile(const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(resolved, ec)) {
        return std::nullopt;
    }
    return resolved.string();
}

std::optional<std::string> resolveOnPath(const std::string& word) {
    if (word.empty()) {
        return std::nullopt;
    }
    if (word.find('/') != std::string::npos) {
        return word[0] == '/' ? resolvedFile(word) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path && *path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty() || folder[0] != '/') {
            continue;
        }
        const std::string candidate = folder + "/" + word;
        if (::access(candidate.c_str(), X_OK) == 0) {
            if (auto file = resolvedFile(candidate)) {
                return file;
            }
        }
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> readLink(const std::string& link) {
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    std::string path(target, static_cast<std::size_t>(n));
    // A replaced executable reads as "/usr/bin/foo (deleted)"; the path still names the program.
    return withoutSuffix(std::move(path), " (deleted)");
}

} // namespace

ProcessFacts readProcessFacts(pid_t pid) {
    ProcessFacts facts;
    if (pid <= 0) {
        return facts;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    facts.executable = readLink(proc + "/exe");
    facts.workingDirectory = readLink(proc + "/cwd").value_or("");
    std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(cmdline, argument, '\0')) {
        facts.arguments.push_back(argument);
    }
    if (std::ifstream info(proc + "/root/.flatpak-info"); info) {
        bool inApplication = false;
        std::string line;
        while (std::getline(info, line)) {
            if (!line.empty() && line[0] == '[') {
                inApplication = line == "[Application]";
            } else if (inApplication && line.rfind("name=", 0) == 0) {
                facts.flatpakApplication = line.substr(5);
            }
        }
    }
    return facts;
}

} // namespace tr::linux_platform
