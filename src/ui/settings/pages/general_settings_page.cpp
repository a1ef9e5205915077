#include "ui/settings/pages/general_settings_page.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QSysInfo>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "config/config_manager.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr const char* AUTO_START_KEY = "system.auto_start";
constexpr const char* MINIMIZE_KEY = "ui.system_tray.minimize_to_tray";

bool on_windows() {
    return QSysInfo::kernelType() == QLatin1String("winnt");
}

}  // namespace

GeneralSettingsPage::GeneralSettingsPage(ConfigManager& config_manager, AutostartHook autostart,
                                         QWidget* parent)
    : BaseSettingsPage(config_manager, "GeneralSettingsPage", parent),
      autostart_(std::move(autostart)) {
    initialize();
}

QString GeneralSettingsPage::auto_start_label() {
    return on_windows() ? QStringLiteral("Start with Windows") : QStringLiteral("Start at login");
}

void GeneralSettingsPage::_setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);

    auto* group = new QGroupBox(QStringLiteral("Application Settings"), this);
    auto* form = new QFormLayout(group);

    auto_start_checkbox_ = new QCheckBox(auto_start_label(), group);
    auto_start_checkbox_->setToolTip(
        on_windows()
            ? QStringLiteral(
                  "Automatically start the application when Windows starts (Requires restart)")
            : QStringLiteral(
                  "Automatically start the application when you log in (Requires restart)"));
    connect(auto_start_checkbox_, &QCheckBox::toggled, this,
            [this](bool checked) { _mark_change(AUTO_START_KEY, Value(checked), true); });
    form->addRow(QStringLiteral("Startup:"), auto_start_checkbox_);

    minimize_to_tray_checkbox_ = new QCheckBox(QStringLiteral("Minimize to system tray"), group);
    minimize_to_tray_checkbox_->setToolTip(
        QStringLiteral("Hide window to system tray instead of closing (Immediate effect)"));
    connect(minimize_to_tray_checkbox_, &QCheckBox::toggled, this,
            [this](bool checked) { _mark_change(MINIMIZE_KEY, Value(checked)); });
    form->addRow(QStringLiteral("System Tray:"), minimize_to_tray_checkbox_);

    layout->addWidget(group);
    layout->addStretch();
}

void GeneralSettingsPage::_load_settings() {
    try {
        auto_start_checkbox_->setChecked(
            config_manager_.get(AUTO_START_KEY, Value(false)).to_bool(false));
        minimize_to_tray_checkbox_->setChecked(
            config_manager_.get(MINIMIZE_KEY, Value(true)).to_bool(true));
        log_info(logger_, "General settings loaded successfully");
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to load general settings: {}", e.what()));
    }
}

bool GeneralSettingsPage::apply_settings() {
    try {
        bool all_ok = true;
        for (const auto& [key, value] : pending_changes_) {
            if (config_manager_.set(key, value)) {
                log_info(logger_, fmt::format("Applied general setting: {} = {}", key,
                                              to_display_string(value)));
            } else {
                log_error(logger_, fmt::format("Failed to apply general setting {}: {}", key,
                                               "the store refused the value"));
                all_ok = false;
            }
        }
        if (!all_ok || !config_manager_.save()) {
            emit status_update(QStringLiteral("Some general settings failed to apply"),
                               QStringLiteral("orange"));
            return false;
        }
        if (autostart_ && pending_changes_.contains(AUTO_START_KEY)) {
            const bool enabled = config_manager_.get(AUTO_START_KEY, Value(false)).to_bool(false);
            if (!autostart_(enabled)) {
                emit status_update(QStringLiteral("The start-at-login entry could not be changed"),
                                   QStringLiteral("orange"));
                return false;
            }
        }
        emit status_update(QStringLiteral("General settings applied successfully"),
                           QStringLiteral("green"));
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error applying general settings: {}", e.what()));
        emit status_update(QStringLiteral("Error applying general settings"),
                           QStringLiteral("red"));
        return false;
    }
}

ValidationResult GeneralSettingsPage::validate_settings() {
    try {
        std::vector<std::string> errors;
        if (const Value* v = pending_changes_.find(AUTO_START_KEY); v && !v->is_bool()) {
            errors.emplace_back("Auto-start setting must be true or false");
        }
        if (const Value* v = pending_changes_.find(MINIMIZE_KEY); v && !v->is_bool()) {
            errors.emplace_back("Minimize to tray setting must be true or false");
        }
        if (errors.empty()) {
            log_info(logger_, "General settings validation passed");
        }
        return {errors.empty(), errors};
    } catch (const std::exception& e) {
        const std::string message = fmt::format("General settings validation error: {}", e.what());
        log_error(logger_, message);
        return {false, {message}};
    }
}

void GeneralSettingsPage::_reset_to_defaults_impl() {
    try {
        // The defaults become pending changes, written by the next Apply: both values are
        // recorded even when a box already showed its default.
        auto_start_checkbox_->setChecked(false);
        minimize_to_tray_checkbox_->setChecked(true);
        clear_pending_changes();
        _mark_change(AUTO_START_KEY, Value(false), true);
        _mark_change(MINIMIZE_KEY, Value(true));
        log_info(logger_, "General settings reset to defaults");
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to reset general settings to defaults: {}", e.what()));
    }
}

}  // namespace dorvella::ui
