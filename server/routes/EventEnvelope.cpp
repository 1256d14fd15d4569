#include "routes/EventEnvelope.h"

#include <array>
#include <span>
#include <string_view>

#include <httplib.h>
#include <openssl/evp.h>

#include "Clock.h"
#include "DunmereJsonMembers.h"
#include "core/TRUtils.h"
#include "http/Errors.h"
#include "http/Request.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

constexpr std::array<std::string_view, 7> kEnvelopeMembers = {
    "data", "deviceid", "userid", "sensorid", "timestamp", "type", "application"};
constexpr std::array<std::string_view, 3> kPayloadMembers = {"timestamp", "path", "windowtitle"};

// SHA-256 over the envelope's members, in kEnvelopeMembers order: a resent copy of an event has the
// same key.
std::string dedupKey(std::span<const std::string> members) {
    // Fetched once: looking the algorithm up at every digest costs more than hashing a focus event.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex2(context, sha256, nullptr);
    for (const std::string& value : members) {
        const std::uint64_t length = value.size();
        EVP_DigestUpdate(context, &length, sizeof length);
        EVP_DigestUpdate(context, value.data(), value.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    return std::string(reinterpret_cast<char*>(digest), size);
}

// The payload's members an event keeps apart, and the screenshot's pixels, read from the payload as
// a tree: the stored payload keeps the other members, with the pixels left out.
void readPayloadTree(EventRecord& event, std::string& payloadTimestamp) {
    json payload = json::parse(event.payloadJson, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
        refuse(400, "member \"data\" does not decode to a JSON object");
    }
    payloadTimestamp = stringOr(payload, "timestamp");
    event.path = stringOr(payload, "path");
    event.title = stringOr(payload, "windowtitle");
    // Screenshot pixels go to a JPEG file; the stored payload keeps the other members.
    auto shot = payload.find("screenshot");
    if (shot != payload.end() && shot->is_object()) {
        auto pixels = shot->find("pixelDataBase64Encoded");
        if (pixels != shot->end() && pixels->is_string()) {
            event.screenshotJpeg = tr::TRUtils::base64Decode(pixels->get_ref<const std::string&>());
            if (!event.screenshotJpeg || event.screenshotJpeg->empty()) {
                event.screenshotJpeg.reset();
                (*shot)["unreadable"] = true;
            }
            shot->erase(pixels);
            event.payloadJson = payload.dump();
        }
    }
}

} // namespace

EventRecord eventFromEnvelope(const std::string& pathType, const httplib::Request& request) {
    // The envelope's members by their place in kEnvelopeMembers.
    enum { kData, kDevice, kUser, kSensor, kTimestamp, kType, kApplication };
    using Outcome = DunmereJsonMembers::Outcome;
    DunmereJsonMembers envelope(kEnvelopeMembers);
    switch (envelope.read(request.body, kMaxJsonDepth)) {
    case Outcome::TooDeep:
        refuseTooDeep("request body");
    case Outcome::NotJson:
        refuse(400, "request body is not valid JSON");
    case Outcome::NotObject:
        refuse(400, "request body must be a JSON object");
    case Outcome::Object:
        break;
    }
    for (std::size_t i = 0; i < kEnvelopeMembers.size(); ++i) {
        if (!envelope.member(i)) {
            refuse(400, "member \"" + std::string(kEnvelopeMembers[i]) + "\" must be a string");
        }
    }
    const std::string& type = envelope.value(kType);
    if (type != pathType) {
        refuse(400, "member \"type\" is \"" + type + "\" but the path is events/" + pathType);
    }
    auto data = tr::TRUtils::base64Decode(envelope.value(kData));
    if (!data) {
        refuse(400, "member \"data\" is not valid Base64");
    }

    EventRecord event;
    event.payloadJson = std::move(*data);
    std::string payloadTimestamp;
    // Without screenshot pixels the payload is stored as it came, and only three of its members are
    // read. A payload that names the pixels (which go to a file) is read as a tree; a text search
    // spares most screenshots a second reading, and the reader below finds the rest.
    constexpr std::string_view kPixels = "pixelDataBase64Encoded";
    bool asTree = event.payloadJson.find(kPixels) != std::string::npos;
    if (asTree) {
        if (!DunmereJsonMembers::nestsWithin(event.payloadJson, kMaxJsonDepth)) {
            refuseTooDeep("member \"data\"");
        }
    } else {
        DunmereJsonMembers payload(kPayloadMembers, "screenshot", kPixels);
        const Outcome outcome = payload.read(event.payloadJson, kMaxJsonDepth);
        if (outcome == Outcome::TooDeep) {
            refuseTooDeep("member \"data\"");
        }
        if (outcome != Outcome::Object) {
            refuse(400, "member \"data\" does not decode to a JSON object");
        }
        asTree = payload.hasNestedKey();
        if (!asTree) {
            if (payload.member(0)) {
                payloadTimestamp = std::move(payload.value(0));
            }
            if (payload.member(1)) {
                event.path = std::move(payload.value(1));
            }
            if (payload.member(2)) {
                event.title = std::move(payload.value(2));
            }
        }
    }
    if (asTree) {
        readPayloadTree(event, payloadTimestamp);
    }

    event.dedupKey = dedupKey(envelope.values());
    event.type = type;
    event.sensor = std::move(envelope.value(kSensor));
    event.device = std::move(envelope.value(kDevice));
    event.user = std::move(envelope.value(kUser));
    event.application = std::move(envelope.value(kApplication));
    event.timestampText = std::move(envelope.value(kTimestamp));
    // The instant: the envelope's timestamp, else the payload's, else the time of arrival.
    auto instant = millisFromText(event.timestampText);
    if (!instant) {
        instant = millisFromText(payloadTimestamp);
    }
    event.timestamp = instant.value_or(nowMillis());
    return event;
}

} // namespace dunmere::routes

namespace dunmere::routes {

std::string eventKey(std::span<const std::string> texts) {
    return dedupKey(texts);
}

} // namespace dunmere::routes
