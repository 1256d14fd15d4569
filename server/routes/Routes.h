#pragma once
// Dunmere's routes by family; each file of this folder answers one family.
#include <span>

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
// The web app's files besides web/ (WebAppRoutes.cpp): the chart library.
std::span<const http::Route> webAppRoutes();

} // namespace dunmere::routes
