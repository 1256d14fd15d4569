// The exchanges the client relies on, over real loopback HTTP against a fresh dunmere each test.
#include <gtest/gtest.h>

#include "DunmereProcess.h"
#include "core/TRUtils.h"
#include "support/Wait.h"

namespace dunmere::test {
namespace {

using nlohmann::json;

class ServerContractTest : public ::testing::Test {
protected:
    json bodyOf(const httplib::Result& result, int status) {
        EXPECT_TRUE(result) << "no answer";
        if (!result) {
            return nullptr;
        }
        EXPECT_EQ(result->status, status) << result->body;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        return json::parse(result->body);
    }
    std::string createProject(const std::string& encodedName, const std::string& color) {
        json answer = bodyOf(
            m_rest.post("/mirror/RMProjects", json{{"name", encodedName}, {"color", color}}.dump(2)), 201);
        EXPECT_TRUE(answer.contains("id"));
        return answer.value("id", "");
    }
    std::string startActivity(const std::string& projectId, const std::string& encodedName,
                              const std::string& start, const std::string& end = "null") {
        json activity = {{"activity", encodedName},
                         {"start_date", start},
                         {"end_date", end},
                         {"id", ""},
                         {"project", projectId}};
        json answer = bodyOf(m_rest.post("/mirror/RMActivities", activity.dump(2)), 201);
        EXPECT_TRUE(answer.contains("id"));
        return answer.value("id", "");
    }
    // The history read exactly as the client writes it: end_date first and ":" escaped.
    json history(std::string start = "1970-01-01T00:00:00.000Z",
                 std::string end = "2100-01-01T00:00:00.000Z") {
        auto escape = [](std::string text) {
            for (auto at = text.find(':'); at != std::string::npos; at = text.find(':')) {
                text.replace(at, 1, "%3A");
            }
            return text;
        };
        return bodyOf(
            m_rest.get("/mirror/RMActivities?end_date=" + escape(end) + "&start_date=" + escape(start)), 200);
    }

