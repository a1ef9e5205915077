/*
 * Adds to the tabbed base dialog the means to move the configuration in and out of files: export,
 * import, backup and restore. The base constructor builds the tabs, the status line and the button
 * row first, and this class then inserts its own widgets into those layouts. Each of the four
 * buttons runs a handler that obtains a path, performs the operation and passes both possible
 * outcomes to `_report`. Import goes through the store's validated commit, while restore works on
 * the config manager directly and has to announce the result itself. After either succeeds, the
 * pages drop their unsaved edits and load the stored values again.
 */
#include "ui/windows/settings/settings_dialog.h"

#include <QBoxLayout>
#include <QPushButton>

#include <fmt/format.h>

#include "config/config_backups.h"
#include "config/config_defaults.h"
#include "config/config_export.h"
#include "config/config_manager.h"
#include "ui/system_tray/tray_services.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

// Puts the separator before an item only when the result already has text: "a" and "b" give "a;
// b", one item stands alone, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        out += (out.empty() ? "" : "; ") + item;
    }
    return out;
}

}  // namespace

SettingsDialog::SettingsDialog(SettingsStore& store, AIServiceManager* ai_service_manager,
                               std::shared_ptr<SimpleAuthManager> auth_manager, QWidget* parent,
                               AutostartHook autostart)
    : SettingsDialogManager(store, ai_service_manager, std::move(auth_manager), parent,
                            std::move(autostart)) {
    export_button_ = new QPushButton(this);
    import_button_ = new QPushButton(this);
    backup_button_ = new QPushButton(this);
    restore_button_ = new QPushButton(this);
    // The base constructor also calls `_retranslate`, but a virtual call made during base
    // construction reaches the base version only. The new buttons therefore get their texts from
    // this call.
    _retranslate();
    if (ai_service_manager != nullptr) {
        // Between the tabs and the status line: the tray's commands, for desktops without one.
        program_controls_ = new ProgramControls(tray_model_service(*ai_service_manager), this);
        // The base put the tabs at index 0 and the status bar at index 1 of its column. Inserting
        // at 1 pushes the status bar to 2 and the button row to 3, so a change of that order in
        // the base layout has to be matched here.
        if (auto* column = qobject_cast<QBoxLayout*>(layout())) {
            column->insertWidget(1, program_controls_);
        }
    }
    // Indices 0 to 3 lie before the stretch that opens the base row, so these four buttons gather
    // at the left edge and "Reset to Defaults" stays between the two stretches.
    int at = 0;
    for (QPushButton* button : {export_button_.data(), import_button_.data(), backup_button_.data(),
                                restore_button_.data()}) {
        buttons_layout_->insertWidget(at++, button);
    }
    // In the keyboard's order as on screen: after the tabs, before "Reset to Defaults" (the
    // pages' controls stay last, so Shift+Tab from the tabs reaches the shown page).
    QWidget* previous = tab_widget();
    // Each `setTabOrder` call places its second widget right after its first, so the pairs must
    // form one chain and be made in that order. `previous` carries the end of the chain, which
    // lets the later loop start correctly with or without the program controls.
    if (program_controls_) {
        setTabOrder(previous, program_controls_->model_selector());
        setTabOrder(program_controls_->model_selector(), program_controls_->exit_button());
        previous = program_controls_->exit_button();
    }
    for (QWidget* next :
         {static_cast<QWidget*>(export_button_), static_cast<QWidget*>(import_button_),
          static_cast<QWidget*>(backup_button_), static_cast<QWidget*>(restore_button_),
          static_cast<QWidget*>(reset_button())}) {
        setTabOrder(previous, next);
        previous = next;
    }
    connect(export_button_, &QPushButton::clicked, this, [this] { _on_export(); });
    connect(import_button_, &QPushButton::clicked, this, [this] { _on_import(); });
    connect(backup_button_, &QPushButton::clicked, this, [this] { _on_backup(); });
    connect(restore_button_, &QPushButton::clicked, this, [this] { _on_restore(); });
    log_info(logger_, "New modular SettingsDialog initialized");
}

// The base texts are set first, then those of the four buttons. One pointer is tested for all four
// because the constructor creates them together before it calls this.
void SettingsDialog::_retranslate() {
    SettingsDialogManager::_retranslate();
    if (!export_button_) {
        return;  // the base dialog's constructor, before these buttons are made
    }
    export_button_->setText(tr("Export..."));
    export_button_->setToolTip(tr("Save the whole configuration as a JSON file"));
    import_button_->setText(tr("Import..."));
    import_button_->setToolTip(tr("Apply the settings of an exported JSON file"));
    backup_button_->setText(tr("Back Up"));
    backup_button_->setToolTip(tr("Keep a copy of settings.toml in its backups folder"));
    restore_button_->setText(tr("Restore..."));
    restore_button_->setToolTip(tr("Put a backup of settings.toml back in place"));
}

// Shows the box first and the status line after it, so with the default prompts the status changes
// once the user has closed the box. The status is handed on as a function, which picks the
// `_show_status` overload that can repeat it in another language; the box text is fixed when the
// caller builds it.
void SettingsDialog::_report(bool ok, const QString& title, const Outcome& success,
                             const Outcome& failure) {
    const Outcome& outcome = ok ? success : failure;
    if (ok) {
        prompts_.information(this, title, outcome.message);
    } else {
        prompts_.warning(this, title, outcome.message);
    }
    _show_status(outcome.status, ok ? QStringLiteral("green") : QStringLiteral("red"));
}

