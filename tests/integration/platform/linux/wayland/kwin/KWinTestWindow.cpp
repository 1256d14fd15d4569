// A native Wayland window for the KWin tests: a plain rectangle of one colour with the title and
// app id given, whose title follows the first line of a file (rewritten by the test).
//
//   kwin_test_window TITLE APP_ID COLOR TITLE_FILE
#include <QFile>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

namespace {
class Window : public QRasterWindow {
public:
    explicit Window(QColor color) : m_color(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), m_color);
    }

private:
    QColor m_color;
};
} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        return 2;
    }
    QGuiApplication::setDesktopFileName(QString::fromUtf8(argv[2]));
    Window window{QColor(QString::fromUtf8(argv[3]))};
    window.setTitle(QString::fromUtf8(argv[1]));
    window.resize(400, 300);
    window.show();

    QString titleFile = QString::fromUtf8(argv[4]);
    QFileSystemWatcher watcher;
    auto follow = [&] {
        QFile file(titleFile);
        if (file.open(QIODevice::ReadOnly)) {
            QString title = QString::fromUtf8(file.readLine()).trimmed();
            if (!title.isEmpty()) {
                window.setTitle(title);
            }
        }
        // An editor's or our own rename replaces the file: watch the new one.
        if (!watcher.files().contains(titleFile)) {
            watcher.addPath(titleFile);
        }
    };
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, follow);
    watcher.addPath(titleFile);
    return app.exec();
}
