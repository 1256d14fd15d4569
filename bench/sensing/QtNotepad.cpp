// A small Qt 6 widgets editor for the accessibility benchmark: one window with a text view showing
// the file given on the command line, titled "<path> - Qt Notepad" like editors that name their
// file. Qt joins the accessibility bus by itself when the desktop has accessibility switched on.
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QToolBar>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Qt Notepad");
    QMainWindow window;
    auto* text = new QPlainTextEdit(&window);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            text->setPlainText(QString::fromUtf8(file.readAll()));
        }
    }
    window.setCentralWidget(text);
    window.addToolBar("File")->addAction("Save");
    window.statusBar()->showMessage("Ready");
    window.setWindowTitle((path.isEmpty() ? QString("Untitled") : path) + " - Qt Notepad");
    window.resize(640, 480);
    window.show();
    return app.exec();
}
