#pragma once

// The base of every page of the settings dialog: the page's part of the dialog's draft (dotted
// settings key -> the value the user chose, in the order keys were first edited), the signals
// through which the dialog follows the page, and the operations the dialog calls (validate,
// after-commit, reset, draft queries). Pages never write the store: the dialog commits the
// draft of all pages at once (config/settings_store.h).
//
// Pages read the settings through typed keys (config/settings_keys.h), never a dotted string
// with a default of their own.
//
// A concrete page builds its controls in `_setup_ui` and shows the stored values in
// `_load_settings`; its constructor calls both through `initialize()`. Only the user's edits
// enter the draft: what a control shows because the page loaded it is not recorded.

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/settings_reader.h"
#include "utils/qt_value.h"
#include "utils/value.h"

namespace dorvella {

class Logger;

}  // namespace dorvella

namespace dorvella::ui {

// (valid, messages) of a page's or the dialog's validation.
using ValidationResult = std::pair<bool, std::vector<std::string>>;

class BaseSettingsPage : public QWidget {
    Q_OBJECT

public:
    ~BaseSettingsPage() override;

    // Checks the page's part of the draft; the dialog calls it before every commit.
    virtual ValidationResult validate_settings() = 0;

    // Runs after the dialog committed the draft; `committed` holds the keys that changed. A page
    // that acts on the outside world here (start at login) returns false when that failed, after
    // a status message saying so.
    virtual bool after_commit(const ValueMap& committed);

    // Puts the page's controls to its defaults (logs the outcome).
    virtual void reset_to_defaults();

    bool has_pending_changes() const { return !pending_changes_.empty(); }
    // A copy of the page's draft entries.
    virtual ValueMap get_pending_changes() const { return pending_changes_; }
    void clear_pending_changes();

    // Shows the stored values again (after a restore or a merge into the store); records
    // nothing.
    void reload_settings();

    const SettingsReader& settings() const { return settings_; }
    // The name of the concrete page class, as its logger is named.
    const std::string& page_class_name() const { return class_name_; }

signals:
    // The user edited a value of the page.
    void settings_changed(const QString& key, const dorvella::Value& value);
    void status_update(const QString& message, const QString& color);

protected:
    BaseSettingsPage(const SettingsReader& settings, std::string class_name, QWidget* parent);

    // Builds and loads the page; call once, at the end of the concrete page's constructor.
    void initialize();

    virtual void _setup_ui() = 0;
    virtual void _load_settings() = 0;
    virtual void _reset_to_defaults_impl() = 0;

    // Records an edit in the draft and announces it (signal, status text, log line); nothing
    // while the page is loading stored values.
    void _mark_change(const std::string& config_key, Value value);
    // True while the page shows stored values (construction, reload, selecting another agent).
    bool loading() const { return loading_ > 0; }

    // Counts the page as loading for its lifetime.
    class LoadingScope {
    public:
        explicit LoadingScope(BaseSettingsPage& page) : page_(page) { ++page_.loading_; }
        ~LoadingScope() { --page_.loading_; }
        LoadingScope(const LoadingScope&) = delete;
        LoadingScope& operator=(const LoadingScope&) = delete;

    private:
        BaseSettingsPage& page_;
    };

    const SettingsReader& settings_;
    std::string class_name_;
    Logger& logger_;
    ValueMap pending_changes_;

private:
    int loading_ = 0;
};

}  // namespace dorvella::ui
