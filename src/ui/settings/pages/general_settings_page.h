#pragma once

// The "General" tab: start at login (`system.auto_start`), minimise to the tray
// (`ui.system_tray.minimize_to_tray`, stored only: the program always runs from the tray), and
// dictation (`voice.enabled`, `voice.hotkey`, `voice.language`, `voice.max_recording_time`),
// and the network proxy of the chat calls (`network.proxy`: "system", "none" or an address).
//
// When the page is given the autostart hook, a commit that changes `system.auto_start` makes
// the OS's start-at-login entry follow it at once.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>

#include <functional>

#include "ui/settings/pages/base_settings_page.h"

namespace dorvella::ui {

// Makes the start-at-login entry of the OS follow `enabled`; true when it does.
using AutostartHook = std::function<bool(bool enabled)>;

class GeneralSettingsPage : public BaseSettingsPage {
    Q_OBJECT

public:
    explicit GeneralSettingsPage(const SettingsReader& settings, AutostartHook autostart = {},
                                 QWidget* parent = nullptr);

    bool after_commit(const ValueMap& committed) override;
    ValidationResult validate_settings() override;

    QCheckBox* auto_start_checkbox() const { return auto_start_checkbox_; }
    QCheckBox* minimize_to_tray_checkbox() const { return minimize_to_tray_checkbox_; }
    QCheckBox* voice_enabled_checkbox() const { return voice_enabled_checkbox_; }
    QLineEdit* voice_hotkey_field() const { return voice_hotkey_field_; }
    QComboBox* voice_language_selector() const { return voice_language_selector_; }
    QSpinBox* voice_max_time_spinbox() const { return voice_max_time_spinbox_; }
    QLineEdit* proxy_field() const { return proxy_field_; }

    // "Start with Windows" on Windows, "Start at login" elsewhere.
    static QString auto_start_label();

protected:
    void _setup_ui() override;
    void _load_settings() override;
    void _reset_to_defaults_impl() override;

private:
    AutostartHook autostart_;
    QPointer<QCheckBox> auto_start_checkbox_;
    QPointer<QCheckBox> minimize_to_tray_checkbox_;
    QPointer<QCheckBox> voice_enabled_checkbox_;
    QPointer<QLineEdit> voice_hotkey_field_;
    QPointer<QComboBox> voice_language_selector_;
    QPointer<QSpinBox> voice_max_time_spinbox_;
    QPointer<QLineEdit> proxy_field_;
};

}  // namespace dorvella::ui
