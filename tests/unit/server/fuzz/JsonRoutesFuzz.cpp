// libFuzzer target: requests to every route of Dunmere, answered by the real handlers over a real
// SQLite store in a temporary folder. An input is a request line ("POST /api/edits") and, after
// its line feed, the body. Whatever arrives must be answered with a status below 500 (a refusal or
// a success): a 500 is an exception nobody expected, a 503 storage trouble the input caused.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <unistd.h>

#include "http/Errors.h"
#include "routes/Routes.h"
#include "store/sqlite/SqliteStore.h"

namespace {

using namespace dunmere;

struct CompiledRoute {
    std::string method;
    std::regex pattern;
    http::RouteHandler handler;
};

const char* methodName(http::Method method) {
    switch (method) {
    case http::Method::Get:
        return "GET";
    case http::Method::Post:
        return "POST";
    case http::Method::Put:
        return "PUT";
    case http::Method::Delete:
        return "DELETE";
    }
    return "";
}

std::vector<CompiledRoute>& compiledRoutes() {
    static std::vector<CompiledRoute> routes = [] {
        std::vector<CompiledRoute> list;
        for (auto family : {routes::clientRoutes, routes::dayRoutes, routes::diaryRoutes, routes::editRoutes,
                            routes::ruleRoutes, routes::reportRoutes, routes::billingRoutes}) {
            for (const http::Route& route : family()) {
                list.push_back({methodName(route.method), std::regex(route.pattern), route.handler});
            }
        }
        return list;
    }();
    return routes;
}

Store& store() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "dunmere-fuzz-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    static auto sqlite = std::make_unique<SqliteStore>(folder);
    static const bool cleanup = [] {
        std::atexit([] {
            sqlite.reset();
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return true;
    }();
    (void)cleanup;
    return *sqlite;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string line = input.substr(0, lineEnd);
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) {
        return 0;
    }
    httplib::Request request;
    request.method = line.substr(0, space);
    const std::string target = line.substr(space + 1);
    const std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) {
        httplib::detail::parse_query_text(target.substr(question + 1), request.params);
    }
    request.body = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
    request.set_header("Content-Type", "application/json");

    for (const CompiledRoute& route : compiledRoutes()) {
        if (route.method != request.method || !std::regex_match(request.path, request.matches, route.pattern)) {
            continue;
        }
        httplib::Response response;
        try {
            route.handler(store(), request, response);
        } catch (...) {
            http::answerFailure(response);
        }
        if (response.status >= 500) {
            std::fprintf(stderr, "%s %s answered %d: %s\n", request.method.c_str(), request.path.c_str(),
                         response.status, response.body.c_str());
            std::abort();
        }
        break;
    }
    return 0;
}
