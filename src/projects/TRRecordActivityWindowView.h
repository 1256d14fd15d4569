#pragma once
// What the record-activity window's controller needs from its window. The Qt window implements
// it; tests implement it with a fake. Every call comes on the main queue.
#include <string>

#include "core/TRUtils.h"

namespace tr {

class TRRecordActivityWindowView {
public:
    // The two editable fields with a drop-down list.
    enum class Field { Project, Activity };
    // The four information rows under the fields.
    enum class InfoRow { NewProject, NewActivity, ColorAlreadyInUse, AlreadyRecordingThisActivity };

    struct Alert {
        std::string messageText;
        std::string defaultButton;   // "Continue"
        std::string alternateButton; // "Cancel"
        std::string informativeText;
        bool showsSuppressionButton = true;
    };
    struct AlertAnswer {
        bool defaultButtonPressed = false;
        bool suppressionButtonChecked = false;
    };

    virtual ~TRRecordActivityWindowView() = default;

    // The field's text as the user sees it (typed or picked).
    virtual std::string fieldText(Field field) const = 0;
    virtual void setFieldText(Field field, const std::string& text) = 0;
    // Reads the field's list anew from the controller (numberOfItems / itemText).
    virtual void reloadFieldList(Field field) = 0;

    // The colour well: answers the colour last set, or the one the user picked (components from 0
    // to 1; 8-bit components as n / 255.0), so that a colour set from a colour text compares equal.
    virtual TRUtils::RGBColor colorWellColor() const = 0;
    virtual void setColorWellColor(const TRUtils::RGBColor& color) = 0;
    virtual void setColorWellEnabled(bool enabled) = 0;
    // Closes the colour picker if it is open.
    virtual void closeColorPanel() = 0;

    // "Record" (tag 1) or "Stop" (tag 2).
    virtual void setRecordButton(const std::string& title, int tag, bool enabled) = 0;
    // Shows or hides a row (its image and label together), fading when `animated`.
    virtual void setInfoRowVisible(InfoRow row, bool visible, bool animated) = 0;
    // Runs the alert modally and answers what the user chose.
    virtual AlertAnswer runAlert(const Alert& alert) = 0;
    // Closes the window (the controller has already let go of its registrations).
    virtual void close() = 0;
};

} // namespace tr
