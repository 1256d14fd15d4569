#pragma once
// A route: a method, a regular expression over the path, and the handler that answers it.
namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace dunmere {
class Store;
}

namespace dunmere::http {

// Answers one route. Throws to refuse; the server turns what it throws into an error answer
// (answerFailure).
using RouteHandler = void (*)(Store& store, const httplib::Request& request, httplib::Response& response);

enum class Method { Get, Post, Put, Delete };

struct Route {
    Method method;
    const char* pattern; // a regular expression over the path
    RouteHandler handler;
};

} // namespace dunmere::http
