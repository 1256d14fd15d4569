#pragma once
// What the settings pane's controller needs from its view: the controls, the file panels and the
// alerts. The Qt pane implements it; tests implement it with a fake. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

namespace tr {

class TRSettingsView {
public:
    enum class TextField { UserName, DeviceName, ServerAddress };
    // The standard images of the status light.
    enum class ServerStatus { Available, Unavailable, None };

    // What the line under the server address says.
    enum class ServerAddressNote {
        None,
        // The text is no http:// or https:// address with a host; it is not saved.
        NotAnAddress,
        // A valid address other than the one this run started with: used from the next start.
        AfterRestart,
    };

    struct SaveChoice {
        std::string path;
        bool exportPersonalData = false;
    };

    virtual ~TRSettingsView() = default;

    virtual std::string text(TextField field) const = 0;
    virtual void setText(TextField field, const std::string& text) = 0;
    // The label beside the idle slider and the slider, in whole minutes.
    virtual void setMinimumIdleTimeMinutes(long long minutes) = 0;
    virtual void setScreenshotQuality(std::int32_t level) = 0;
    virtual void setShouldRecordScreenshots(bool on) = 0;
    // Whether the screenshot switch can be used; false when the desktop takes no screenshots for
    // the program.
    virtual void setScreenshotsAvailable(bool available) = 0;
    virtual void setStartAtLogin(bool on) = 0;
    virtual void setServerStatus(ServerStatus status) = 0;
    // The note under the server address; `problem` says what is wrong with NotAnAddress.
    virtual void setServerAddressNote(ServerAddressNote note, const std::string& problem) = 0;

    // A file-open panel for one "*.trxsettings" file (no folders, no new folders); the chosen
    // path, or nothing when cancelled.
    virtual std::optional<std::string> runImportPanel() = 0;
    // A file-save panel for "*.trxsettings", proposing "Settings", with the checkbox "Export
    // personal data" (off at first); nothing when cancelled.
    virtual std::optional<SaveChoice> runExportPanel() = 0;
    // A modal alert with one confirming button.
    virtual void runAlert(const std::string& messageText, const std::string& informativeText) = 0;
    // Asks whether to reset every setting to its default, saying what goes (names, the list of
    // applications, the URL mappings); true when the user agrees.
    virtual bool confirmResetToDefaults() = 0;
};

} // namespace tr
