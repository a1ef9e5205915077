#pragma once

// The interface's language: a Qt translator from the program's resources (:/i18n), chosen by
// the setting `ui.language` ("system": the system locale's language) and installed in the
// application, again whenever the setting changes. Installing it makes Qt send every widget a
// QEvent::LanguageChange, on which they set their texts anew, so a change needs no restart.
// English is the language of the source texts: it needs no translator. Beside the program's own
// texts, Qt's own (standard buttons, file dialogs, a text field's context menu) come from Qt's
// translation of the same language, also compiled in.

#include <QObject>
#include <QString>
#include <QTranslator>

#include <memory>

#include "config/settings_store.h"

namespace dorvella::ui {

class InterfaceLanguage : public QObject {
    Q_OBJECT

public:
    explicit InterfaceLanguage(SettingsStore& settings, QObject* parent = nullptr);
    ~InterfaceLanguage() override;

    // The language shown now: "en" or "zh_CN".
    const QString& current() const { return current_; }

    // The language a setting stands for: "system" follows `system_locale` (a locale name such
    // as "zh_CN" or "en_US"); anything but Chinese is English.
    static QString resolve(const QString& setting, const QString& system_locale);

private:
    void apply();

    SettingsStore& settings_;
    std::unique_ptr<QTranslator> translator_;
    std::unique_ptr<QTranslator> qt_translator_;
    QString current_;  // empty until the first apply()
};

}  // namespace dorvella::ui
