#pragma once

// The base of every page of the settings dialog: the page's pending changes (dotted settings
// key -> new value, in the order keys were first recorded), the keys among them that need a
// restart, the three signals through which the dialog follows the page, and the operations the
// dialog calls (validate, apply, reset, pending-change queries).
//
// A concrete page builds its controls in `_setup_ui` and shows the stored values in
// `_load_settings`; its constructor calls both through `initialize()`. Because the change
// handlers are connected while the controls are built, every control whose value changes while
// loading records the loaded value as a pending change.

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/qt_value.h"
#include "utils/value.h"

namespace dorvella {

class ConfigManager;
class Logger;

}  // namespace dorvella

namespace dorvella::ui {

// (valid, messages) of a page's or the dialog's validation.
using ValidationResult = std::pair<bool, std::vector<std::string>>;

class BaseSettingsPage : public QWidget {
    Q_OBJECT

public:
    ~BaseSettingsPage() override;

    // Writes the page's values into the store and saves it; true on success.
    virtual bool apply_settings() = 0;
    virtual ValidationResult validate_settings() = 0;

    // Puts the page's controls to its defaults (logs the outcome).
    virtual void reset_to_defaults();

    bool has_pending_changes() const { return !pending_changes_.empty(); }
    bool has_restart_required_changes() const { return !restart_required_.empty(); }
    const std::vector<std::string>& restart_required_changes() const { return restart_required_; }
    // A copy of the pending changes.
    virtual ValueMap get_pending_changes() const { return pending_changes_; }
    void clear_pending_changes();

    // Shows the stored values again (after a restore or a merge into the store).
    void reload_settings() { _load_settings(); }

    ConfigManager& config_manager() const { return config_manager_; }
    // The name of the concrete page class, as its logger is named.
    const std::string& page_class_name() const { return class_name_; }

signals:
    void settings_changed(const QString& key, const dorvella::Value& value);
    void validation_error(const QString& field_name, const QString& message);
    void status_update(const QString& message, const QString& color);

protected:
    BaseSettingsPage(ConfigManager& config_manager, std::string class_name, QWidget* parent);

    // Builds and loads the page; call once, at the end of the concrete page's constructor.
    void initialize();

    virtual void _setup_ui() = 0;
    virtual void _load_settings() = 0;
    virtual void _reset_to_defaults_impl() = 0;

    // Records a change and announces it (signal, status text, log line).
    void _mark_change(const std::string& config_key, Value value, bool restart_required = false);

    // Runs `check` on `value`; emits validation_error and returns false when it fails.
    bool _validate_field(const QString& field_name, const Value& value,
                         const std::function<std::pair<bool, QString>(const Value&)>& check);

    ConfigManager& config_manager_;
    std::string class_name_;
    Logger& logger_;
    ValueMap pending_changes_;
    std::vector<std::string> restart_required_;
};

}  // namespace dorvella::ui
