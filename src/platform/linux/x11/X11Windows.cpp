#include "platform/linux/x11/X11Windows.h"

#include <unistd.h>
#include <xcb/res.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/base/TextEncoding.h"

namespace tr::linux_platform {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// COMPOUND_TEXT as legacy clients in a non-UTF-8 locale write it: Latin-1 by default, with UTF-8
// segments between ESC % G and ESC % @. Other character sets are left out.
std::string compoundTextToUtf8(const std::string& text) {
    std::string out;
    bool utf8 = false;
    bool foreign = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x1B) {
            if (text.compare(i, 3, "\x1B%G") == 0) {
                utf8 = true;
                i += 2;
                continue;
            }
            if (text.compare(i, 3, "\x1B%@") == 0) {
                utf8 = false;
                i += 2;
                continue;
            }
            // ESC, intermediate bytes 0x20-0x2F, one final byte: a switch of character set.
            std::size_t j = i + 1;
            while (j < text.size() && (text[j] & 0xF0) == 0x20) {
                ++j;
            }
            // Back to ASCII / Latin-1 ("ESC ( B", "ESC - A") or to something we do not decode.
            std::string sequence = text.substr(i, j + 1 - i);
            foreign = !(sequence == "\x1B(B" || sequence == "\x1B-A");
            i = j;
            continue;
        }
        if (utf8) {
            out += static_cast<char>(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (!foreign) {
            out += latin1ToUTF8(std::string_view(&text[i], 1));
        }
    }
    // The UTF-8 segments come as the client wrote them.
    return validUTF8(out);
}

} // namespace

std::optional<std::string> X11Windows::titleText(xcb_get_property_reply_t* reply) const {
    auto bytes = X11Connection::propertyText(reply);
    if (!bytes) {
        return std::nullopt;
    }
    if (reply->type == XCB_ATOM_STRING) {
        return stringPropertyToUTF8(*bytes);
    }
    if (reply->type == m_connection->atoms().compoundText) {
        return compoundTextToUtf8(*bytes);
    }
    // UTF8_STRING, or a type no client should use for a title: UTF-8 with what is ill-formed
    // replaced.
    return validUTF8(*bytes);
}

X11Windows::X11Windows(std::shared_ptr<X11Connection> connection, std::shared_ptr<DesktopEntryIndex> index)
    : m_connection(std::move(connection)), m_index(std::move(index)) {
    if (!m_index) {
        m_index = std::make_shared<DesktopEntryIndex>();
    }
    if (!m_connection) {
        return;
    }
    xcb_connection_t* c = m_connection->connection();
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    if (res && res->present) {
        auto version = Reply<xcb_res_query_version_reply_t>(
            xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
        m_hasRes = version &&
                   (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
    }
    // Changes of _NET_ACTIVE_WINDOW arrive as property events on the root window.
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, m_connection->root(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

X11Windows::Cookies X11Windows::requestFacts(xcb_window_t window) {
    const auto& a = m_connection->atoms();
    return {m_connection->requestProperty(window, a.netWmPid, XCB_ATOM_CARDINAL),
            m_connection->requestProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
            m_connection->requestProperty(window, a.netWmName),
            m_connection->requestProperty(window, XCB_ATOM_WM_NAME),
            m_connection->requestProperty(window, a.gtkApplicationId),
            m_connection->requestProperty(window, a.kdeNetWmDesktopFile)};
}

WindowFacts X11Windows::readFacts(xcb_window_t window, const Cookies& cookies) {
    xcb_connection_t* c = m_connection->connection();
    WindowFacts facts;
    facts.window = window;
    auto pid = Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookies.pid, nullptr));
    auto wmClass = Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookies.wmClass, nullptr));
    auto netName = Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookies.netName, nullptr));
    auto name = Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookies.name, nullptr));
    auto gtkApplicationId =
        Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookies.gtkApplicationId, nullptr));
    auto kdeDesktopFile = Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookies.kdeDesktopFile, nullptr));
    // The desktop-entry hints of GTK and KDE applications (UTF8_STRING).
    facts.gtkApplicationId = validUTF8(X11Connection::propertyText(gtkApplicationId.get()).value_or(""));
    facts.kdeDesktopFile = validUTF8(X11Connection::propertyText(kdeDesktopFile.get()).value_or(""));
    if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 &&
        xcb_get_property_value_length(pid.get()) >= 4) {
        facts.processIdentifier =
            static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(pid.get())));
    }
    if (auto bytes = X11Connection::propertyText(wmClass.get())) {
        auto split = bytes->find('\0');
        // STRING by the ICCCM; the name the desktop shows when no desktop entry names the
        // application.
        facts.instanceName = stringPropertyToUTF8(bytes->substr(0, split));
        if (split != std::string::npos) {
            std::string rest = bytes->substr(split + 1);
            facts.className = stringPropertyToUTF8(rest.substr(0, rest.find('\0')));
        }
    }
    if (auto text = titleText(netName.get())) {
        facts.title = *text;
    } else if (auto legacy = titleText(name.get())) {
        facts.title = *legacy;
    }
    return facts;
}

