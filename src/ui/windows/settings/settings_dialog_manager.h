#pragma once

// The settings dialog: five tabs (General, Authentication, Hotkeys, Agents, Provider Keys), a
// status bar and the buttons Reset to Defaults, Apply, OK and Cancel.
//
// The dialog collects the pages' pending changes at every change a page reports (Apply is
// enabled while there are any) and emits them as `settings_changed`. Apply validates the
// collected changes, lets each page write and save its values, and emits `settings_changed`
// once more when every page succeeded. Cancel only hides the dialog: controls and pending
// changes stay as they are for the next time it is shown.
//
// Message boxes go through `DialogPrompts`, so that tests can answer them.

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTabWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/hotkey_config.h"
#include "ui/settings/pages/base_settings_page.h"
#include "ui/settings/pages/general_settings_page.h"
#include "ui/windows/settings/settings_validator.h"
#include "utils/qt_value.h"

namespace dorvella {

class AIServiceManager;
class ConfigManager;
class Logger;
class SimpleAuthManager;

}  // namespace dorvella

namespace dorvella::ui {

class AgentSettingsPage;
class AuthSettingsPage;
class HotkeySettingsPage;
class ProviderKeysSettingsPage;

// The dialog's message boxes; the defaults are QMessageBox's.
struct DialogPrompts {
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
    // True when the user answered Yes (No is the default button).
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> question;

    static DialogPrompts message_boxes();
};

class SettingsDialogManager : public QDialog {
    Q_OBJECT

public:
    // `config_manager` (and the facade, when given) must outlive the dialog. `autostart` makes
    // the OS's start-at-login entry follow an applied `system.auto_start` (none: only stored).
    SettingsDialogManager(ConfigManager& config_manager,
                          AIServiceManager* ai_service_manager = nullptr,
                          std::shared_ptr<SimpleAuthManager> auth_manager = nullptr,
                          QWidget* parent = nullptr, AutostartHook autostart = {});
    ~SettingsDialogManager() override;

    ConfigManager& config_manager() const { return config_manager_; }
    KeystrandHotkeyConfig& hotkey_config() { return hotkey_config_; }

    // A fresh merge of every page's pending changes.
    ValueMap get_current_settings() const;

    void set_prompts(DialogPrompts prompts) { prompts_ = std::move(prompts); }

    QTabWidget* tab_widget() const { return tab_widget_; }
    QLabel* status_label() const { return status_label_; }
    QPushButton* apply_button() const { return apply_button_; }
    QPushButton* ok_button() const { return ok_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QPushButton* reset_button() const { return reset_button_; }

    GeneralSettingsPage* general_page = nullptr;
    AuthSettingsPage* auth_page = nullptr;
    HotkeySettingsPage* hotkey_page = nullptr;
    AgentSettingsPage* agent_page = nullptr;
    ProviderKeysSettingsPage* provider_keys_page = nullptr;

signals:
    void settings_changed(const dorvella::ValueMap& settings);
    // Declared for receivers; no page changes a hotkey or a model on its own.
    void hotkey_changed(const QString& action, const QString& hotkey);
    void model_changed(const QString& model_id);

protected:
    // The Apply action; also run by OK.
    void _apply_settings();
    void _reset_to_defaults();
    void _on_page_settings_changed();
    // Collects the pages' pending changes into the dialog's map and set.
    void _collect_changes();
    void _show_status(const QString& message, const QString& color);
    BaseSettingsPage* _page(const std::string& name) const;

    ConfigManager& config_manager_;
    AIServiceManager* ai_service_manager_;
    std::shared_ptr<SimpleAuthManager> auth_manager_;
    KeystrandHotkeyConfig hotkey_config_;
    SettingsValidator validator_;
    ValueMap pending_changes_;
    std::vector<std::string> restart_required_;
    std::vector<std::pair<std::string, BaseSettingsPage*>> pages_;
    DialogPrompts prompts_;
    Logger& logger_;

private:
    void _setup_layout();
    void _setup_pages(AutostartHook autostart);
    void _on_ok();

    QPointer<QTabWidget> tab_widget_;
    QPointer<QLabel> status_label_;
    QPointer<QPushButton> apply_button_;
    QPointer<QPushButton> ok_button_;
    QPointer<QPushButton> cancel_button_;
    QPointer<QPushButton> reset_button_;
};

}  // namespace dorvella::ui
