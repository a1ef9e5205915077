#pragma once

// The settings dialog the program creates: the tabbed dialog with configuration export and
// import and backups of the settings file, each behind a button of the dialog ("Export...",
// "Import...", "Back Up", "Restore...") with a file dialog and a message saying how it went.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ui/windows/settings/program_controls.h"
#include "ui/windows/settings/settings_dialog_manager.h"

namespace dorvella::ui {

class SettingsDialog : public SettingsDialogManager {
    Q_OBJECT

public:
    SettingsDialog(SettingsStore& store, AIServiceManager* ai_service_manager = nullptr,
                   std::shared_ptr<SimpleAuthManager> auth_manager = nullptr,
                   QWidget* parent = nullptr, AutostartHook autostart = {});

    // The draft, and whether it differs from what is stored.
    ValueMap get_pending_changes() const { return get_current_settings(); }
    bool has_pending_changes() const { return store_.differs(get_current_settings()); }
    // The Apply action; true when the draft was committed.
    bool apply_changes() { return _apply_settings(); }
    void reset_all_to_defaults() { _reset_to_defaults(); }
    // The messages that stop the draft from being committed (the validator's and the pages').
    ValidationResult validate_all_settings() const {
        std::vector<std::string> messages = _validate(get_current_settings());
        return {messages.empty(), messages};
    }

    // The whole configuration as JSON, API keys protected as settings.toml keeps them.
    bool export_config(const std::filesystem::path& export_path);
    // Reads an export file and commits it over the stored settings (validated, saved once,
    // announced like an Apply); the pages then show the stored values.
    bool import_config(const std::filesystem::path& import_path);

    std::optional<std::filesystem::path> create_config_backup(const std::string& name);
    bool restore_config_backup(const std::filesystem::path& backup_path);
    ValueList list_config_backups() const;
    ValueMap get_default_config() const;

    QPushButton* export_button() const { return export_button_; }
    QPushButton* import_button() const { return import_button_; }
    QPushButton* backup_button() const { return backup_button_; }
    QPushButton* restore_button() const { return restore_button_; }
    // The model in use and "Exit Dorvella" (the tray menu's commands); nothing without a
    // facade.
    ProgramControls* program_controls() const { return program_controls_; }

protected:
    void _retranslate() override;

private:
    void _reload_pages();
    // The buttons' actions: a file dialog, the operation, and a message with its result.
    void _on_export();
    void _on_import();
    void _on_backup();
    void _on_restore();
    // What a button's operation tells the user: the message box's text and the status line.
    struct Outcome {
        QString message;
        std::function<QString()> status;  // shown again in a new language
    };
    // An information box and a green status when `ok`, else a warning box and a red status.
    void _report(bool ok, const QString& title, const Outcome& success, const Outcome& failure);

    QPointer<QPushButton> export_button_;
    QPointer<QPushButton> import_button_;
    QPointer<QPushButton> backup_button_;
    QPointer<QPushButton> restore_button_;
    QPointer<ProgramControls> program_controls_;
};

}  // namespace dorvella::ui
