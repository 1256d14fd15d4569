#include "http/Errors.h"

#include <atomic>
#include <exception>

#include <httplib.h>

#include "ServerLog.h"
#include "http/Reply.h"
#include "http/Request.h"
#include "store/Store.h"

namespace dunmere::http {

void refuse(int status, std::string message) {
    throw RequestError{status, std::move(message)};
}

void refuseTooDeep(const char* what) {
    refuse(400, std::string(what) + " nests arrays or objects deeper than " + std::to_string(kMaxJsonDepth) +
                    " levels");
}

const char* reasonFor(int status) {
    switch (status) {
    case 400:
        return "bad request";
    case 403:
        return "forbidden";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 413:
        return "request body too large";
    case 409:
        return "conflict";
    case 415:
        return "unsupported media type";
    case 503:
        return "service unavailable";
    default:
        return status >= 500 ? "internal server error" : "request failed";
    }
}

void answerFailure(httplib::Response& response) {
    try {
        throw;
    } catch (const RequestError& error) {
        replyError(response, error.status, error.message);
    } catch (const StoreFullError& error) {
        // Logged once: a client retries every few seconds, and the log may sit on the same disk.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) {
            logLine("the disk holding the data is full; writes are refused (503) until there is room: %s",
                    error.what());
        }
        replyError(response, 503, std::string("storage unavailable: ") + error.what());
    } catch (const StoreError& error) {
        // Storage trouble is temporary from the client's view: it keeps the data and retries.
        replyError(response, 503, std::string("storage unavailable: ") + error.what());
    } catch (const std::exception& error) {
        replyError(response, 500, error.what());
    }
}

} // namespace dunmere::http
