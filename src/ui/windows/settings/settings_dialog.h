#pragma once

// The settings dialog the program creates: the tabbed dialog with page access, per-page
// validation, configuration export and import, and backups of the settings file.

#include <filesystem>
#include <optional>
#include <string>

#include "ui/windows/settings/settings_dialog_manager.h"

namespace dorvella::ui {

class SettingsDialog : public SettingsDialogManager {
    Q_OBJECT

public:
    SettingsDialog(ConfigManager& config_manager, AIServiceManager* ai_service_manager = nullptr,
                   std::shared_ptr<SimpleAuthManager> auth_manager = nullptr,
                   QWidget* parent = nullptr, AutostartHook autostart = {});

    ValueMap get_pending_changes() const { return pending_changes_; }
    bool has_pending_changes() const { return !pending_changes_.empty(); }
    bool apply_changes();
    void reset_all_to_defaults() { _reset_to_defaults(); }
    ValidationResult validate_all_settings() {
        return validator_.validate_all_settings(pending_changes_);
    }

    BaseSettingsPage* get_general_page() const { return _page("general"); }
    BaseSettingsPage* get_hotkey_page() const { return _page("hotkeys"); }
    BaseSettingsPage* get_agent_page() const { return _page("agents"); }
    BaseSettingsPage* get_ai_page() const { return _page("ai"); }
    BaseSettingsPage* get_ui_page() const { return _page("ui"); }

    ValidationResult validate_general_settings() { return _validate_page("general"); }
    ValidationResult validate_hotkey_settings() { return _validate_page("hotkeys"); }
    ValidationResult validate_ai_settings() { return _validate_page("ai"); }
    ValidationResult validate_ui_settings() { return _validate_page("ui"); }
    ValidationResult validate_agent_settings() { return _validate_page("agents"); }

    // The whole configuration as JSON, API keys protected as settings.toml keeps them.
    bool export_config(const std::filesystem::path& export_path);
    // Reads, validates and merges an export file (not saved until a page applies or the
    // store is saved otherwise).
    bool import_config(const std::filesystem::path& import_path);
    void merge_config(const ValueMap& override_config);

    std::optional<std::filesystem::path> create_config_backup(const std::string& name);
    bool restore_config_backup(const std::filesystem::path& backup_path);
    ValueList list_config_backups() const;
    ValueMap get_default_config() const;

private:
    ValidationResult _validate_page(const std::string& name);
    void _reload_pages();
};

}  // namespace dorvella::ui
