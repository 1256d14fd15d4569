#pragma once
// Writing answers.
#include <string>

#include <nlohmann/json.hpp>

namespace httplib {
struct Response;
}

namespace dunmere::http {

inline constexpr const char* kJson = "application/json";

// The status and the body as indented JSON.
void reply(httplib::Response& response, int status, const nlohmann::json& body);
// The status and {"error": message}.
void replyError(httplib::Response& response, int status, const std::string& message);

} // namespace dunmere::http
