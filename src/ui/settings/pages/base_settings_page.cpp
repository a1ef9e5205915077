/*
 * Keeps a settings page's draft and separates user edits from values shown by loading. Controls
 * report edits to _mark_change(), which stores and announces them unless a LoadingScope is active.
 * The draft stays until clear_pending_changes().
 */
#include "ui/settings/pages/base_settings_page.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/secret_keys.h"
#include "utils/logging.h"

namespace dorvella::ui {

// The logger is named from the member, since the parameter has been moved from; class_name_ must
// therefore stay declared before logger_.
BaseSettingsPage::BaseSettingsPage(const SettingsReader& settings, std::string class_name,
                                   QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      class_name_(std::move(class_name)),
      logger_(setup_logger(class_name_, LogCategory::UI)) {
    register_value_metatypes();
}

BaseSettingsPage::~BaseSettingsPage() = default;

void BaseSettingsPage::initialize() {
    // Runs outside the LoadingScope, so only values set in _load_settings() are kept out of the
    // draft.
    _setup_ui();
    reload_settings();
}

void BaseSettingsPage::reload_settings() {
    // Ends even when loading throws; existing draft entries are left alone.
    LoadingScope loading(*this);
    _load_settings();
}

bool BaseSettingsPage::after_commit(const ValueMap& /*committed*/) {
    return true;
}

void BaseSettingsPage::reset_to_defaults() {
    try {
        _reset_to_defaults_impl();
        log_info(logger_, fmt::format("Reset {} to defaults", class_name_));
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to reset {} to defaults: {}", class_name_, e.what()));
    }
}

void BaseSettingsPage::clear_pending_changes() {
    pending_changes_.clear();
}

void BaseSettingsPage::_mark_change(const std::string& config_key, Value value) {
    if (loading()) {
        return;
    }
    try {
        // Stored before the signals, so slots see the new draft. Editing a key to 3 and then 5
        // leaves one entry, 5.
        pending_changes_.insert_or_assign(config_key, value);
        emit settings_changed(to_qstring(config_key), value);
        emit status_update(tr("Change marked: %1").arg(to_qstring(config_key)),
                           QStringLiteral("blue"));
        // A secret's value never reaches the log.
        const std::string shown = is_secret_key(config_key) ? "***" : to_display_string(value);
        log_info(logger_, fmt::format("Marked change: {} = {}", config_key, shown));
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error marking change for {}: {}", config_key, e.what()));
    }
}

}  // namespace dorvella::ui
