// The controller's settings routing: opening the settings dialog (from the tray and from the
// credentials dialog) and carrying applied settings to the running components.

#include <fmt/format.h>

#include "app/dorvella_app.h"
#include "config/config_manager.h"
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

void DorvellaApp::_show_settings_dialog() {
    try {
        if (!settings_dialog_) {
            ui::AutostartHook autostart;
            if (_autostart()) {
                autostart = [setting = autostart_](bool enabled) {
                    return setting->apply(enabled);
                };
            }
            settings_dialog_ =
                std::make_unique<ui::SettingsDialog>(*settings_store_, ai_service_manager_.get(),
                                                     auth_manager_, nullptr, std::move(autostart));
            connect(settings_dialog_.get(), &ui::SettingsDialogManager::account_changed, this,
                    &DorvellaApp::_on_account_changed);
        }
        settings_dialog_->show();
        settings_dialog_->raise();
        settings_dialog_->activateWindow();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to show settings dialog: {}", e.what()),
                  LogCategory::UI, {}, e);
    }
}

void DorvellaApp::_show_settings_page(ui::SettingsPage page) {
    _show_settings_dialog();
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

void DorvellaApp::_on_settings_section_changed(SettingsSection section) {
    try {
        log_info(logger_, "⚙️ Settings changed, applying updates...", LogCategory::CONFIG,
                 {{"section", std::string(settings_section_name(section))}});
        const auto section_map = [this](const char* name) {
            const Value value = config_manager_->get(name, Value(ValueMap{}));
            return value.is_map() ? *value.as_map() : ValueMap{};
        };
        switch (section) {
            case SettingsSection::HOTKEYS:
                if (hotkey_manager_ != nullptr) {
                    // A hotkey that cannot be registered is announced by the manager.
                    hotkey_manager_->reload_hotkeys();
                }
                break;
            case SettingsSection::UI:
                if (floating_window_) {
                    const Value window = config_manager_->get("ui.floating_window");
                    if (window.is_map() && !window.as_map()->empty()) {
                        floating_window_->update_settings(*window.as_map());
                    }
                }
                break;
            case SettingsSection::AGENTS:
            case SettingsSection::PROVIDERS:
            case SettingsSection::AI_SERVICES:
                if (ai_service_manager_) {
                    const char* name = section == SettingsSection::AGENTS      ? "agents"
                                       : section == SettingsSection::PROVIDERS ? "providers"
                                                                               : "ai_services";
                    ai_service_manager_->update_settings(ValueMap{{name, section_map(name)}});
                    if (floating_window_ && section == SettingsSection::PROVIDERS) {
                        // Dictation may use the OpenAI provider key.
                        floating_window_->voice_settings_changed();
                    }
                    if (system_tray_ && section != SettingsSection::AGENTS) {
                        // Models came or went with the keys: the "Switch Model" menu follows.
                        system_tray_->refresh_model_menu();
                    }
                    // Agents added, removed or switched, or bound to other models: the
                    // selector follows.
                    if (floating_window_) {
                        floating_window_->refresh_agent_selector();
                    }
                }
                if (hotkey_manager_ != nullptr && section == SettingsSection::AGENTS) {
                    // The agents' own hotkeys follow, when they changed.
                    std::map<std::string, std::string> now = _agent_hotkey_settings();
                    if (now != agent_hotkeys_) {
                        agent_hotkeys_ = std::move(now);
                        hotkey_manager_->reload_hotkeys();
                    }
                }
                break;
            case SettingsSection::VOICE:
                // The voice hotkey is registered again (or dropped when voice is turned off),
                // and the next dictation reads the voice settings again.
                if (hotkey_manager_ != nullptr) {
                    hotkey_manager_->reload_hotkeys();
                }
                if (floating_window_) {
                    floating_window_->voice_settings_changed();
                }
                break;
            case SettingsSection::SYSTEM:
                // Start at login follows through the General page as the draft is committed.
            case SettingsSection::OTHER:
                break;
        }
        log_info(logger_, "Settings updates applied successfully", LogCategory::CONFIG);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to apply settings changes: {}", e.what()),
                  LogCategory::CONFIG, {}, e);
    }
}

void DorvellaApp::_on_account_changed() {
    try {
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

std::shared_ptr<AutostartSetting> DorvellaApp::_autostart() {
    if (!autostart_) {
        const std::optional<std::filesystem::path> executable = _executable();
        if (!os_.shell_registration || !executable || executable->empty()) {
            log_error(logger_,
                      "Start at login cannot follow the setting: no executable path or shell "
                      "registration",
                      LogCategory::SYSTEM);
            return nullptr;
        }
        autostart_ = std::make_shared<AutostartSetting>(
            os_.shell_registration, std::filesystem::absolute(*executable).string());
    }
    return autostart_;
}

void DorvellaApp::_sync_autostart() {
    try {
        if (auto setting = _autostart()) {
            setting->sync(*config_manager_);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to update start at login: {}", e.what()),
                  LogCategory::SYSTEM, {}, e);
    }
}

}  // namespace dorvella
