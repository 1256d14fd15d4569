#pragma once
// Chooses applications to add to the special applications: the installed applications with
// name and icon, a search field that narrows the list, several at once; "Other…" picks a program
// that has no desktop entry by its executable file. The layout is the Designer file
// "TRApplicationChooser".
//
// Threads: main thread only.
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ApplicationCatalog.h"

class QFileDialog;
class QLineEdit;
class QListWidget;
class QPushButton;
class QListWidgetItem;

namespace Ui {
class TRApplicationChooser;
}

namespace tr {

class TRApplicationChooser : public QDialog {
    Q_OBJECT
public:
    // `identityForExecutable` gives the identity of a chosen executable, nothing when it is none.
    TRApplicationChooser(std::vector<InstalledApplication> applications,
                         std::function<std::optional<std::string>(const std::string&)> identityForExecutable,
                         QWidget* parent = nullptr);
    ~TRApplicationChooser() override;

    // The identities chosen, in list order, followed by the executable from "Other…" if any.
    const std::vector<std::string>& chosenIdentities() const { return m_chosen; }

    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* otherButton() const { return m_other; }
    QFileDialog* runningPanel() const { return m_panel; }

protected:
    // In the search field, Down moves to the first match and Return adds it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void filter(const QString& text);
    // The first row the search shows, or null.
    QListWidgetItem* firstMatch() const;
    void chooseOther();
    void collectSelection();

    std::unique_ptr<Ui::TRApplicationChooser> m_ui;
    std::function<std::optional<std::string>(const std::string&)> m_identityForExecutable;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_other = nullptr;
    QFileDialog* m_panel = nullptr;
    std::vector<std::string> m_chosen;
};

// Qt's own file dialog, wide enough for its detail columns (the program's file panels use it).
void TR_widenFilePanel(QFileDialog& panel);

// The icon of an application: a theme name, an absolute image path, or the generic icon.
QIcon TR_applicationIcon(const std::string& iconName);

} // namespace tr
