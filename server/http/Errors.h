#pragma once
// Failures while serving a request, and the one place that turns them into an answer.
#include <string>

namespace httplib {
struct Response;
}

namespace dunmere::http {

// A request that cannot be served as sent; becomes a 4xx answer with {"error": message}.
struct RequestError {
    int status;
    std::string message;
};

[[noreturn]] void refuse(int status, std::string message);
// Refuses a body (`what`) that nests arrays or objects too deep.
[[noreturn]] void refuseTooDeep(const char* what);

// The error text of an answer with this status that has no text of its own.
const char* reasonFor(int status);

// Answers the exception being handled (call from a catch block): a RequestError with its status
// and text, a StoreError with 503 (the client keeps its data and retries), anything else with 500.
void answerFailure(httplib::Response& response);

} // namespace dunmere::http
