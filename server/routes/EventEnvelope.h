#pragma once
// The client's event envelope: {"data" (the payload in Base64), "deviceid", "userid", "sensorid",
// "timestamp", "type", "application"}, read into the record the store keeps.
#include <span>
#include <string>

#include "store/Store.h"

namespace httplib {
struct Request;
}

namespace dunmere::routes {

// The event a POST to events/<pathType> carries; refuses (400) an envelope that is not one. The
// dedup key is a SHA-256 over the envelope's members, so a resent copy has the same key.
EventRecord eventFromEnvelope(const std::string& pathType, const httplib::Request& request);

} // namespace dunmere::routes

namespace dunmere::routes {

// The key that tells an event from every other (SHA-256 over the texts given, in order): an event
// read from another source gets one from what identifies it there.
std::string eventKey(std::span<const std::string> texts);

} // namespace dunmere::routes
