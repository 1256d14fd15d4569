#include "core/TRLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tr {

std::string TRLogFormat(std::string_view format, const std::vector<TRLogArg>& args) {
    std::string out;
    out.reserve(format.size() + 32);
    std::size_t next = 0;
    auto take = [&]() -> const TRLogArg* { return next < args.size() ? &args[next++] : nullptr; };
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        char spec = format[i + 1];
        switch (spec) {
        case '%':
            out += '%';
            ++i;
            break;
        case '@': {
            const TRLogArg* arg = take();
            out += arg ? arg->text() : "(null)";
            ++i;
            break;
        }
        case 'i':
        case 'd': {
            const TRLogArg* arg = take();
            if (arg && arg->integer()) {
                out += std::to_string(*arg->integer());
            } else {
                out += arg ? arg->text() : "(null)";
            }
            ++i;
            break;
        }
        case 'f': {
            const TRLogArg* arg = take();
            if (arg && arg->real()) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%f", *arg->real());
                out += buf;
            } else {
                out += arg ? arg->text() : "(null)";
            }
            ++i;
            break;
        }
        default:
            out += c;
            break;
        }
    }
    return out;
}

namespace {

struct LogState {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    std::shared_ptr<spdlog::sinks::stderr_sink_mt> stderrSink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> fileSink;
    std::vector<TRLogCapture*> captures;
    int maxLevel = kTRLogInfo;
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: logging may happen during exit
    return *s;
}

// Time, domain, then the message, which starts with the level in a word.
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e [%n] %v";

spdlog::level::level_enum spdlogLevel(int level) {
    switch (level) {
    case kTRLogError:
        return spdlog::level::err;
    case kTRLogServerLifecycle:
    case kTRLogInfo:
        return spdlog::level::info;
    default:
        return spdlog::level::debug;
    }
}

// The level in the words a reader of the log understands.
const char* levelWord(int level) {
    switch (level) {
    case kTRLogError:
        return "error";
    case kTRLogServerLifecycle:
    case kTRLogInfo:
        return "info";
    default:
        return "detail";
    }
}

std::shared_ptr<spdlog::logger> loggerFor(LogState& s, const std::string& domain) {
    auto it = s.loggers.find(domain);
    if (it != s.loggers.end()) {
        return it->second;
    }
    std::vector<spdlog::sink_ptr> sinks{s.stderrSink};
    if (s.fileSink) {
        sinks.push_back(s.fileSink);
    }
    auto logger = std::make_shared<spdlog::logger>(domain, sinks.begin(), sinks.end());
    logger->set_pattern(kPattern);
    logger->set_level(spdlog::level::trace);
    // Each line goes to the file as it comes: lines are few, and none may wait in a buffer.
    logger->flush_on(spdlog::level::trace);
    s.loggers.emplace(domain, logger);
    return logger;
}

} // namespace

void TRLogMessage(const std::string& domain, int level, const std::string& message) {
    LogState& s = state();
    std::shared_ptr<spdlog::logger> logger;
    std::vector<TRLogCapture*> captures;
    bool written = false;
    {
        std::lock_guard lock(s.mutex);
        logger = loggerFor(s, domain);
        written = level <= s.maxLevel;
        captures = s.captures;
        for (TRLogCapture* capture : captures) {
            capture->append({domain, level, message});
        }
    }
    if (written) {
        logger->log(spdlogLevel(level), std::string("[") + levelWord(level) + "] " + message);
    }
}

TRLogCapture::TRLogCapture() {
    std::lock_guard lock(state().mutex);
    state().captures.push_back(this);
}

TRLogCapture::~TRLogCapture() {
    std::lock_guard lock(state().mutex);
    std::erase(state().captures, this);
}

void TRLogCapture::append(const TRLogLine& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
}

std::vector<TRLogLine> TRLogCapture::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> TRLogCapture::messages(const std::string& domain) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& line : m_lines) {
        if (line.domain == domain) {
            out.push_back(line.message);
        }
    }
    return out;
}

bool TRLogCapture::contains(const std::string& domain, int level, const std::string& message) const {
    std::lock_guard lock(m_mutex);
    return std::find(m_lines.begin(), m_lines.end(), TRLogLine{domain, level, message}) != m_lines.end();
}

void TRLogCapture::clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

namespace TRLogSetup {

namespace {
std::string g_logFilePath;
}

bool initialize(const std::string& stateDirectory) {
    LogState& s = state();
    ::mkdir(stateDirectory.c_str(), 0700);
    std::string path = stateDirectory + "/tavrin-x.log";
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> sink;
    try {
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, 5 * 1024 * 1024, 3);
    } catch (const spdlog::spdlog_ex& e) {
        TRLogMessage("Other", kTRLogError, std::string("Could not open the log file: ") + e.what());
        return false;
    }
    ::chmod(path.c_str(), 0600);
    // Loggers made before the file came keep their pattern; the file must write the same one.
    sink->set_pattern(kPattern);
    std::lock_guard lock(s.mutex);
    s.fileSink = sink;
    g_logFilePath = path;
    for (auto& [domain, logger] : s.loggers) {
        logger->sinks().push_back(sink);
    }
    return true;
}

std::string logFilePath() { return g_logFilePath; }

void setMaxLevel(int level) {
    std::lock_guard lock(state().mutex);
    state().maxLevel = level;
}

int maxLevel() {
    std::lock_guard lock(state().mutex);
    return state().maxLevel;
}

void flush() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& [domain, logger] : s.loggers) {
        logger->flush();
    }
}

} // namespace TRLogSetup

} // namespace tr
