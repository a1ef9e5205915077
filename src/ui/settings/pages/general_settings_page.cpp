#include "ui/settings/pages/general_settings_page.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QSysInfo>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "config/config_manager.h"
#include "config/hotkey_config.h"
#include "services/ai/provider_settings.h"
#include "ui/settings/pages/hotkey_capture_edit.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr const char* AUTO_START_KEY = "system.auto_start";
constexpr const char* MINIMIZE_KEY = "ui.system_tray.minimize_to_tray";
constexpr const char* VOICE_ENABLED_KEY = "voice.enabled";
constexpr const char* VOICE_HOTKEY_KEY = "voice.hotkey";
constexpr const char* VOICE_LANGUAGE_KEY = "voice.language";
constexpr const char* VOICE_MAX_TIME_KEY = "voice.max_recording_time";
constexpr int DEFAULT_MAX_TIME = 60;
constexpr int MIN_MAX_TIME = 5;
constexpr int MAX_MAX_TIME = 600;

// The transcription languages offered: "auto" lets the speech service detect it.
const std::pair<const char*, const char*> LANGUAGES[] = {
    {"auto", "Detect automatically"},
    {"en", "English"},
    {"zh", "Chinese"},
    {"de", "German"},
    {"fr", "French"},
    {"es", "Spanish"},
    {"ja", "Japanese"},
};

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

    auto* voice = new QGroupBox(QStringLiteral("Voice Dictation"), this);
    auto* voice_form = new QFormLayout(voice);
    voice_enabled_checkbox_ =
        new QCheckBox(QStringLiteral("Dictate into the floating window"), voice);
    voice_enabled_checkbox_->setToolTip(
        QStringLiteral("The microphone button and the voice hotkey record speech and put the "
                       "text into the input box"));
    connect(voice_enabled_checkbox_, &QCheckBox::toggled, this,
            [this](bool checked) { _mark_change(VOICE_ENABLED_KEY, Value(checked)); });
    voice_form->addRow(QStringLiteral("Dictation:"), voice_enabled_checkbox_);

    voice_hotkey_field_ = new HotkeyCaptureEdit(voice);
    voice_hotkey_field_->setPlaceholderText(
        QString::fromUtf8(DEFAULT_VOICE_HOTKEY.data(), DEFAULT_VOICE_HOTKEY.size()));
    voice_hotkey_field_->setToolTip(
        QStringLiteral("Starts and stops a recording, and shows the window when it is hidden"));
    connect(voice_hotkey_field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        _mark_change(VOICE_HOTKEY_KEY, Value(to_std_string(text.trimmed())));
    });
    voice_form->addRow(QStringLiteral("Voice hotkey:"), voice_hotkey_field_);

    voice_language_selector_ = new QComboBox(voice);
    for (const auto& [code, name] : LANGUAGES) {
        voice_language_selector_->addItem(QString::fromUtf8(name), QString::fromUtf8(code));
    }
    connect(voice_language_selector_, &QComboBox::activated, this, [this](int index) {
        _mark_change(VOICE_LANGUAGE_KEY,
                     Value(to_std_string(voice_language_selector_->itemData(index).toString())));
    });
    voice_form->addRow(QStringLiteral("Language:"), voice_language_selector_);

    voice_max_time_spinbox_ = new QSpinBox(voice);
    voice_max_time_spinbox_->setRange(MIN_MAX_TIME, MAX_MAX_TIME);
    voice_max_time_spinbox_->setSuffix(QStringLiteral(" s"));
    voice_max_time_spinbox_->setToolTip(QStringLiteral("A recording ends by itself after this"));
    connect(voice_max_time_spinbox_, &QSpinBox::valueChanged, this, [this](int seconds) {
        _mark_change(VOICE_MAX_TIME_KEY, Value(static_cast<std::int64_t>(seconds)));
    });
    voice_form->addRow(QStringLiteral("Longest recording:"), voice_max_time_spinbox_);

    layout->addWidget(voice);

    auto* network = new QGroupBox(tr("Network"), this);
    auto* network_form = new QFormLayout(network);
    proxy_field_ = new QLineEdit(network);
    proxy_field_->setPlaceholderText(QStringLiteral("system"));
    proxy_field_->setToolTip(
        tr("\"system\" follows the system's proxy settings, \"none\" connects directly, or an "
           "address such as http://proxy:3128 or socks5h://proxy:1080. Model servers on this "
           "computer are always reached directly."));
    connect(proxy_field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString value = text.trimmed();
        _mark_change(kProxyKey,
                     Value(value.isEmpty() ? std::string("system") : to_std_string(value)));
    });
    network_form->addRow(tr("Proxy:"), proxy_field_);
    layout->addWidget(network);
    layout->addStretch();
}

