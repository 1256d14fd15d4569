#include "platform/HttpClient.h"

#include <gtest/gtest.h>

namespace tr {
namespace {

TEST(HttpAnswerTest, NotModifiedCompletesOnlyARequestThatNamedAVersion) {
    const HttpRequest plain{"GET", "http://127.0.0.1:8182/mirror/RMProjects", {}, ""};
    struct Case {
        const char* header;
        int status;
        bool success;
    };
    const Case cases[] = {
        {nullptr, 200, true},          {nullptr, 299, true},         {nullptr, 304, false},
        {nullptr, 300, false},         {"If-None-Match", 304, true}, {"IF-NONE-MATCH", 304, true},
        {"if-none-match", 304, true},  {"If-Match", 304, false},     {"If-None-Matches", 304, false},
        {"If-None-Match", 404, false},
    };
    for (const auto& c : cases) {
        HttpRequest request = plain;
        if (c.header) {
            request.headers.emplace_back(c.header, "\"v1\"");
        }
        EXPECT_EQ(isSuccessfulAnswer(request, c.status), c.success)
            << (c.header ? c.header : "no header") << " " << c.status;
    }
}

} // namespace
} // namespace tr
