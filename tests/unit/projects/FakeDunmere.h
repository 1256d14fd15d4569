#pragma once
// A Dunmere stand-in for unit tests: answers the project and activity calls of the REST protocol
// through a FakeHttpClient responder, from lists the test sets. The test can take the server
// down (refused connections) or hold chosen requests pending to answer them later itself.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/TRUtils.h"
#include "platform/fake/FakeHttpClient.h"

namespace tr::test {

class FakeDunmere {
public:
    struct Project {
        std::string id, name, color;
    };
    struct Activity {
        std::string id, name, projectName;
        std::string start = "2013-04-05T13:00:00.000Z";
        std::optional<std::string> end; // none: running
    };

    std::vector<Project> projects;
    std::vector<Activity> activities;
    bool down = false;
    // Requests for which it answers true stay pending in the FakeHttpClient.
    std::function<bool(const HttpRequest&)> hold;
    // Requests for which it answers a status, fail with it.
    std::function<std::optional<int>(const HttpRequest&)> failStatus;
    int nextID = 100;
    // Whether its three reads carry versions (ETag) and answer 304 Not Modified to a request that
    // names the current one; how many such answers it gave.
    bool versions = false;
    int notModified = 0;

    void install(fake::FakeHttpClient& http) {
        http.setResponder([this](const HttpRequest& request) { return answer(request); });
    }

    // Adds an activity that ended, or one that is running (no end).
    void addActivity(std::string id, std::string name, std::string projectName,
                     std::optional<std::string> end = "2013-04-05T13:30:00.000Z") {
        activities.push_back({std::move(id), std::move(name), std::move(projectName),
                              "2013-04-05T13:00:00.000Z", std::move(end)});
    }

    static bool isCall(const HttpRequest& request, const std::string& method, const std::string& pathPart) {
        return request.method == method && request.url.find(pathPart) != std::string::npos;
    }

    std::optional<fake::FakeHttpAnswer> answer(const HttpRequest& request) {
        if (hold && hold(request)) {
            return std::nullopt;
        }
        if (down) {
            return fake::FakeHttpAnswer::refused();
        }
        if (failStatus) {
            if (auto status = failStatus(request)) {
                return fake::FakeHttpAnswer::withStatus(*status, "{\"error\": \"refused\"}");
            }
        }
        const std::string& url = request.url;
        if (request.method == "GET") {
            if (auto body = readAnswer(request)) {
                return versioned(request, *body);
            }
        }
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (isCall(request, "POST", "/mirror/RMProjects")) {
            std::string id = std::to_string(nextID++);
            projects.push_back({id, *TRUtils::stringByRemovingPercentEncoding(body.value("name", "")),
                                body.value("color", "#7f7f7f")});
            return fake::FakeHttpAnswer::withStatus(201, nlohmann::json{{"id", id}}.dump());
        }
        if (isCall(request, "POST", "/mirror/RMActivities")) {
            std::string projectName;
            for (const auto& p : projects) {
                if (p.id == body.value("project", "")) {
                    projectName = p.name;
                }
            }
            std::string id = std::to_string(nextID++);
            activities.push_back({id, *TRUtils::stringByRemovingPercentEncoding(body.value("activity", "")),
                                  projectName, body.value("start_date", ""), std::nullopt});
            return fake::FakeHttpAnswer::withStatus(201, nlohmann::json{{"id", id}}.dump());
        }
        if (isCall(request, "PUT", "/mirror/RMActivities/")) {
            std::string id = url.substr(url.rfind('/') + 1);
            for (auto& a : activities) {
                if (a.id == id) {
                    a.end = body.value("end_date", "");
                    return fake::FakeHttpAnswer::ok(nlohmann::json{{"id", id}}.dump());
                }
            }
            return fake::FakeHttpAnswer::withStatus(404, "{}");
        }
        return fake::FakeHttpAnswer::withStatus(404, "{}");
    }

private:
    // The body of one of the three reads; nothing for another request.
    std::optional<std::string> readAnswer(const HttpRequest& request) const {
        if (isCall(request, "GET", "/mirror/RMProjects")) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& p : projects) {
                list.push_back({{"id", p.id},
                                {"name", TRUtils::stringByAddingPercentEscapes(p.name)},
                                {"color", p.color}});
            }
            return list.dump();
        }
        if (isCall(request, "GET", "/mirror/RMActivities?")) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& a : activities) {
                list.push_back(activityJson(a));
            }
            return list.dump();
        }
        if (isCall(request, "GET", "/mirror/RMActivities")) {
            for (auto it = activities.rbegin(); it != activities.rend(); ++it) {
                if (!it->end) {
                    return activityJson(*it).dump();
                }
            }
            return "[]";
        }
        return std::nullopt;
    }

    // The answer with its version when versions are on: the body's hash stands for the number
    // every change bumps.
    fake::FakeHttpAnswer versioned(const HttpRequest& request, const std::string& body) {
        if (!versions) {
            return fake::FakeHttpAnswer::ok(body);
        }
        std::string etag = "\"" + std::to_string(std::hash<std::string>{}(body)) + "\"";
        for (const auto& [name, value] : request.headers) {
            if (name == "If-None-Match" && value == etag) {
                ++notModified;
                return fake::FakeHttpAnswer::withETag(304, "", etag);
            }
        }
        return fake::FakeHttpAnswer::withETag(200, body, etag);
    }

    static nlohmann::json activityJson(const Activity& a) {
        return {{"id", a.id},
                {"activity", TRUtils::stringByAddingPercentEscapes(a.name)},
                {"project", TRUtils::stringByAddingPercentEscapes(a.projectName)},
                {"color", "%23000000"},
                {"start_date", a.start},
                {"end_date", a.end.value_or("null")}};
    }
};

} // namespace tr::test
