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
        on_windows() ? QStringLiteral("Start the application when Windows starts (takes effect "
                                      "when applied)")
                     : QStringLiteral("Start the application when you log in (takes effect when "
                                      "applied)"));
    connect(auto_start_checkbox_, &QCheckBox::toggled, this,
            [this](bool checked) { _mark_change(AUTO_START_KEY, Value(checked)); });
    form->addRow(QStringLiteral("Startup:"), auto_start_checkbox_);

    minimize_to_tray_checkbox_ = new QCheckBox(QStringLiteral("Minimize to system tray"), group);
    // The program has no main window to minimise: it always lives in the tray, and its windows
    // only hide. The value is kept for the settings file and changes nothing else.
    minimize_to_tray_checkbox_->setToolTip(
        QStringLiteral("Dorvella always runs from the system tray and its windows only hide; "
                       "this setting is stored and changes nothing else"));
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

bool GeneralSettingsPage::after_commit(const ValueMap& committed) {
    const Value* auto_start = committed.find(AUTO_START_KEY);
    if (!autostart_ || auto_start == nullptr) {
        return true;
    }
    if (!autostart_(auto_start->to_bool(false))) {
        emit status_update(QStringLiteral("The start-at-login entry could not be changed"),
                           QStringLiteral("orange"));
        return false;
    }
    return true;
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
        // The defaults become the page's draft, written by the next Apply: both values are
        // recorded even when a box already showed its default.
        auto_start_checkbox_->setChecked(false);
        minimize_to_tray_checkbox_->setChecked(true);
        clear_pending_changes();
        _mark_change(AUTO_START_KEY, Value(false));
        _mark_change(MINIMIZE_KEY, Value(true));
        log_info(logger_, "General settings reset to defaults");
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to reset general settings to defaults: {}", e.what()));
    }
}

}  // namespace dorvella::ui
