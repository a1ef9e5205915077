// The controller's settings routing: opening the settings dialog (from the tray and from the
// credentials dialog) and carrying applied settings to the running components.

#include <QTabWidget>

#include <fmt/format.h>

#include <sstream>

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

namespace {

// The flat map of dotted keys as a nested map, in the map's order; a table value is placed
// as that table.
ValueMap nested(const ValueMap& flat) {
    ValueMap root;
    for (const auto& [key, value] : flat) {
        std::vector<std::string> segments;
        std::stringstream parts(key);
        for (std::string segment; std::getline(parts, segment, '.');) {
            segments.push_back(segment);
        }
        if (segments.empty()) {
            continue;
        }
        ValueMap* table = &root;
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
            Value& next = (*table)[segments[i]];
            if (!next.is_map()) {
                next = Value(ValueMap{});
            }
            table = next.as_map();
        }
        table->insert_or_assign(segments.back(), value);
    }
    return root;
}

}  // namespace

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
                std::make_unique<ui::SettingsDialog>(*config_manager_, ai_service_manager_.get(),
                                                     auth_manager_, nullptr, std::move(autostart));
            connect(settings_dialog_.get(), &ui::SettingsDialogManager::settings_changed, this,
                    &DorvellaApp::_on_settings_changed);
            connect(settings_dialog_.get(), &ui::SettingsDialogManager::hotkey_changed, this,
                    &DorvellaApp::_on_hotkey_changed);
            connect(settings_dialog_.get(), &ui::SettingsDialogManager::model_changed, this,
                    &DorvellaApp::_on_model_changed);
        }
        settings_dialog_->show();
        settings_dialog_->raise();
        settings_dialog_->activateWindow();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to show settings dialog: {}", e.what()),
                  LogCategory::UI, {}, e);
    }
}

void DorvellaApp::_on_settings_requested() {
    try {
        log_info(logger_, "⚙️ Settings requested from credentials dialog", LogCategory::UI);
        _show_settings_dialog();
        if (settings_dialog_ && settings_dialog_->tab_widget() != nullptr) {
            QTabWidget* tabs = settings_dialog_->tab_widget();
            for (int i = 0; i < tabs->count(); ++i) {
                if (tabs->tabText(i) == QStringLiteral("Provider Keys")) {
                    tabs->setCurrentIndex(i);
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error handling settings request: {}", e.what()),
                  LogCategory::UI, {}, e);
    }
}

void DorvellaApp::_on_settings_changed(const ValueMap& new_settings) {
    try {
        log_info(logger_, "⚙️ Settings changed, applying updates...", LogCategory::CONFIG);
        const ValueMap settings = nested(new_settings);

        if (hotkey_manager_ != nullptr && settings.contains("hotkeys")) {
            hotkey_manager_->unregister_all();
            hotkey_manager_->register_hotkeys();
        }
        if (floating_window_) {
            if (const Value* ui_section = settings.find("ui"); ui_section && ui_section->is_map()) {
                const Value* window = ui_section->as_map()->find("floating_window");
                if (window != nullptr && window->is_map() && !window->as_map()->empty()) {
                    floating_window_->update_settings(*window->as_map());
                }
            }
        }
        if (ai_service_manager_) {
            ValueMap ai_settings;
            for (const char* section : {"ai_services", "providers", "agents"}) {
                if (const Value* value = settings.find(section)) {
                    ai_settings.insert_or_assign(section, *value);
                }
            }
            if (!ai_settings.empty()) {
                ai_service_manager_->update_settings(ai_settings);
            }
            // Agents of the settings added, removed or switched: the selector follows.
            if (floating_window_ && ai_settings.contains("agents")) {
                floating_window_->refresh_agent_selector();
            }
        }
        log_info(logger_, "Settings updates applied successfully", LogCategory::CONFIG);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to apply settings changes: {}", e.what()),
                  LogCategory::CONFIG, {}, e);
    }
}

void DorvellaApp::_on_hotkey_changed(const QString& action, const QString& new_hotkey) {
    try {
        log_info(logger_,
                 fmt::format("Hotkey changed for {}: {}", action.toStdString(),
                             new_hotkey.toStdString()),
                 LogCategory::HOTKEY);
        if (hotkey_manager_ != nullptr) {
            hotkey_manager_->unregister_all();
            hotkey_manager_->register_hotkeys();
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to handle hotkey change: {}", e.what()),
                  LogCategory::HOTKEY, {}, e);
    }
}

void DorvellaApp::_on_model_changed(const QString& new_model_id) {
    try {
        const std::string model_id = new_model_id.toStdString();
        log_info(logger_, fmt::format("AI model changed to: {}", model_id), LogCategory::AI);
        if (ai_service_manager_) {
            if (ai_service_manager_->switch_model(model_id)) {
                log_info(logger_, fmt::format("Successfully switched to model: {}", model_id),
                         LogCategory::AI);
                if (system_tray_) {
                    system_tray_->refresh_model_menu();
                }
            } else {
                log_error(logger_, fmt::format("Failed to switch to model: {}", model_id),
                          LogCategory::AI);
            }
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to handle model change: {}", e.what()),
                  LogCategory::AI, {}, e);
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
