#include "ui/settings/pages/base_settings_page.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/secret_keys.h"
#include "utils/logging.h"

namespace dorvella::ui {

BaseSettingsPage::BaseSettingsPage(ConfigManager& config_manager, std::string class_name,
                                   QWidget* parent)
    : QWidget(parent),
      config_manager_(config_manager),
      class_name_(std::move(class_name)),
      logger_(setup_logger(class_name_, LogCategory::UI)) {
    register_value_metatypes();
}

BaseSettingsPage::~BaseSettingsPage() = default;

void BaseSettingsPage::initialize() {
    _setup_ui();
    _load_settings();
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
    restart_required_.clear();
}

void BaseSettingsPage::_mark_change(const std::string& config_key, Value value,
                                    bool restart_required) {
    try {
        pending_changes_.insert_or_assign(config_key, value);
        if (restart_required && std::find(restart_required_.begin(), restart_required_.end(),
                                          config_key) == restart_required_.end()) {
            restart_required_.push_back(config_key);
        }
        emit settings_changed(to_qstring(config_key), value);
        if (restart_required) {
            emit status_update(
                to_qstring(fmt::format("Change marked (restart required): {}", config_key)),
                QStringLiteral("orange"));
        } else {
            emit status_update(to_qstring(fmt::format("Change marked: {}", config_key)),
                               QStringLiteral("blue"));
        }
        // A secret's value never reaches the log.
        const std::string shown = is_secret_key(config_key) ? "***" : to_display_string(value);
        log_info(logger_, fmt::format("Marked change: {} = {} (restart: {})", config_key, shown,
                                      restart_required));
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error marking change for {}: {}", config_key, e.what()));
    }
}

bool BaseSettingsPage::_validate_field(
    const QString& field_name, const Value& value,
    const std::function<std::pair<bool, QString>(const Value&)>& check) {
    try {
        const auto [valid, message] = check(value);
        if (!valid) {
            emit validation_error(field_name, message);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("Validation error: ") + QString::fromUtf8(e.what());
        emit validation_error(field_name, message);
        log_error(logger_, to_std_string(message));
        return false;
    }
}

}  // namespace dorvella::ui
