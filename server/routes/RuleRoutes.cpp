// Project rules: listing, adding, changing, moving and removing them, and a preview of one not saved.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Clock.h"
#include "DunmereReports.h"
#include "DunmereRuleSet.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/Request.h"
#include "routes/ReportParams.h"
#include "routes/Routes.h"
#include "store/Store.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

Rule ruleFrom(const json& body) {
    try {
        return ruleFromJson(body);
    } catch (const RuleError& error) {
        refuse(400, error.what());
    }
}

// GET /api/rules: the rules in order, then the stored ones that cannot run, each with "error"
void handleListRules(Store& store, const httplib::Request&, httplib::Response& response) {
    json list = json::array();
    for (const Rule& rule : store.rules()) {
        list.push_back(ruleToJson(rule));
    }
    // Stored rules that cannot run are listed with the reason, so that they can be mended or removed.
    for (const Store::UnusableRule& unusable : store.unusableRules()) {
        json stored = json::parse(unusable.body, nullptr, false);
        if (!stored.is_object()) {
            stored = json::object();
        }
        stored["id"] = unusable.id;
        stored["error"] = unusable.problem;
        list.push_back(std::move(stored));
    }
    reply(response, 200, list);
}

// POST /api/rules {"project", "conditions": [{"field", "match", "value", "not"}]} (added last)
void handleAddRule(Store& store, const httplib::Request& request, httplib::Response& response) {
    Rule rule = ruleFrom(parseBody(request));
    rule.id = store.addRule(rule);
    reply(response, 201, ruleToJson(rule));
}

// PUT /api/rules/<id> {a rule} or {"position": n}
void handleChangeRule(Store& store, const httplib::Request& request, httplib::Response& response) {
    const std::int64_t id = idFromPath(request);
    json body = parseBody(request);
    if (auto position = body.find("position"); position != body.end()) {
        const auto to = integerValue(*position);
        if (!to) {
            refuse(400, "member \"position\" must be an integer");
        }
        if (!store.moveRule(id, *to)) {
            refuse(404, "no such rule");
        }
        reply(response, 200, {{"id", id}});
        return;
    }
    Rule rule = ruleFrom(body);
    if (!store.replaceRule(id, rule)) {
        refuse(404, "no such rule");
    }
    rule.id = id;
    reply(response, 200, ruleToJson(rule));
}

// DELETE /api/rules/<id>
void handleDeleteRule(Store& store, const httplib::Request& request, httplib::Response& response) {
    const std::int64_t id = idFromPath(request);
    if (!store.deleteRule(id)) {
        refuse(404, "no such rule");
    }
    reply(response, 200, {{"id", id}});
}

// POST /api/rules/preview {a rule}: what it would claim over every recorded day
void handlePreviewRule(Store& store, const httplib::Request& request, httplib::Response& response) {
    const Rule rule = ruleFrom(parseBody(request));
    const RulePreview preview = DunmereReports(store).preview(rule, nowMillis());
    reply(response, 200,
          {{"ms", preview.ms},
           {"unassigned", preview.unassigned},
           {"days", preview.days},
           {"examples", namedTotals(preview.examples)}});
}

constexpr http::Route kRoutes[] = {
    {Method::Get, "/api/rules", handleListRules},
    {Method::Post, "/api/rules", handleAddRule},
    {Method::Post, "/api/rules/preview", handlePreviewRule},
    {Method::Put, "/api/rules/([0-9]+)", handleChangeRule},
    {Method::Delete, "/api/rules/([0-9]+)", handleDeleteRule},
};

} // namespace

std::span<const http::Route> ruleRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
