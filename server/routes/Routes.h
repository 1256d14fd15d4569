#pragma once
// Dunmere's routes by family; each file of this folder answers one family.
#include <map>
#include <optional>
#include <span>
#include <string>

#include "http/Route.h"

namespace dunmere::routes {

// The client's REST contract (ClientRoutes.cpp): the probe image, projects, activities, events.
std::span<const http::Route> clientRoutes();
// The web app's day view (DayRoutes.cpp): the day's data and its screenshots.
std::span<const http::Route> dayRoutes();
// The diary (DiaryRoutes.cpp): observations.
std::span<const http::Route> diaryRoutes();
// Edits (EditRoutes.cpp): answers to away periods and time assigned by hand.
std::span<const http::Route> editRoutes();
// Project rules (RuleRoutes.cpp), with the preview of a rule not yet saved.
std::span<const http::Route> ruleRoutes();
// Reports (ReportRoutes.cpp): the range report, unassigned time, search, focus figures, timesheets.
std::span<const http::Route> reportRoutes();
// Projects (ProjectRoutes.cpp): renaming and merging.
std::span<const http::Route> projectRoutes();
// Putting a day right (CorrectionRoutes.cpp): activities changed or removed, events deleted or blanked.
std::span<const http::Route> correctionRoutes();
// Billing (BillingRoutes.cpp).
std::span<const http::Route> billingRoutes();
// Whether the server and its store can serve (HealthRoutes.cpp).
std::span<const http::Route> healthRoutes();
// The user's own data (DataRoutes.cpp): export, import, ActivityWatch's export.
std::span<const http::Route> dataRoutes();
// The web app's settings (SettingsRoutes.cpp): week, the hour days begin, the look; hourly rates.
std::span<const http::Route> settingsRoutes();
// Takes up the stored settings that Dunmere itself follows (the hour days begin); at start.
void applyStoredSettings(Store& store);
// The hourly rates kept for the timesheet; nothing when none are.
std::optional<std::map<std::string, double>> storedRates(Store& store);
// The web app's files besides web/ (WebAppRoutes.cpp): the chart library.
std::span<const http::Route> webAppRoutes();

} // namespace dunmere::routes