void X11Windows::resolveIdentity(WindowFacts& facts) {
    if (facts.processIdentifier == 0 && m_hasRes) {
        xcb_connection_t* c = m_connection->connection();
        xcb_res_client_id_spec_t spec{facts.window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        auto reply = Reply<xcb_res_query_client_ids_reply_t>(
            xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr));
        if (reply) {
            for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
                 xcb_res_client_id_value_next(&it)) {
                if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4) {
                    facts.processIdentifier = static_cast<pid_t>(*xcb_res_client_id_value_value(it.data));
                    break;
                }
            }
        }
    }
    WindowClues clues;
    clues.gtkApplicationId = facts.gtkApplicationId;
    clues.kdeDesktopFile = facts.kdeDesktopFile;
    clues.wmInstance = facts.instanceName;
    clues.wmClass = facts.className;
    ApplicationIdentity identity = m_index->identify(std::move(clues), facts.processIdentifier);
    facts.displayName = std::move(identity.displayName);
    facts.bundleURL = std::move(identity.bundleURL);
    facts.executableURL = std::move(identity.executableURL);
}

void X11Windows::drainEvents() {
    if (!m_connection) {
        return;
    }
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (lock.owns_lock()) {
        drainEventsLocked();
    }
}

void X11Windows::drainEventsLocked() {
    xcb_connection_t* c = m_connection->connection();
    const auto& a = m_connection->atoms();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->window == m_connection->root()) {
                if (notify->atom == a.netActiveWindow) {
                    m_activeKnown = false;
                }
            } else if (m_active && notify->window == m_active->window &&
                       (notify->atom == a.netWmPid || notify->atom == XCB_ATOM_WM_CLASS ||
                        notify->atom == a.netWmName || notify->atom == XCB_ATOM_WM_NAME ||
                        // GTK sets its id once the application is on the bus, maybe after the
                        // window was first looked at: the window's entry is found anew.
                        notify->atom == a.gtkApplicationId || notify->atom == a.kdeNetWmDesktopFile)) {
                m_activeKnown = false;
            }
        }
        std::free(event);
    }
}

std::optional<WindowFacts> X11Windows::activeWindow() {
    if (!m_connection || !m_connection->isUsable()) {
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    drainEventsLocked();
    if (m_activeKnown) {
        return m_active;
    }
    xcb_connection_t* c = m_connection->connection();
    // Mark the mirror valid before asking: a change after this request sends an event that the
    // next look will see.
    m_activeKnown = true;
    auto activeReply = Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
        c,
        m_connection->requestProperty(m_connection->root(), m_connection->atoms().netActiveWindow,
                                      XCB_ATOM_WINDOW),
        nullptr));
    xcb_window_t window = XCB_WINDOW_NONE;
    if (activeReply && activeReply->format == 32 && xcb_get_property_value_length(activeReply.get()) >= 4) {
        window = *static_cast<xcb_window_t*>(xcb_get_property_value(activeReply.get()));
    }
    if (window == XCB_WINDOW_NONE) {
        m_active.reset();
        return std::nullopt;
    }
    if (!m_active || m_active->window != window) {
        // Property changes of the new window invalidate the mirror from now on. The window left
        // behind sends none any more (it may be gone: the error comes as an event and is dropped).
        uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (m_active) {
            xcb_change_window_attributes(c, m_active->window, XCB_CW_EVENT_MASK, &none);
        }
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    }
    auto facts = readFacts(window, requestFacts(window));
    resolveIdentity(facts);
    m_active = std::move(facts);
    return m_active;
}

std::vector<xcb_window_t> X11Windows::clientsFrontToBack() {
    std::vector<xcb_window_t> windows;
    if (!m_connection || !m_connection->isUsable()) {
        return windows;
    }
    xcb_connection_t* c = m_connection->connection();
    auto reply = Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
        c,
        m_connection->requestProperty(m_connection->root(), m_connection->atoms().netClientListStacking,
                                      XCB_ATOM_WINDOW),
        nullptr));
    if (!reply || reply->format != 32) {
        return windows;
    }
    auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(reply.get()));
    int count = xcb_get_property_value_length(reply.get()) / 4;
    // The list runs bottom to top.
    for (int i = count - 1; i >= 0; --i) {
        windows.push_back(ids[i]);
    }
    return windows;
}

std::vector<WindowFacts> X11Windows::factsOf(const std::vector<xcb_window_t>& windows) {
    std::vector<WindowFacts> result;
    if (!m_connection || !m_connection->isUsable()) {
        return result;
    }
    std::vector<Cookies> cookies;
    cookies.reserve(windows.size());
    for (auto window : windows) {
        cookies.push_back(requestFacts(window));
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        result.push_back(readFacts(windows[i], cookies[i]));
    }
    for (auto& facts : result) {
        resolveIdentity(facts);
    }
    return result;
}

std::optional<WindowFacts> X11Windows::frontWindowOfApplication(const std::string& displayName) {
    if (auto active = activeWindow(); active && active->displayName == displayName) {
        return active;
    }
    for (auto& facts : factsOf(clientsFrontToBack())) {
        if (facts.displayName == displayName) {
            return std::move(facts);
        }
    }
    return std::nullopt;
}

} // namespace tr::linux_platform
