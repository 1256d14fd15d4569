#pragma once
// Every text a user can read in a window (labels, buttons, fields' hints, lists, table headers,
// tips, the window's title, its actions), in a fixed order, and the check that a German face has
// no English left: the same window made in English and in German must differ in every text that
// holds a word of its own (names such as "Tavrin X", addresses and numbers are the same in both).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/QtTranslation.h"

namespace tr::test {

struct VisibleText {
    QString where;
    QString text;
};

inline void addText(std::vector<VisibleText>& texts, const QString& where, const QString& text) {
    if (!text.trimmed().isEmpty()) {
        texts.push_back({where, text});
    }
}

inline void addActions(std::vector<VisibleText>& texts, const QString& where, const QList<QAction*>& actions) {
    for (QAction* action : actions) {
        if (action->isSeparator()) {
            continue;
        }
        addText(texts, where + "/action:" + action->objectName(), action->text());
        if (action->toolTip() != action->text()) {
            addText(texts, where + "/action tip:" + action->objectName(), action->toolTip());
        }
        if (action->menu()) {
            addActions(texts, where + "/" + action->objectName(), action->menu()->actions());
        }
    }
}

// The texts of `window` and everything in it, shown or not (a hidden row is read when it shows).
inline std::vector<VisibleText> visibleTexts(QWidget* window) {
    std::vector<VisibleText> texts;
    QList<QWidget*> widgets{window};
    widgets += window->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        const QString where = QString(widget->metaObject()->className()) + ":" + widget->objectName();
        if (widget->isWindow()) {
            addText(texts, where + "/title", widget->windowTitle());
        }
        addText(texts, where + "/tip", widget->toolTip());
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            addText(texts, where, label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            addText(texts, where, button->text());
        } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            addText(texts, where + "/hint", line->placeholderText());
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            addText(texts, where, group->title());
        } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            addText(texts, where + "/informative", box->informativeText());
        }
        if (auto* combo = qobject_cast<QComboBox*>(widget); combo && !combo->isEditable()) {
            for (int i = 0; i < combo->count(); ++i) {
                addText(texts, where + "/item", combo->itemText(i));
            }
        }
        if (auto* header = qobject_cast<QHeaderView*>(widget); header && header->model()) {
            for (int i = 0; i < header->count(); ++i) {
                addText(texts, where + "/header", header->model()->headerData(i, header->orientation()).toString());
            }
        }
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            addActions(texts, where, menu->actions());
        } else {
            addActions(texts, where, widget->actions());
        }
    }
    return texts;
}

// Whether a text holds a word that a translation changes: not only names, addresses, numbers.
inline bool hasOwnWords(QString text) {
    // Names, and the words German shares with English.
    if (text == "OK") {
        return false;
    }
    for (const char* name : {"Tavrin X", "Dunmere", "Tavrin-X"}) {
        text.remove(QString::fromUtf8(name));
    }
    text.remove(QRegularExpression("https?://\\S+"));
    text.remove(QRegularExpression("%\\d|&|\\d"));
    return text.contains(QRegularExpression("[A-Za-z]{2,}"));
}

// Reads a window twice (`read` makes it, reads visibleTexts() and destroys it), in English and in
// German (`translations` holds tavrin-x_de.qm), and fails for every text the German one still
// shows in English.
inline void expectGermanEverywhere(const QString& translations, const char* what,
                                   const std::function<std::vector<VisibleText>()>& read) {
    qt_platform::removeTranslations();
    const std::vector<VisibleText> english = read();
    ASSERT_TRUE(qt_platform::installTranslations(translations, QLocale(QLocale::German, QLocale::Germany)));
    const std::vector<VisibleText> german = read();
    qt_platform::removeTranslations();
    ASSERT_EQ(english.size(), german.size()) << what << ": the same window in both languages";
    int checked = 0;
    for (std::size_t i = 0; i < english.size(); ++i) {
        ASSERT_EQ(english[i].where, german[i].where) << what;
        if (!hasOwnWords(english[i].text)) {
            continue;
        }
        ++checked;
        EXPECT_NE(english[i].text, german[i].text)
            << what << ": " << english[i].where.toStdString() << " is still English: \""
            << english[i].text.toStdString() << "\"";
    }
    EXPECT_GT(checked, 0) << what << ": no text was read";
}

} // namespace tr::test