    DunmereProcess m_server{{.shareDatabase = true}};
    RestClient m_rest{m_server.port()};
};

TEST_F(ServerContractTest, ProbeAnswersARealPngWithoutAnyRequestHeaders) {
    httplib::Client plain("127.0.0.1", m_server.port());
    // A server address written with a trailing slash makes the client ask for "//Resources/...".
    for (const char* path :
         {"/Resources/Images/btn_first_highlighted.png", "//Resources/Images/btn_first_highlighted.png"}) {
        SCOPED_TRACE(path);
        auto result = plain.Get(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(result->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
}

TEST_F(ServerContractTest, EmptyStoreAnswersEmptyListsAndNoActiveActivity) {
    EXPECT_EQ(bodyOf(m_rest.get("/mirror/RMProjects"), 200), json::array());
    EXPECT_EQ(history(), json::array());
    EXPECT_EQ(bodyOf(m_rest.get("/mirror/RMActivities"), 200), json::array());
}

TEST_F(ServerContractTest, ProjectsKeepTheirIdsColoursAndPercentEncodedNames) {
    struct Case {
        std::string sent, color;
    };
    const std::vector<Case> cases = {
        {"Caf%C3%A9%20Work", "#1a2b3c"}, {"R&D", "#FF0000"}, {"Client%20A/B", "#00ff7f"}};
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        ids.push_back(createProject(c.sent, c.color));
    }
    EXPECT_NE(ids[0], ids[1]);
    json list = bodyOf(m_rest.get("/mirror/RMProjects"), 200);
    ASSERT_EQ(list.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(list[i]["id"], ids[i]);
        EXPECT_EQ(list[i]["name"], cases[i].sent);
        EXPECT_EQ(list[i]["color"], cases[i].color);
    }
}

TEST_F(ServerContractTest, ActivityLifecycleFromStartToStopAndHistory) {
    const std::string project = createProject("Caf%C3%A9%20Work", "#1a2b3c");
    const std::string id = startActivity(project, "Writing%20the%20report", "2024-05-01T09:00:00.000Z");

    json active = bodyOf(m_rest.get("/mirror/RMActivities"), 200);
    ASSERT_TRUE(active.is_object());
    EXPECT_EQ(active["id"], id);
    EXPECT_EQ(active["activity"], "Writing%20the%20report");
    EXPECT_EQ(active["project"], "Caf%C3%A9%20Work"); // the name on the way out
    EXPECT_EQ(active["start_date"], "2024-05-01T09:00:00.000Z");
    EXPECT_EQ(active["end_date"], "null");
    EXPECT_EQ(tr::TRUtils::stringByRemovingPercentEncoding(active["color"].get<std::string>()), "#1a2b3c");

    json stop = {{"activity", "Writing%20the%20report"},
                 {"start_date", "2024-05-01T09:00:00.000Z"},
                 {"end_date", "2024-05-01T10:30:00.250Z"},
                 {"id", id},
                 {"project", project}};
    auto stopped = m_rest.put("/mirror/RMActivities/" + id, stop.dump(2));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status / 100, 2) << stopped->body;

    EXPECT_EQ(bodyOf(m_rest.get("/mirror/RMActivities"), 200), json::array());
    json all = history();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["id"], id);
    EXPECT_EQ(all[0]["end_date"], "2024-05-01T10:30:00.250Z");
}

TEST_F(ServerContractTest, HistoryHoldsOnlyActivitiesOverlappingTheRange) {
    const std::string project = createProject("P", "#000000");
    startActivity(project, "before", "2024-01-01T08:00:00.000Z", "2024-01-01T09:00:00.000Z");
    const std::string inside =
        startActivity(project, "inside", "2024-03-01T08:00:00.000Z", "2024-03-01T09:00:00Z");
    const std::string open = startActivity(project, "open", "2024-03-02T08:00:00.000Z");

    json range = history("2024-02-01T00:00:00.000Z", "2024-04-01T00:00:00.000Z");
    ASSERT_EQ(range.size(), 2u);
    EXPECT_EQ(range[0]["id"], inside);
    EXPECT_EQ(range[1]["id"], open);
    EXPECT_EQ(range[1]["end_date"], "null");
    // A start far in the past, beyond what a time point can hold, still reads as "everything before".
    EXPECT_EQ(history("0001-01-01T00:00:00.000Z", "2100-01-01T00:00:00.000Z").size(), 3u);
}

TEST_F(ServerContractTest, StartingAnActivityEndsTheOneStillRunning) {
    const std::string project = createProject("P", "#000000");
    const std::string first = startActivity(project, "first", "2024-03-01T08:00:00.000Z");
    const std::string second = startActivity(project, "second", "2024-03-01T09:00:00.000Z");
    json all = history();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["end_date"], "2024-03-01T09:00:00.000Z");
    EXPECT_EQ(bodyOf(m_rest.get("/mirror/RMActivities"), 200)["id"], second);
}

TEST_F(ServerContractTest, EachEventPathStoresItsEnvelopeWithTheDecodedPayload) {
    const std::string at = "2024-05-01T10:00:00.000Z";
    json idleEnd = {
        {"timestamp", at}, {"idlesinceseconds", 312.5}, {"idlesincetimestamp", "2024-05-01T09:54:47.500Z"}};
    struct Case {
        std::string type;
        json envelope;
    };
    const std::vector<Case> cases = {
        {"applicationDidGetFocus",
         envelope("applicationDidGetFocus", focusPayload(at, "Firefox", "https://example.org/a", "Ex"), at,
                  "Firefox")},
        {"applicationDidLoseFocus",
         envelope("applicationDidLoseFocus", focusPayload(at, "Firefox", "", ""), at, "Firefox")},
        {"userIdleStart", envelope("userIdleStart", {{"timestamp", at}, {"idlesinceseconds", 300}}, at,
                                   "Idle Sensor", "IdleSensor")},
        {"userIdleEnd", envelope("userIdleEnd", idleEnd, at, "Idle Sensor", "IdleSensor")},
    };
    for (const auto& c : cases) {
        json answer = bodyOf(m_rest.post("/events/" + c.type, c.envelope.dump(2)), 201);
        const std::string id = answer.value("id", "");
        const auto row = [&](const std::string& column) {
            return m_server.query("SELECT " + column + " FROM events WHERE id = " + id);
        };
        EXPECT_EQ(row("type"), c.type);
        EXPECT_EQ(row("application"), c.envelope["application"]);
        EXPECT_EQ(row("device"), "test-device");
        EXPECT_EQ(row("timestamp"), at);
        EXPECT_EQ(json::parse(row("payload")),
                  json::parse(*tr::TRUtils::base64Decode(c.envelope["data"].get<std::string>())));
    }
}

// Every event answer and the probe say how far the events are on the disk; the mark reaches a
// stored event within about a second, and a resent copy is answered with the first one's id.
TEST_F(ServerContractTest, EventAnswersAndTheProbeTellTheDurableMark) {
    const std::string at = "2024-05-01T10:00:00.000Z";
    const std::string body =
        envelope("applicationDidGetFocus", focusPayload(at, "Firefox", "https://example.org/a", "Ex"), at, "Firefox")
            .dump(2);
    auto first = m_rest.post("/events/applicationDidGetFocus", body);
    const json stored = bodyOf(first, 201);
    const std::int64_t id = std::stoll(stored.value("id", "0"));
    ASSERT_TRUE(first->has_header("Dunmere-Durable-Through"));
    EXPECT_LE(std::stoll(first->get_header_value("Dunmere-Durable-Through")), id);
    auto again = m_rest.post("/events/applicationDidGetFocus", body);
    EXPECT_EQ(bodyOf(again, 200).value("id", ""), stored.value("id", "")) << "the resent copy";
    ASSERT_TRUE(again->has_header("Dunmere-Durable-Through"));
    EXPECT_TRUE(tr::test::waitUntil([&] {
        auto probe = m_rest.get("/Resources/Images/btn_first_highlighted.png");
        return probe && probe->has_header("Dunmere-Durable-Through") &&
               std::stoll(probe->get_header_value("Dunmere-Durable-Through")) >= id;
    })) << "the probe's mark never passed the stored event";
}

TEST_F(ServerContractTest, ScreenshotIsKeptAsAJpegFileBesideTheDatabase) {
    const std::string jpeg =
        std::string("\xff\xd8\xff\xe0", 4) + "JFIF-test-bytes" + std::string("\xff\xd9", 2);
    json payload = focusPayload("2024-05-01T10:00:00.000Z", "Editor", "/home/u/a.txt", "a.txt");
    payload["screenshot"] = {{"heightInPixel", 300.0},
                             {"widthInPixel", 400.5},
                             {"imageFormat", "jpg"},
                             {"pixelDataBase64Encoded", tr::TRUtils::base64Encode(jpeg)}};
    json answer =
        bodyOf(m_rest.post(
                   "/events/applicationDidGetFocus",
                   envelope("applicationDidGetFocus", payload, "2024-05-01T10:00:00.000Z", "Editor").dump(2)),
               201);
    const std::string id = answer.value("id", "");
    const std::string file =
        m_server.query("SELECT screenshot FROM events WHERE id = " + id);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(std::filesystem::exists(m_server.dataFolder() / file));
    auto image = m_rest.raw().Get("/api/screenshots/" + id);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(image->body, jpeg);
    // The stored payload keeps the screenshot's size but not its pixels.
    json stored =
        json::parse(m_server.query("SELECT payload FROM events WHERE id = " + id));
    EXPECT_EQ(stored["screenshot"]["widthInPixel"], 400.5);
    EXPECT_FALSE(stored["screenshot"].contains("pixelDataBase64Encoded"));
}

TEST_F(ServerContractTest, ResentEventIsAcknowledgedButStoredOnce) {
    // The client sends an event again when it did not see the answer; that must not double it.
    const std::string body =
        envelope("userIdleStart", {{"timestamp", "2024-05-01T10:00:00.000Z"}, {"idlesinceseconds", 300}},
                 "2024-05-01T10:00:00.000Z", "Idle Sensor", "IdleSensor")
            .dump(2);
    json first = bodyOf(m_rest.post("/events/userIdleStart", body), 201);
    json again = bodyOf(m_rest.post("/events/userIdleStart", body), 200);
    EXPECT_EQ(first["id"], again["id"]);
    EXPECT_EQ(m_server.query("SELECT count(*) FROM events"), "1");
}

// The envelope and its payload are read as parsed JSON objects read: of several members with one
// name the last counts, a member that is not a string counts as missing, nested members are not the
// top level's, and names may be written with escapes. Each case is one event (its own timestamp).
TEST_F(ServerContractTest, EnvelopesAndPayloadsAreReadAsParsedObjects) {
    // Raw JSON texts: an object's text with `members` added before its closing brace.
    auto with = [](const json& object, const std::string& members) {
        std::string text = object.dump();
        return text.insert(text.size() - 1, "," + members);
    };
    auto envelopeOf = [](const std::string& payloadText, const std::string& at) {
        json body = envelope("applicationDidGetFocus", json::object(), at, "App");
        body["data"] = tr::TRUtils::base64Encode(payloadText);
        return body;
    };
    const json payload = focusPayload("2024-05-01T08:00:00.000Z", "App", "/top/path", "Top title");
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string error;       // for a refused one
        std::string path, title; // for a stored one
        long long ms = 0;
        bool screenshot = false;
    };
    const long long at10 = 1714557600000LL; // 2024-05-01T10:00:00Z
    const std::vector<Case> cases = {
        {"the last of two timestamps counts",
         with(envelopeOf(payload.dump(), "2024-05-01T09:00:00.000Z"),
              R"("timestamp":"2024-05-01T10:00:00.000Z")"),
         201, "", "/top/path", "Top title", at10},
        {"a later member that is not a string",
         with(envelopeOf(payload.dump(), "2024-05-01T10:00:01.000Z"), R"("deviceid":7)"), 400,
         "member \"deviceid\" must be a string"},
        {"payload members: the last counts, non-strings are empty, nested ones are not the top's",
         envelopeOf(
             with(payload,
                  R"("path":null,"windowtitle":"Last title","x":{"path":"/nested","windowtitle":"n"})"),
             "2024-05-01T10:00:02.000Z")
             .dump(2),
         201, "", "", "Last title", at10 + 2000},
        {"the payload's timestamp when the envelope's is unreadable",
         envelopeOf(
             with(json{{"path", "/p"}, {"windowtitle", "t"}},
                  R"("a":{"timestamp":"2024-05-01T12:00:00Z"},"timestamp":"2024-05-01T10:00:03.000Z")"),
             "soon")
             .dump(2),
         201, "", "/p", "t", at10 + 3000},
        {"screenshot pixels under an escaped name",
         envelopeOf(with(json{{"path", "/shot"}, {"windowtitle", "s"}},
                         R"("screenshot":{"imageFormat":"jpg","pixelData\u0042ase64Encoded":")" +
                             tr::TRUtils::base64Encode(std::string(300, '\x5a')) + "\"}"),
                    "2024-05-01T10:00:04.000Z")
             .dump(2),
         201, "", "/shot", "s", at10 + 4000, true},
        {"an array", "[{}]", 400, "request body must be a JSON object"},
        {"trailing text", envelopeOf(payload.dump(), "2024-05-01T10:00:05.000Z").dump() + " {", 400,
         "request body is not valid JSON"},
        {"a payload that is an array", envelopeOf("[1, 2]", "2024-05-01T10:00:06.000Z").dump(), 400,
         "member \"data\" does not decode to a JSON object"},
        {"a payload with trailing text", envelopeOf(payload.dump() + "x", "2024-05-01T10:00:07.000Z").dump(),
         400, "member \"data\" does not decode to a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json answer = bodyOf(m_rest.post("/events/applicationDidGetFocus", c.body), c.status);
        if (c.status != 201) {
            EXPECT_EQ(answer["error"], c.error);
            continue;
        }
        const std::string id = answer["id"];
        auto column = [&](const std::string& expression) {
            return m_server.query("SELECT " + expression + " FROM events WHERE id = " + id);
        };
        EXPECT_EQ(column("path"), c.path);
        EXPECT_EQ(column("title"), c.title);
        EXPECT_EQ(column("ts_ms"), std::to_string(c.ms));
        EXPECT_EQ(column("CASE WHEN screenshot IS NULL THEN 0 ELSE 1 END"), c.screenshot ? "1" : "0");
        EXPECT_EQ(column("CASE WHEN payload LIKE '%WlpaWlpa%' THEN 1 ELSE 0 END"), "0"); // the pixels are never in the row
    }
}

