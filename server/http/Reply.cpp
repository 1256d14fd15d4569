#include "http/Reply.h"

#include <httplib.h>

namespace dunmere::http {

void reply(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_content(body.dump(2), kJson);
}

void replyError(httplib::Response& response, int status, const std::string& message) {
    reply(response, status, {{"error", message}});
}

} // namespace dunmere::http
