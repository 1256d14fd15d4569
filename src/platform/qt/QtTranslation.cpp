#include "platform/qt/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <vector>

namespace tr::qt_platform {

namespace {

constexpr const char* kContext = "TRLogicText";

// Every text the logic hands to a window, as the logic spells it; "%@" stands for a name or a
// path the logic fills in.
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

QString translatedText(const std::string& text) {
    const QString given = QString::fromStdString(text);
    for (const char* known : kLogicTexts) {
        const QString pattern = QString::fromUtf8(known);
        const qsizetype hole = pattern.indexOf("%@");
        if (hole < 0) {
            if (given == pattern) {
                return QCoreApplication::translate(kContext, known);
            }
            continue;
        }
        const QString before = pattern.left(hole);
        const QString after = pattern.mid(hole + 2);
        if (given.size() >= before.size() + after.size() && given.startsWith(before) && given.endsWith(after)) {
            const QString name = given.mid(before.size(), given.size() - before.size() - after.size());
            return QCoreApplication::translate(kContext, known).replace("%@", name);
        }
    }
    return given;
}

} // namespace tr::qt_platform
