#include "platform/qt/QtIcons.h"

#include <QFileInfo>

namespace tr::qt_platform {

namespace {
QString& directorySlot() {
    static QString directory;
    return directory;
}
} // namespace

void QtIcons::setImageDirectory(const QString& directory) {
    directorySlot() = directory;
}

QString QtIcons::imageDirectory() {
    return directorySlot();
}

QIcon QtIcons::icon(const QString& themeName, const QString& fileName) {
    QIcon bundled;
    const QString path = directorySlot() + "/" + fileName;
    if (!fileName.isEmpty() && QFileInfo::exists(path)) {
        bundled = QIcon(path);
    }
    if (themeName.isEmpty()) {
        return bundled;
    }
    return QIcon::fromTheme(themeName, bundled);
}

QIcon QtIcons::applicationIcon() {
    return icon(QString(), "tavrin-x.svg");
}

} // namespace tr::qt_platform