TEST_F(ServerContractTest, EmptyDeviceAndUserTextsAreStored) {
    json body = envelope("applicationDidLoseFocus", focusPayload("2024-05-01T10:00:00.000Z", "", "", ""),
                         "2024-05-01T10:00:00.000Z", "");
    body["deviceid"] = "";
    body["userid"] = "";
    bodyOf(m_rest.post("/events/applicationDidLoseFocus", body.dump(2)), 201);
}

// A browser offers gzip and Brotli; on the loopback a compressed answer only costs time (Brotli at
// httplib's quality took seconds for a busy day), so every kind of answer goes out as it is.
// The health route names the store the server was started on and finds it reading; no client
// headers are needed (a service manager or a monitor asks).
TEST_F(ServerContractTest, HealthSaysWhichStoreServesAndThatItAnswers) {
    httplib::Client plain("127.0.0.1", m_server.port());
    const json health = bodyOf(plain.Get("/api/health"), 200);
    EXPECT_EQ(health, (json{{"status", "ok"},
                            {"store",
                             {{"engine", storeUnderTest() == TestStore::Postgres ? "postgresql" : "sqlite"},
                              {"reachable", true}}}}));
}

TEST_F(ServerContractTest, AnswersAreNotCompressedEvenWhenTheRequestOffersIt) {
    bodyOf(m_rest.post("/events/applicationDidGetFocus",
                       envelope("applicationDidGetFocus",
                                focusPayload("2024-05-01T10:00:00.000Z", "Firefox", "https://example.org/",
                                             std::string(2000, 'x')),
                                "2024-05-01T10:00:00.000Z", "Firefox")
                           .dump(2)),
           201);
    httplib::Client browser("127.0.0.1", m_server.port());
    browser.set_decompress(false);
    const httplib::Headers offer = {{"Accept-Encoding", "gzip, deflate, br"}, {"User-Agent", "Mozilla/5.0"}};
    for (const char* path : {"/api/day?from=1714521600000&to=1714608000000", "/app.js", "/style.css", "/"}) {
        SCOPED_TRACE(path);
        auto result = browser.Get(path, offer);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_FALSE(result->has_header("Content-Encoding")) << result->get_header_value("Content-Encoding");
        EXPECT_GT(result->body.size(), 1000u);
    }
    auto day = browser.Get("/api/day?from=1714521600000&to=1714608000000", offer);
    ASSERT_TRUE(day);
    EXPECT_NE(day->body.find(std::string(2000, 'x')), std::string::npos);
}

} // namespace
} // namespace dunmere::test