void GeneralSettingsPage::_load_settings() {
    try {
        auto_start_checkbox_->setChecked(
            config_manager_.get(AUTO_START_KEY, Value(false)).to_bool(false));
        minimize_to_tray_checkbox_->setChecked(
            config_manager_.get(MINIMIZE_KEY, Value(true)).to_bool(true));
        voice_enabled_checkbox_->setChecked(
            config_manager_.get(VOICE_ENABLED_KEY, Value(true)).to_bool(true));
        voice_hotkey_field_->setText(to_qstring(
            config_manager_.get(VOICE_HOTKEY_KEY, Value(std::string(DEFAULT_VOICE_HOTKEY)))
                .to_string_or(std::string(DEFAULT_VOICE_HOTKEY))));
        const QString language =
            to_qstring(config_manager_.get(VOICE_LANGUAGE_KEY, Value("auto")).to_string_or("auto"));
        const int language_index = voice_language_selector_->findData(language);
        if (language_index < 0) {
            // A language of the file that the list does not offer is kept and shown.
            voice_language_selector_->addItem(language, language);
        }
        voice_language_selector_->setCurrentIndex(voice_language_selector_->findData(language));
        voice_max_time_spinbox_->setValue(static_cast<int>(
            config_manager_.get(VOICE_MAX_TIME_KEY).to_number().value_or(DEFAULT_MAX_TIME)));
        proxy_field_->setText(to_qstring(read_proxy_setting(config_manager_)));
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
        if (const Value* v = pending_changes_.find(VOICE_HOTKEY_KEY);
            v && !KeystrandHotkeyConfig().validate_hotkey_string(*v)) {
            errors.push_back(
                fmt::format("Invalid voice hotkey: {} (a modifier and a key, such as {})",
                            v->to_string_or(""), DEFAULT_VOICE_HOTKEY));
        }
        if (const Value* v = pending_changes_.find(kProxyKey)) {
            if (const auto problem = proxy_setting_problem(v->to_string_or(""))) {
                errors.push_back(*problem);
            }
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
        voice_enabled_checkbox_->setChecked(true);
        voice_hotkey_field_->setText(to_qstring(std::string(DEFAULT_VOICE_HOTKEY)));
        voice_language_selector_->setCurrentIndex(voice_language_selector_->findData("auto"));
        voice_max_time_spinbox_->setValue(DEFAULT_MAX_TIME);
        proxy_field_->setText(QStringLiteral("system"));
        clear_pending_changes();
        _mark_change(AUTO_START_KEY, Value(false));
        _mark_change(MINIMIZE_KEY, Value(true));
        _mark_change(VOICE_ENABLED_KEY, Value(true));
        _mark_change(VOICE_HOTKEY_KEY, Value(std::string(DEFAULT_VOICE_HOTKEY)));
        _mark_change(VOICE_LANGUAGE_KEY, Value("auto"));
        _mark_change(VOICE_MAX_TIME_KEY, Value(static_cast<std::int64_t>(DEFAULT_MAX_TIME)));
        _mark_change(kProxyKey, Value("system"));
        log_info(logger_, "General settings reset to defaults");
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to reset general settings to defaults: {}", e.what()));
    }
}

}  // namespace dorvella::ui
