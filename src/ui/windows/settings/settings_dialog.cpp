#include "ui/windows/settings/settings_dialog.h"

#include <fmt/format.h>

#include "config/config_backups.h"
#include "config/config_defaults.h"
#include "config/config_export.h"
#include "config/config_manager.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        out += (out.empty() ? "" : "; ") + item;
    }
    return out;
}

}  // namespace

SettingsDialog::SettingsDialog(ConfigManager& config_manager, AIServiceManager* ai_service_manager,
                               std::shared_ptr<SimpleAuthManager> auth_manager, QWidget* parent,
                               AutostartHook autostart)
    : SettingsDialogManager(config_manager, ai_service_manager, std::move(auth_manager), parent,
                            std::move(autostart)) {
    log_info(logger_, "New modular SettingsDialog initialized");
}

bool SettingsDialog::apply_changes() {
    try {
        _apply_settings();
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error applying settings: {}", e.what()));
        return false;
    }
}

ValidationResult SettingsDialog::_validate_page(const std::string& name) {
    BaseSettingsPage* page = _page(name);
    return page != nullptr ? page->validate_settings() : ValidationResult{true, {}};
}

void SettingsDialog::_reload_pages() {
    for (const auto& [name, page] : pages_) {
        page->reload_settings();
    }
}

bool SettingsDialog::export_config(const std::filesystem::path& export_path) {
    try {
        export_configuration(config_manager_, export_path);
        log_info(logger_, fmt::format("Configuration exported to: {}", export_path.string()));
        return true;
    } catch (const std::exception& e) {
        log_info(logger_, fmt::format("Failed to export configuration: {}", e.what()));
        return false;
    }
}

bool SettingsDialog::import_config(const std::filesystem::path& import_path) {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(import_path, ec)) {
            return false;
        }
        std::vector<std::string> dropped;
        const ValueMap imported =
            read_exported_configuration(config_manager_, import_path, &dropped);
        for (const std::string& key : dropped) {
            log_warning(logger_,
                        fmt::format("Imported key '{}' cannot be decrypted on this machine "
                                    "and is left out",
                                    key));
        }
        const auto [valid, errors] = validate_configuration(imported);
        if (!valid) {
            log_info(logger_, fmt::format("Invalid configuration file: {}", joined(errors)));
            return false;
        }
        merge_config(imported);
        log_info(logger_, fmt::format("Configuration imported from: {}", import_path.string()));
        return true;
    } catch (const std::exception& e) {
        log_info(logger_, fmt::format("Failed to import configuration: {}", e.what()));
        return false;
    }
}

void SettingsDialog::merge_config(const ValueMap& override_config) {
    const ValueMap merged = merge_configurations(config_manager_.config(), override_config);
    for (const auto& [key, value] : merged) {
        config_manager_.set(key, value);
    }
    _reload_pages();
}

std::optional<std::filesystem::path> SettingsDialog::create_config_backup(const std::string& name) {
    return create_backup(config_manager_, name);
}

bool SettingsDialog::restore_config_backup(const std::filesystem::path& backup_path) {
    const bool restored = restore_backup(config_manager_, backup_path);
    if (restored) {
        _reload_pages();
    }
    return restored;
}

ValueList SettingsDialog::list_config_backups() const {
    return list_backups(config_manager_);
}

ValueMap SettingsDialog::get_default_config() const {
    return get_default_configuration();
}

}  // namespace dorvella::ui
