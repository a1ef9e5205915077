#include "ui/interface_language.h"

#include <QCoreApplication>
#include <QLocale>

#include <fmt/format.h>

#include "config/settings_keys.h"
#include "utils/logging.h"

// The translations are compiled into this static library; a program links their resource
// only when something refers to it.
static void init_translation_resources() {
    Q_INIT_RESOURCE(translations);
}

namespace dorvella::ui {

InterfaceLanguage::InterfaceLanguage(SettingsStore& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
    init_translation_resources();
    apply();
    connect(&settings_, &SettingsStore::changed, this, [this](SettingsSection section) {
        if (section == SettingsSection::UI) {
            apply();
        }
    });
}

InterfaceLanguage::~InterfaceLanguage() {
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
    }
}

QString InterfaceLanguage::resolve(const QString& setting, const QString& system_locale) {
    const QString wanted = setting == QLatin1String("system") ? system_locale : setting;
    return wanted.startsWith(QLatin1String("zh")) ? QStringLiteral("zh_CN") : QStringLiteral("en");
}

void InterfaceLanguage::apply() {
    const QString language = resolve(
        QString::fromStdString(settings_.get<keys::InterfaceLanguage>()), QLocale::system().name());
    if (language == current_) {
        return;
    }
    // Removing or installing a translator sends every widget a LanguageChange.
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    current_ = language;
    if (language != QLatin1String("en")) {
        auto translator = std::make_unique<QTranslator>();
        const QString file = QStringLiteral(":/i18n/dorvella_%1.qm").arg(language);
        if (!translator->load(file)) {
            log_error(setup_logger("interface_language", LogCategory::UI),
                      fmt::format("Translation {} is missing from the program", file.toStdString()),
                      LogCategory::UI);
            current_ = QStringLiteral("en");
            return;
        }
        QCoreApplication::installTranslator(translator.get());
        translator_ = std::move(translator);
    }
    log_info(setup_logger("interface_language", LogCategory::UI),
             fmt::format("Interface language: {}", current_.toStdString()), LogCategory::UI);
}

}  // namespace dorvella::ui
