#include "delivery/TRHTTPRequestBuilder.h"

#include <gtest/gtest.h>

#include <map>

namespace tr {
namespace {

const TRHTTPRequestBuilder::DefaultHeaders kHeaders{"en;q=1", "Tavrin X/0.1 (Linux 6.1.0)"};

TEST(TRHTTPRequestBuilderTest, BaseAddressesAreBoundOrRejected) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8182", "http://127.0.0.1:8182"},
        {"http://127.0.0.1:8182/", "http://127.0.0.1:8182/"},
        {"http://example.org/dunmere", "http://example.org/dunmere/"}, // "/" appended
        {"https://[::1]:8182/a/", "https://[::1]:8182/a/"},
        {"HTTP://Host", "HTTP://Host"},
        {"http://host:65535/", "http://host:65535/"},
        // Not a URL: no scheme, other schemes, no host, spaces, bad port, stray percent.
        {"", ""},
        {"127.0.0.1:8182", ""},
        {"localhost:8182", ""},
        {"ftp://127.0.0.1", ""},
        {"http://", ""},
        {"http:///path", ""},
        {"http://127.0.0.1 :8182", ""},
        {"http://127.0.0.1:81x2", ""},
        {"http://host/%zz", ""},
        {"http://host/\r\nX-Evil: 1", ""},
        {"http://host:65536/", ""},
        {"http://[::1x]/", ""},
    };
    for (const auto& [address, base] : cases) {
        SCOPED_TRACE(address);
        TRHTTPRequestBuilder builder(address, kHeaders);
        EXPECT_EQ(builder.baseURL(), base);
        EXPECT_EQ(builder.isValid(), *base != '\0');
        if (!builder.isValid()) {
            EXPECT_FALSE(builder.requestWithMethod("GET", "mirror/RMProjects"));
            EXPECT_EQ(builder.invalidAddressError().code, kHttpErrorBadURL);
            EXPECT_NE(builder.invalidAddressError().localizedDescription.find("is not a URL"),
                      std::string::npos);
        }
    }
}

TEST(TRHTTPRequestBuilderTest, PathsResolveAgainstTheBase) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"http://127.0.0.1:8182", "mirror/RMProjects", "http://127.0.0.1:8182/mirror/RMProjects"},
        {"http://127.0.0.1:8182/", "events/userIdleEnd", "http://127.0.0.1:8182/events/userIdleEnd"},
        {"http://host/dunmere", "mirror/RMProjects", "http://host/dunmere/mirror/RMProjects"},
        {"http://host/a/b/", "../c", "http://host/a/c"},
        {"http://host/a/b/", "/root", "http://host/root"},
        {"http://host/a/", "./x/./y/../z?q=1#f", "http://host/a/x/z?q=1#f"},
        {"http://host/a/", "//other/p", "http://other/p"},
        // An absolute URL text is kept; "//" inside the path stays.
        {"http://127.0.0.1:8182/", "http://127.0.0.1:8182//Resources/x.png",
         "http://127.0.0.1:8182//Resources/x.png"},
    };
    for (const auto& [base, path, url] : cases) {
        SCOPED_TRACE(std::string(base) + " + " + path);
        EXPECT_EQ(TRHTTPRequestBuilder(base, kHeaders).urlForPath(path), url);
    }
}

