#pragma once
// The process-wide notification centre: post by name with a user-info dictionary; observers are
// called synchronously on the posting thread, in the order they were added. There is no sender.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Types.h"

namespace tr {

struct TRNotification {
    std::string name;
    nlohmann::json userInfo;  // an object, or null when the poster gave none
};

class TRNotificationCenter {
public:
    using Handler = std::function<void(const TRNotification&)>;

    // The centre the shipped program uses. Tests make their own.
    static TRNotificationCenter& defaultCenter();

    // Calls `handler` for every later post of `name`. Safe from any thread.
    ObserverId addObserver(const std::string& name, Handler handler);
    // After this returns, the observer is not called again (a call already running on another
    // thread may still finish). Safe from inside a handler.
    void removeObserver(ObserverId id);
    void post(const std::string& name, nlohmann::json userInfo = nullptr);

private:
    struct Entry {
        ObserverId id;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    ObserverId m_nextId = 1;
};

} // namespace tr
