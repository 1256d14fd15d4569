// The web app's settings, kept by Dunmere so that every browser sees the same: the first day of
// the week, the hour days begin, the look, and the projects' hourly rates.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "DunmereFocus.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/Request.h"
#include "routes/Routes.h"
#include "store/Store.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

constexpr double kMaxRate = 1'000'000;

// The stored settings with every member filled in.
json storedSettings(Store& store) {
    json stored = json::parse(store.settingsJson(), nullptr, false);
    if (!stored.is_object()) {
        stored = json::object();
    }
    json settings = {{"weekStart", 1}, {"dayStartHour", 0}, {"theme", "system"}, {"rates", json::object()}};
    for (const char* key : {"weekStart", "dayStartHour", "theme", "rates"}) {
        if (auto it = stored.find(key); it != stored.end() && (it->type() == settings[key].type() ||
                                                               (it->is_number_integer() && settings[key].is_number_integer()))) {
            settings[key] = *it;
        }
    }
    return settings;
}

json withoutRates(json settings) {
    settings.erase("rates");
    return settings;
}

// GET /api/settings
void handleSettings(Store& store, const httplib::Request&, httplib::Response& response) {
    reply(response, 200, withoutRates(storedSettings(store)));
}

// PUT /api/settings {"weekStart": 0-6, "dayStartHour": 0-12, "theme": "system"|"light"|"dark"}, each
// optional: changes the members given.
void handleSetSettings(Store& store, const httplib::Request& request, httplib::Response& response) {
    const json body = parseBody(request);
    json settings = storedSettings(store);
    if (auto it = body.find("weekStart"); it != body.end()) {
        auto day = integerValue(*it);
        if (!day || *day < 0 || *day > 6) {
            refuse(400, "\"weekStart\" must be a day of the week from 0 (Sunday) to 6 (Saturday)");
        }
        settings["weekStart"] = *day;
    }
    if (auto it = body.find("dayStartHour"); it != body.end()) {
        auto hour = integerValue(*it);
        if (!hour || *hour < 0 || *hour > 12) {
            refuse(400, "\"dayStartHour\" must be an hour from 0 to 12");
        }
        settings["dayStartHour"] = *hour;
    }
    if (auto it = body.find("theme"); it != body.end()) {
        if (!it->is_string() || (*it != "system" && *it != "light" && *it != "dark")) {
            refuse(400, "\"theme\" must be \"system\", \"light\" or \"dark\"");
        }
        settings["theme"] = *it;
    }
    const int hour = settings["dayStartHour"].get<int>();
    store.setSettingsJson(settings.dump());
    if (hour != dayStartHour()) {
        // Every kept day was cut at the old hour.
        setDayStartHour(hour);
        store.dropAllAggregates();
    }
    reply(response, 200, withoutRates(settings));
}

// GET /api/rates: {"project": hourly rate}
void handleRates(Store& store, const httplib::Request&, httplib::Response& response) {
    reply(response, 200, storedSettings(store)["rates"]);
}

// PUT /api/rates {"project": hourly rate}: replaces them all
void handleSetRates(Store& store, const httplib::Request& request, httplib::Response& response) {
    const json body = parseBody(request);
    for (const auto& [name, rate] : body.items()) {
        if (name.empty() || !rate.is_number() || !(rate.get<double>() >= 0 && rate.get<double>() <= kMaxRate)) {
            refuse(400, "the hourly rate of \"" + name + "\" must be a number from 0 to 1000000");
        }
    }
    json settings = storedSettings(store);
    settings["rates"] = body;
    store.setSettingsJson(settings.dump());
    reply(response, 200, body);
}

// GET /settings.js: the settings for the pages before their first paint (a script the pages load
// ahead of their own)
void handleSettingsScript(Store& store, const httplib::Request&, httplib::Response& response) {
    // dump() escapes nothing that could end the script early except "</", which JSON may write as "<\/".
    std::string settings = withoutRates(storedSettings(store)).dump();
    for (std::size_t at = 0; (at = settings.find("</", at)) != std::string::npos; at += 3) {
        settings.replace(at, 2, "<\\/");
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content("window.DUNMERE_SETTINGS = " + settings + ";\n", "text/javascript; charset=utf-8");
}

constexpr http::Route kRoutes[] = {
    {Method::Get, "/api/settings", handleSettings},
    {Method::Put, "/api/settings", handleSetSettings},
    {Method::Get, "/api/rates", handleRates},
    {Method::Put, "/api/rates", handleSetRates},
    {Method::Get, "/settings\\.js", handleSettingsScript},
};

} // namespace

void applyStoredSettings(Store& store) {
    setDayStartHour(storedSettings(store)["dayStartHour"].get<int>());
}

std::optional<std::map<std::string, double>> storedRates(Store& store) {
    const json rates = storedSettings(store)["rates"];
    if (rates.empty()) {
        return std::nullopt;
    }
    std::map<std::string, double> result;
    for (const auto& [name, rate] : rates.items()) {
        if (rate.is_number()) {
            result[name] = rate.get<double>();
        }
    }
    return result;
}

std::span<const http::Route> settingsRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
