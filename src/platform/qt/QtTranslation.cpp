#include "platform/qt/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <optional>
#include <vector>

namespace tr::qt_platform {

namespace {

constexpr const char* kContext = "TRLogicText";

// Every text the logic hands to a window, as the logic spells it; each "%@" stands for a name, a
// path or one of kLogicFragments that the logic fills in.
const char* const kLogicTexts[] = {
    QT_TRANSLATE_NOOP("TRLogicText", "Could not load settings"),
    QT_TRANSLATE_NOOP("TRLogicText", "Settings could not be imported - the file might be corrupt."),
    QT_TRANSLATE_NOOP("TRLogicText", "Could not save settings"),
    QT_TRANSLATE_NOOP("TRLogicText",
                      "Settings could not be exported - you might not have permissions to write to %@!"),
    QT_TRANSLATE_NOOP("TRLogicText", "Could not change start at login"),
    QT_TRANSLATE_NOOP("TRLogicText", "Record"),
    QT_TRANSLATE_NOOP("TRLogicText", "Stop"),
    QT_TRANSLATE_NOOP("TRLogicText", "Continue"),
    QT_TRANSLATE_NOOP("TRLogicText", "Cancel"),
    QT_TRANSLATE_NOOP("TRLogicText", "Another activity (\"%@\") is already recording!"),
    QT_TRANSLATE_NOOP("TRLogicText",
                      "Click 'Continue' to stop the current activity and start recording the new one."),
    // What the desktop lets the program see
    QT_TRANSLATE_NOOP("TRLogicText",
                      "Wayland session: only X11 applications (running through XWayland) can be seen. Time in "
                      "native Wayland windows is recorded for no application, their titles and screenshots are "
                      "not taken, and typing in them may count as idle time."),
    QT_TRANSLATE_NOOP("TRLogicText",
                      "Wayland session without XWayland: no window can be seen, so focus changes, window "
                      "titles, screenshots and idle time are not recorded."),
    QT_TRANSLATE_NOOP("TRLogicText",
                      "No graphical session: focus changes, window titles, screenshots and idle time "
                      "are not recorded."),
    QT_TRANSLATE_NOOP("TRLogicText",
                      "KDE takes no screenshots for Tavrin X, so focus changes are recorded without them. KDE "
                      "allows them only to programs that a desktop entry names: run Tavrin X as its package "
                      "installs it."),
    QT_TRANSLATE_NOOP("TRLogicText", "The GNOME Shell extension of Tavrin X does not support this version of "
                                     "GNOME Shell. Tavrin X sees %@."),
    QT_TRANSLATE_NOOP("TRLogicText", "The GNOME Shell extension of Tavrin X failed to start in GNOME Shell (see "
                                     "the Extensions app). Tavrin X sees %@."),
    QT_TRANSLATE_NOOP("TRLogicText",
                      "The GNOME Shell extension of Tavrin X cannot run while extensions are turned off in "
                      "GNOME Shell. Turn them on in the Extensions app. Until then Tavrin X sees %@."),
    QT_TRANSLATE_NOOP("TRLogicText", "The GNOME Shell extension of Tavrin X was turned off; Tavrin X turned it on."),
    QT_TRANSLATE_NOOP("TRLogicText",
                      "The GNOME Shell extension of Tavrin X is turned off and Tavrin X could not turn it on. "
                      "Turn it on in the Extensions app. Until then Tavrin X sees %@."),
    QT_TRANSLATE_NOOP("TRLogicText", "The GNOME Shell extension of Tavrin X is turned on and starts when you log "
                                     "in again. Until then Tavrin X sees %@."),
    QT_TRANSLATE_NOOP("TRLogicText",
                      "The GNOME Shell extension of Tavrin X could not be turned on (the gsettings tool "
                      "failed). Turn it on in the Extensions app after logging in again. Until then Tavrin X "
                      "sees %@."),
    QT_TRANSLATE_NOOP("TRLogicText",
                      "The GNOME Shell extension of Tavrin X (%@) is not installed: Tavrin X sees %@."),
    // What the user should know about the local server
    QT_TRANSLATE_NOOP("TRLogicText",
                      "Another account on this computer holds the address of your local server (%@), so Tavrin "
                      "X sends it nothing. What you do is kept on this computer and sent once your own server "
                      "runs; Tavrin X keeps trying to start it."),
    QT_TRANSLATE_NOOP("TRLogicText",
                      "Dunmere, the local server that keeps your records, stopped. Tavrin X starts it again; "
                      "what you do meanwhile is kept on this computer and sent then."),
};

// Parts of a sentence that the logic fills into a text above, translated with it.
const char* const kLogicFragments[] = {
    QT_TRANSLATE_NOOP("TRLogicText", "only the X11 applications of this session"),
    QT_TRANSLATE_NOOP("TRLogicText", "no window of this session"),
};

// The program's classes live in the namespace "tr", which Qt's lupdate leaves out of a class's
// context ("TRMainWindow" where Qt asks for "tr::TRMainWindow"): a translation found under either.
class ProgramTranslator : public QTranslator {
public:
    bool loadFor(const QLocale& locale, const QString& directory) {
        return m_inner.load(locale, "tavrin-x", "_", directory);
    }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        QString text = m_inner.translate(context, sourceText, disambiguation, n);
        if (text.isNull() && context) {
            const QByteArray name(context);
            if (name.startsWith("tr::")) {
                const QByteArray bare = name.mid(name.lastIndexOf("::") + 2);
                text = m_inner.translate(bare.constData(), sourceText, disambiguation, n);
            }
        }
        return text;
    }
    bool isEmpty() const override { return m_inner.isEmpty(); }

private:
    QTranslator m_inner;
};

std::vector<std::unique_ptr<QTranslator>>& installed() {
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

} // namespace

bool installTranslations(const QString& directory, const QLocale& locale) {
    removeTranslations();
    auto own = std::make_unique<ProgramTranslator>();
    const bool found = own->loadFor(locale, directory);
    if (found) {
        QCoreApplication::installTranslator(own.get());
        installed().push_back(std::move(own));
    }
    // Qt's standard buttons and dialogs: only where the program speaks the language too, so that a
    // window never mixes two languages.
    auto qt = std::make_unique<QTranslator>();
    if (found && qt->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        installed().push_back(std::move(qt));
    }
    return found;
}

void removeTranslations() {
    for (auto& translator : installed()) {
        QCoreApplication::removeTranslator(translator.get());
    }
    installed().clear();
}

namespace {

QString translatedFragment(const QString& filledIn) {
    for (const char* fragment : kLogicFragments) {
        if (filledIn == QString::fromUtf8(fragment)) {
            return QCoreApplication::translate(kContext, fragment);
        }
    }
    return filledIn;
}

// What `given` filled into the holes of `pattern`, in order; nothing when it is not that text.
std::optional<QStringList> filledHoles(const QString& pattern, const QString& given) {
    const QStringList pieces = pattern.split("%@");
    QString expression = "^";
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        expression += QRegularExpression::escape(pieces[i]);
        if (i + 1 < pieces.size()) {
            expression += "(.*)";
        }
    }
    const QRegularExpressionMatch match =
        QRegularExpression(expression + "$", QRegularExpression::DotMatchesEverythingOption).match(given);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QStringList holes;
    for (int i = 1; i <= match.lastCapturedIndex(); ++i) {
        holes << match.captured(i);
    }
    return holes;
}

} // namespace

QString translatedText(const std::string& text) {
    const QString given = QString::fromStdString(text);
    for (const char* known : kLogicTexts) {
        const std::optional<QStringList> holes = filledHoles(QString::fromUtf8(known), given);
        if (!holes) {
            continue;
        }
        // The translation keeps the holes in their order.
        const QStringList pieces = QCoreApplication::translate(kContext, known).split("%@");
        QString translated = pieces.front();
        for (qsizetype i = 1; i < pieces.size(); ++i) {
            translated += (i - 1 < holes->size() ? translatedFragment((*holes)[i - 1]) : QString()) + pieces[i];
        }
        return translated;
    }
    return given;
}

QString translatedHelp(const QString& directory, const char* text, const QLocale& locale) {
    QTranslator translator;
    if (translator.load(locale, "tavrin-x", "_", directory)) {
        const QString translated = translator.translate("TRCommandLine", text);
        if (!translated.isEmpty()) {
            return translated;
        }
    }
    return QString::fromUtf8(text);
}

} // namespace tr::qt_platform
