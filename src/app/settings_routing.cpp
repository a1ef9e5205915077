// The controller's settings routing: opening the settings dialog (from the tray and from the
// credentials dialog) and what follows the AI services taking up applied settings (the
// components follow the settings store themselves).

#include <QCoreApplication>

#include <fmt/format.h>

#include "app/dorvella_app.h"
#include "config/settings_store.h"
#include "services/ai/ai_service_manager.h"
#include "services/system/autostart_setting.h"
#include "services/system/keystrand_hotkey_manager.h"
#include "ui/settings/pages/auth_settings_page.h"
#include "ui/system_tray/system_tray.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/settings/settings_dialog.h"
#include "utils/logging.h"
#include "utils/os_support.h"

namespace dorvella {

// Builds the dialog on the first call and keeps it; later calls only refresh its program controls
// and bring it forward. Errors are logged here and not passed on, so callers must test
// settings_dialog_ afterwards.
void DorvellaApp::_show_settings_dialog() {
    try {
        // The signal connections are made only in this branch, once per dialog; made on each
        // opening, they would run their slots several times.
        if (!settings_dialog_) {
            ui::AutostartHook autostart;
            // Without a usable autostart setting the hook stays empty, and the dialog is built all
            // the same.
            if (_autostart()) {
                // The lambda holds its own shared pointer to the setting, which the call in the
                // condition has just filled in, so the setting lives as long as the hook does.
                autostart = [setting = autostart_](bool enabled) {
                    return setting->apply(enabled);
                };
            }
            // The dialog gets a reference to the settings store and a bare pointer to the AI
            // manager, so neither may be destroyed while the dialog still uses it.
            settings_dialog_ =
                std::make_unique<ui::SettingsDialog>(*settings_store_, ai_service_manager_.get(),
                                                     auth_manager_, nullptr, std::move(autostart));
            connect(settings_dialog_.get(), &ui::SettingsDialogManager::account_changed, this,
                    &DorvellaApp::_on_account_changed);
            if (ui::ProgramControls* controls = settings_dialog_->program_controls()) {
                // As the tray's Exit: the event loop ends and shutdown() runs.
                connect(controls, &ui::ProgramControls::exit_requested, this,
                        [] { QCoreApplication::quit(); });
                connect(controls, &ui::ProgramControls::model_switched, this, [this] {
                    // Tested when the signal arrives, not when it is connected, as the tray may
                    // come or go in between.
                    if (system_tray_) {
                        system_tray_->refresh_model_menu();
                    }
                });
            }
            _show_session_note();
        } else if (ui::ProgramControls* controls = settings_dialog_->program_controls()) {
            controls->refresh();  // the tray's menu may have switched the model meanwhile
        }
        // show() alone does nothing for a dialog that is already open behind other windows;
        // raise() puts it on top and activateWindow() asks for the keyboard focus.
        settings_dialog_->show();
        settings_dialog_->raise();
        settings_dialog_->activateWindow();
    } catch (const std::exception& e) {
        // If the constructor throws, settings_dialog_ is still null, so the next request builds
        // the dialog anew.
        log_error(logger_, fmt::format("Failed to show settings dialog: {}", e.what()),
                  LogCategory::UI, {}, e);
    }
}

void DorvellaApp::_show_settings_page(ui::SettingsPage page) {
    _show_settings_dialog();
    // Null when the dialog could not be built; that has already been logged.
    if (settings_dialog_) {
        settings_dialog_->show_page(page);
    }
}

void DorvellaApp::_on_settings_requested() {
    try {
        log_info(logger_, "⚙️ Settings requested from credentials dialog", LogCategory::UI);
        _show_settings_page(ui::SettingsPage::PROVIDER_KEYS);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error handling settings request: {}", e.what()),
                  LogCategory::UI, {}, e);
    }
}

// Routes by section: AI_SERVICES may start a new model discovery, and every section except AGENTS
// refreshes the tray's model menu.
void DorvellaApp::_on_ai_settings_applied(SettingsSection section) {
    try {
        if (section == SettingsSection::AI_SERVICES) {
            // A provider of the user's added or changed: its models are asked for.
            _follow_custom_providers();
        }
        // This refresh shows what is known now. If a discovery was started above, its callback
        // refreshes the menu again once the provider lists are in.
        if (system_tray_ && section != SettingsSection::AGENTS) {
            // Models came or went with the keys: the "Switch Model" menu follows.
            system_tray_->refresh_model_menu();
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to apply settings changes: {}", e.what()),
                  LogCategory::CONFIG, {}, e);
    }
}

void DorvellaApp::_on_account_changed() {
    try {
        // The credentials come first, so that the model menu and the agent selector below are
        // refreshed against the new account's state.
        if (ai_service_manager_) {
            ai_service_manager_->apply_credentials();
        }
        if (system_tray_) {
            system_tray_->update_auth_status();
            system_tray_->refresh_model_menu();
        }
        if (floating_window_) {
            floating_window_->refresh_agent_selector();
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error updating components after logout: {}", e.what()), {},
                  e);
    }
}

// Creates the setting on first use and shares it between the dialog's hook and _sync_autostart. A
// failure is not remembered: each later call tries, and logs, again until the path and the shell
// registration are there.
std::shared_ptr<AutostartSetting> DorvellaApp::_autostart() {
    if (!autostart_) {
        // The program any shortcut starts (the launcher), as for the URL scheme.
        const std::optional<std::filesystem::path> executable =
            options_.url_callback_executable ? options_.url_callback_executable : _executable();
        // An executable from the options wins over _executable(); either may be absent, and an
        // empty path counts as absent.
        if (!os_.shell_registration || !executable || executable->empty()) {
            log_error(logger_,
                      "Start at login cannot follow the setting: no executable path or shell "
                      "registration",
                      LogCategory::SYSTEM);
            return nullptr;
        }
        // Made absolute because the login session starts the program from a working directory of
        // its own, where a relative path would not lead to it.
        autostart_ = std::make_shared<AutostartSetting>(
            os_.shell_registration, std::filesystem::absolute(*executable).string());
    }
    return autostart_;
}

void DorvellaApp::_sync_autostart() {
    try {
        // Null means there is nothing to sync with; _autostart has logged the reason.
        if (auto setting = _autostart()) {
            setting->sync(*settings_store_);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to update start at login: {}", e.what()),
                  LogCategory::SYSTEM, {}, e);
    }
}

}  // namespace dorvella
