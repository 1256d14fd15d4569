#pragma once
// The names of the notifications posted on the process-wide notification centre and the keys of
// their user-info dictionaries. None carries a sender.
namespace tr {

// The API client, on each change of the server's reachability (main thread). No user info.
inline constexpr const char* kServerReachableNotification = "ServerReachable";
inline constexpr const char* kServerUnreachableNotification = "ServerUnreachable";

// The settings store, on every change of the minimum idle time. User info: kNewIdleTimeKey, the
// new minimum idle time in seconds (a number).
inline constexpr const char* kIdleTimeChangedNotification = "IdleTimeChanged";
inline constexpr const char* kNewIdleTimeKey = "NewIdleTime";

// The idle sensor, after an idle-start event and after an idle-end event was delivered. No user info.
inline constexpr const char* kUserIdleStartNotification = "UserIdleStart";
inline constexpr const char* kUserIdleEndNotification = "UserIdleEnd";

// The settings store, after a successful import of a settings file. No user info.
inline constexpr const char* kUserInfoDidImportNotification = "UserInfoDidImport";

// The settings store, after a reset to the factory values. No user info.
inline constexpr const char* kUserInfoDidResetNotification = "UserInfoDidReset";

} // namespace tr