void SettingsDialog::_on_export() {
    const QString title = tr("Export Settings");
    const QString path = prompts_.choose_file(
        this, title,
        QString::fromStdString(
            (config_manager_.settings_file().parent_path() / "dorvella-settings.json").string()),
        tr("JSON files (*.json)"), true);
    // An empty path means the file dialog was cancelled: no box appears and the status line keeps
    // its text.
    if (path.isEmpty()) {
        return;
    }
    // The export runs while the arguments are evaluated, so `_report` receives a finished result.
    // Both outcomes are built either way, and only one is shown.
    _report(export_config(path.toStdString()), title,
            {tr("The settings were exported to:\n%1").arg(path),
             [] { return tr("Settings exported"); }},
            {tr("The settings could not be exported to:\n%1").arg(path),
             [] { return tr("Export failed"); }});
}

void SettingsDialog::_on_import() {
    const QString title = tr("Import Settings");
    const QString path = prompts_.choose_file(
        this, title, QString::fromStdString(config_manager_.settings_file().parent_path().string()),
        tr("JSON files (*.json)"), false);
    if (path.isEmpty()) {
        return;
    }
    // `import_config` returns just true or false, so one failure text has to name the possible
    // causes together; the particular reason, where one is recorded, is found in the log.
    _report(import_config(path.toStdString()), title,
            {tr("The settings of this file were applied:\n%1").arg(path),
             [] { return tr("Settings imported"); }},
            {tr("The file was not imported (missing, not a settings export, or invalid "
                "settings); nothing was changed:\n%1")
                 .arg(path),
             [] { return tr("Import failed"); }});
}

void SettingsDialog::_on_backup() {
    // No file dialog here: the name is fixed, and the resulting path is needed before the success
    // text can be built.
    const std::optional<std::filesystem::path> path = create_config_backup("manual");
    // The success text is built even when the backup failed, so the path must be tested before it
    // is dereferenced; on failure the text gets an empty string and is not shown.
    _report(path.has_value(), tr("Back Up Settings"),
            {tr("A copy of the settings was saved as:\n%1")
                 .arg(path ? QString::fromStdString(path->string()) : QString()),
             [] { return tr("Backup saved"); }},
            {tr("The settings could not be backed up (is there a settings file yet?)."),
             [] { return tr("Backup failed"); }});
}

void SettingsDialog::_on_restore() {
    const QString title = tr("Restore Settings");
    const QString path = prompts_.choose_file(
        this, title, QString::fromStdString(backup_folder(config_manager_).string()),
        tr("Settings backups (*.toml)"), false);
    if (path.isEmpty()) {
        return;
    }
    _report(restore_config_backup(path.toStdString()), title,
            {tr("The settings were restored from:\n%1").arg(path),
             [] { return tr("Settings restored"); }},
            {tr("The settings could not be restored from:\n%1").arg(path),
             [] { return tr("Restore failed"); }});
}

// Discards the user's unsaved edits before loading the stored values, so that an old edit cannot
// be applied over what was just imported or restored. The last call collects the draft again and
// sets the Apply button to match.
void SettingsDialog::_reload_pages() {
    for (const auto& [name, page] : pages_) {
        page->clear_pending_changes();
        page->reload_settings();
    }
    _on_page_settings_changed();
}

// Turns exceptions into a false result, since the caller is a button handler that needs only
// success or failure. Returning from `export_configuration` without an exception counts as
// success.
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

// Works in the order read, validate, commit, reload. The store is not touched until the commit, so
// a file that is missing, unreadable or invalid is turned down with the stored settings as they
// were.
bool SettingsDialog::import_config(const std::filesystem::path& import_path) {
    try {
        // With an error code, `exists` reports a failed lookup as false instead of throwing, so an
        // unreachable path ends here like a missing file.
        std::error_code ec;
        if (!std::filesystem::exists(import_path, ec)) {
            return false;
        }
        std::vector<std::string> dropped;
        const ValueMap imported =
            read_exported_configuration(config_manager_, import_path, &dropped);
        // A key that cannot be decrypted does not stop the import; it is logged by name and the
        // remaining settings go on to validation.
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
        // The map is validated in the form it was read, but the store takes dotted keys such as
        // `system.auto_start`, so it is flattened just for the commit. The commit can still refuse
        // the values with errors of its own.
        const CommitResult committed = store_.commit(flatten_to_dotted_keys(imported));
        if (!committed.ok) {
            log_info(logger_,
                     fmt::format("Invalid configuration file: {}", joined(committed.errors)));
            return false;
        }
        _reload_pages();
        log_info(logger_, fmt::format("Configuration imported from: {}", import_path.string()));
        return true;
    } catch (const std::exception& e) {
        log_info(logger_, fmt::format("Failed to import configuration: {}", e.what()));
        return false;
    }
}

std::optional<std::filesystem::path> SettingsDialog::create_config_backup(const std::string& name) {
    return create_backup(config_manager_, name);
}

bool SettingsDialog::restore_config_backup(const std::filesystem::path& backup_path) {
    // This replaces the settings through the config manager and not through `store_.commit`, so
    // the announcement that comes with a commit does not happen by itself.
    const bool restored = restore_backup(config_manager_, backup_path);
    if (restored) {
        // The pages are reloaded before the announcement, so they already show the restored values
        // when the store's listeners react. `announce_all` covers all sections because no list of
        // changed keys is at hand.
        _reload_pages();
        store_.announce_all();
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
