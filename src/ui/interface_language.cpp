/*
 * Keeps at most two translators installed in the application, the program's own and Qt's, to match
 * the language setting. The constructor registers the resources, applies the setting once and then
 * listens for changes in the UI section. apply() does the work: it resolves the setting to a
 * language, stops if that is already current, removes the old translators and loads the new ones.
 * When the program's own file cannot be loaded, the interface stays English.
 */
#include "ui/interface_language.h"

#include <QCoreApplication>
#include <QLocale>

#include <fmt/format.h>

#include "config/settings_keys.h"
#include "utils/logging.h"

// The translations are compiled into this static library; a program links their resource
// only when something refers to it.
static void init_translation_resources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands outside
    // dorvella::ui.
    Q_INIT_RESOURCE(translations);
}

namespace dorvella::ui {

InterfaceLanguage::InterfaceLanguage(SettingsStore& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
    // Has to come before apply(), which loads its files from these resources.
    init_translation_resources();
    apply();
    connect(&settings_, &SettingsStore::changed, this, [this](SettingsSection section) {
        if (section == SettingsSection::UI) {
            apply();
        }
    });
}

InterfaceLanguage::~InterfaceLanguage() {
    for (auto* installed : {&translator_, &qt_translator_}) {
        // Taken out of the application before the unique_ptrs delete them.
        if (*installed) {
            QCoreApplication::removeTranslator(installed->get());
        }
    }
}

// Only the start of the name counts: "zh_TW" gives "zh_CN", while "de_DE" and an unknown setting
// give "en".
QString InterfaceLanguage::resolve(const QString& setting, const QString& system_locale) {
    const QString wanted = setting == QLatin1String("system") ? system_locale : setting;
    return wanted.startsWith(QLatin1String("zh")) ? QStringLiteral("zh_CN") : QStringLiteral("en");
}

void InterfaceLanguage::apply() {
    const QString language = resolve(
        QString::fromStdString(settings_.get<keys::InterfaceLanguage>()), QLocale::system().name());
    // Other settings of the UI section lead here too, and this check spares them the reload. On
    // the first call current_ is empty, so it never matches.
    if (language == current_) {
        return;
    }
    // Removing or installing a translator sends every widget a LanguageChange.
    for (auto* installed : {&translator_, &qt_translator_}) {
        if (*installed) {
            QCoreApplication::removeTranslator(installed->get());
            installed->reset();
        }
    }
    current_ = language;
    if (language != QLatin1String("en")) {
        auto translator = std::make_unique<QTranslator>();
        const QString file = QStringLiteral(":/i18n/dorvella_%1.qm").arg(language);
        if (!translator->load(file)) {
            log_error(setup_logger("interface_language", LogCategory::UI),
                      fmt::format("Translation {} is missing from the program", file.toStdString()),
                      LogCategory::UI);
            // Matches what is now on screen, as no translator is installed. It also means that the
            // next change in the UI section tries to load the file again.
            current_ = QStringLiteral("en");
            return;
        }
        // Qt's own texts: without them only standard dialogs stay English.
        auto qt_translator = std::make_unique<QTranslator>();
        const QString qt_file = QStringLiteral(":/i18n/qtbase_%1.qm").arg(language);
        if (qt_translator->load(qt_file)) {
            QCoreApplication::installTranslator(qt_translator.get());
            qt_translator_ = std::move(qt_translator);
        } else {
            log_warning(setup_logger("interface_language", LogCategory::UI),
                        fmt::format("Qt's translation {} is missing from the program",
                                    qt_file.toStdString()),
                        LogCategory::UI);
        }
        // Installed after Qt's translator on purpose: Qt searches the translators from the last
        // installed to the first, so the program's own texts win where both have one.
        QCoreApplication::installTranslator(translator.get());
        translator_ = std::move(translator);
    }
    log_info(setup_logger("interface_language", LogCategory::UI),
             fmt::format("Interface language: {}", current_.toStdString()), LogCategory::UI);
}

}  // namespace dorvella::ui