TEST(TRHTTPRequestBuilderTest, GetParametersBecomeASortedEscapedQuery) {
    TRHTTPRequestBuilder builder("http://127.0.0.1:8182", kHeaders);
    auto request = builder.requestWithMethod(
        "GET", "mirror/RMActivities",
        {{"start_date", "0001-01-01T00:00:00.000Z"}, {"end_date", "2013-05-01T12:00:00.000Z"}});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "http://127.0.0.1:8182/mirror/RMActivities?"
                            "end_date=2013-05-01T12%3A00%3A00.000Z&start_date=0001-01-01T00%3A00%3A00.000Z");

    // Case-insensitive key order; every character of the reserved list escaped, "[", "]", "."
    // and the unreserved ones kept, everything else escaped as UTF-8 bytes.
    EXPECT_EQ(TRHTTPRequestBuilder::queryString({{"b", "1"}, {"A", "2"}, {"a2", "3"}}), "A=2&a2=3&b=1");
    EXPECT_EQ(TRHTTPRequestBuilder::escapeQueryMember(":/?&=;+!@#$()',*"),
              "%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A");
    EXPECT_EQ(TRHTTPRequestBuilder::escapeQueryMember("[a].b-c_d~"), "[a].b-c_d~");
    EXPECT_EQ(TRHTTPRequestBuilder::escapeQueryMember("Café 100%\""), "Caf%C3%A9%20100%25%22");

    // Only GET carries a query.
    auto post = builder.requestWithMethod("POST", "mirror/RMProjects", {{"a", "b"}});
    EXPECT_EQ(post->url, "http://127.0.0.1:8182/mirror/RMProjects");
}

TEST(TRHTTPRequestBuilderTest, EveryRequestCarriesTheTwoDefaultHeaders) {
    TRHTTPRequestBuilder builder("http://127.0.0.1:8182", kHeaders);
    auto request = builder.requestWithMethod("PUT", "mirror/RMActivities/1");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "PUT");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(request->headers,
              (Headers{{"Accept-Language", "en;q=1"}, {"User-Agent", "Tavrin X/0.1 (Linux 6.1.0)"}}));
}

TEST(TRHTTPRequestBuilderTest, AcceptLanguageListsAtMostSixLanguagesWithFallingQuality) {
    EXPECT_EQ(TRHTTPRequestBuilder::acceptLanguage({"de-DE"}), "de-DE;q=1");
    EXPECT_EQ(TRHTTPRequestBuilder::acceptLanguage({"a", "b", "c", "d", "e", "f", "g", "h"}),
              "a;q=1, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5");
}

TEST(TRHTTPRequestBuilderTest, PreferredLanguagesComeFromTheLocaleVariables) {
    using Env = std::map<std::string, std::string>;
    const std::pair<Env, std::vector<std::string>> cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
        {{{"LANGUAGE", "fr_CH:fr:en"}, {"LANG", "de_DE.UTF-8"}}, {"fr-CH", "fr", "en", "de-DE"}},
        {{{"LC_ALL", "sv_SE.UTF-8@euro"}, {"LC_MESSAGES", "nl_NL"}, {"LANG", "de_DE"}}, {"sv-SE"}},
        {{{"LC_MESSAGES", "nl_NL"}, {"LANG", "de_DE"}}, {"nl-NL"}},
        {{{"LANGUAGE", "de:de"}, {"LANG", "de"}}, {"de"}},
        {{{"LANG", "C.UTF-8"}}, {"en"}},
        {{{"LANG", "POSIX"}}, {"en"}},
        {{{"LANGUAGE", "x\r\ny:en"}}, {"en"}}, // nothing that is not a language tag gets through
        {{}, {"en"}},
    };
    for (const auto& [env, languages] : cases) {
        auto getenv = [&env](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(TRHTTPRequestBuilder::preferredLanguages(getenv), languages);
    }
}

TEST(TRHTTPRequestBuilderTest, UserAgentNamesTheApplicationAndTheKernel) {
    const std::string product = std::string("Tavrin X/") + kTRVersion;
    EXPECT_EQ(TRHTTPRequestBuilder::userAgent("6.1.0-18-amd64"), product + " (Linux 6.1.0-18-amd64)");
    EXPECT_EQ(TRHTTPRequestBuilder::userAgent("6.1\r\n(x)"), product + " (Linux 6.1x)");
    EXPECT_EQ(TRHTTPRequestBuilder::defaultHeadersFromEnvironment().userAgent.rfind(product + " (Linux ", 0),
              0u);
}

} // namespace
} // namespace tr
