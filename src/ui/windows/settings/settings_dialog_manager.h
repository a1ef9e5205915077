#pragma once

// The settings dialog: five tabs (General, Authentication, Hotkeys, Agents, Provider Keys), a
// status bar and the buttons Reset to Defaults, Apply, OK and Cancel.
//
// The dialog edits a draft: the pages record the user's edits, and Apply is enabled while the
// draft differs from what the store holds. Apply (and OK) hands the draft of all pages to the
// settings store (config/settings_store.h), which validates it with the dialog's validator and
// every page's own check, saves it once and announces the changed sections; the dialog itself
// knows no running component. Cancel only hides the dialog: controls and the draft stay as they
// are for the next time it is shown.
//
// The dialog is modal for no other window: the floating window and the hotkey keep working
// while it is open.
//
// Message boxes go through `DialogPrompts`, so that tests can answer them.

#include <QDialog>
#include <QHBoxLayout>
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
#include "config/settings_store.h"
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
    // A file chosen in a file dialog (to write when `save`), or empty when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& folder,
                          const QString& filter, bool save)>
        choose_file;

    static DialogPrompts message_boxes();
};

// The tabs, in order.
enum class SettingsPage { GENERAL, AUTHENTICATION, HOTKEYS, AGENTS, PROVIDER_KEYS };

class SettingsDialogManager : public QDialog {
    Q_OBJECT

public:
    // `store` (and the facade, when given) must outlive the dialog. `autostart` makes the OS's
    // start-at-login entry follow a committed `system.auto_start` (none: only stored).
    SettingsDialogManager(SettingsStore& store, AIServiceManager* ai_service_manager = nullptr,
                          std::shared_ptr<SimpleAuthManager> auth_manager = nullptr,
                          QWidget* parent = nullptr, AutostartHook autostart = {});
    ~SettingsDialogManager() override;

    SettingsStore& store() const { return store_; }
    ConfigManager& config_manager() const { return config_manager_; }
    KeystrandHotkeyConfig& hotkey_config() { return hotkey_config_; }

    // The draft: a fresh merge of every page's edits.
    ValueMap get_current_settings() const;

    // Selects the tab of that page.
    void show_page(SettingsPage page);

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
    // The user logged out on the Authentication page.
    void account_changed();

protected:
    // The Apply action; also run by OK. True when the draft was committed (or had nothing to
    // commit).
    bool _apply_settings();
    void _reset_to_defaults();
    void _on_page_settings_changed();
    // Collects the pages' edits into the dialog's draft.
    void _collect_changes();
    // Messages of the dialog's validator and of every page's own check.
    std::vector<std::string> _validate(const ValueMap& draft) const;
    // A message of the moment (a page's) in the status line.
    void _show_status(const QString& message, const QString& color);
    // One of the dialog's own messages: shown again in the new language when it changes.
    void _show_status(std::function<QString()> text, const QString& color);
    void changeEvent(QEvent* event) override;
    // Sets the dialog's texts (title, tab names, buttons) in the interface's language.
    virtual void _retranslate();

    SettingsStore& store_;
    ConfigManager& config_manager_;
    AIServiceManager* ai_service_manager_;
    std::shared_ptr<SimpleAuthManager> auth_manager_;
    KeystrandHotkeyConfig hotkey_config_;
    mutable SettingsValidator validator_;
    ValueMap pending_changes_;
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
    std::function<QString()> status_text_;

protected:
    // The row of buttons at the bottom; "Reset to Defaults" is its first button.
    QPointer<QHBoxLayout> buttons_layout_;
};

}  // namespace dorvella::ui
