#pragma once
// Icons for the Qt views: the desktop theme's icon by its freedesktop name, else the SVG that the
// bundle ships in resources/images.
#include <QIcon>
#include <QProxyStyle>
#include <QString>

namespace tr::qt_platform {

class QtIcons {
public:
    // Where the bundled images are: "<bundle>/resources/images". Set once at start.
    static void setImageDirectory(const QString& directory);
    static QString imageDirectory();
    // The theme's icon `themeName`, else resources/images/<fileName>; a null icon when neither
    // exists. An empty `themeName` takes the bundled image only.
    static QIcon icon(const QString& themeName, const QString& fileName);
    // The program's own icon (tray, window), always the bundled one.
    static QIcon applicationIcon();
};

// The user's style, except that the standard buttons of dialogs carry no icons: a GTK theme gives
// Cancel the same red dot as the record window's Record button. Our dialogs' buttons say what
// they do in words, as GNOME's own dialogs do.
class PlainDialogButtonsStyle : public QProxyStyle {
public:
    // Takes `base` (the style the application had, by its name: QApplication::style()->name()).
    explicit PlainDialogButtonsStyle(const QString& base) : QProxyStyle(base) {}
    explicit PlainDialogButtonsStyle(QStyle* base) : QProxyStyle(base) {}
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace tr::qt_platform
