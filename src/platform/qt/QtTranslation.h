#pragma once
// The windows, the menu and the notices in the user's language: the program's translation
// ("tavrin-x_<language>.qm" in the bundle's resources/translations) and Qt's own (its standard
// buttons and file dialogs, from Debian's qt6-translations-l10n), chosen by the system locale.
//
// The logic speaks English (its texts are fixed: alert texts, button titles); translatedText()
// gives a text of the logic in the user's language, also one with a name filled in ("Another
// activity ("Writing") is already recording!"). Log lines are never translated.
//
// Threads: main thread only.
#include <QLocale>
#include <QString>
#include <string>

namespace tr::qt_platform {

// Installs the translations for `locale` into the application; true when the program's own was
// found (English needs none).
bool installTranslations(const QString& directory, const QLocale& locale = QLocale::system());
// Removes what installTranslations() installed (tests switch languages).
void removeTranslations();

// A text of the logic in the user's language; a text it does not know, unchanged.
QString translatedText(const std::string& text);

// The command line's help `text` in the language of `locale`, from the program's translation in
// `directory`; works before the application object exists. English where there is none.
QString translatedHelp(const QString& directory, const char* text, const QLocale& locale = QLocale::system());

} // namespace tr::qt_platform
