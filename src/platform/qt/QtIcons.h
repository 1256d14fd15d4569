#pragma once
// Icons for the Qt views: the desktop theme's icon by its freedesktop name, else the SVG that the
// bundle ships in resources/images.
#include <QIcon>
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

} // namespace tr::qt_platform
