#include "ui/settings/pages/general_settings_page.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QSysInfo>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "config/hotkey_config.h"
#include "config/settings_keys.h"
#include "services/ai/provider_settings.h"
#include "ui/settings/pages/hotkey_capture_edit.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

// The dotted names the page records its edits under.
const std::string AUTO_START_KEY(keys::AutoStart::name);
const std::string MINIMIZE_KEY(keys::MinimizeToTray::name);
const std::string VOICE_ENABLED_KEY(keys::VoiceEnabled::name);
const std::string VOICE_HOTKEY_KEY(keys::VoiceHotkey::name);
const std::string VOICE_LANGUAGE_KEY(keys::VoiceLanguage::name);
const std::string VOICE_MAX_TIME_KEY(keys::VoiceMaxRecordingTime::name);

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

GeneralSettingsPage::GeneralSettingsPage(const SettingsReader& settings, AutostartHook autostart,
                                         QWidget* parent)
    : BaseSettingsPage(settings, "GeneralSettingsPage", parent), autostart_(std::move(autostart)) {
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
    voice_hotkey_field_->setPlaceholderText(to_qstring(keys::VoiceHotkey::default_value()));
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
    voice_max_time_spinbox_->setRange(static_cast<int>(keys::VoiceMaxRecordingTime::check.low),
                                      static_cast<int>(keys::VoiceMaxRecordingTime::check.high));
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
        auto_start_checkbox_->setChecked(settings_.get<keys::AutoStart>());
        minimize_to_tray_checkbox_->setChecked(settings_.get<keys::MinimizeToTray>());
        voice_enabled_checkbox_->setChecked(settings_.get<keys::VoiceEnabled>());
        // A stored hotkey text that is no hotkey is shown as it is, so that the user sees what
        // the hotkey manager refuses and can correct it.
        voice_hotkey_field_->setText(
            to_qstring(settings_.stored(keys::VoiceHotkey::name)
                           .to_string_or(settings_.get<keys::VoiceHotkey>())));
        const QString language = to_qstring(settings_.get<keys::VoiceLanguage>());
        const int language_index = voice_language_selector_->findData(language);
        if (language_index < 0) {
            // A language of the file that the list does not offer is kept and shown.
            voice_language_selector_->addItem(language, language);
        }
        voice_language_selector_->setCurrentIndex(voice_language_selector_->findData(language));
        voice_max_time_spinbox_->setValue(settings_.get<keys::VoiceMaxRecordingTime>());
        proxy_field_->setText(to_qstring(read_proxy_setting(settings_)));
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
        if (const Value* v = pending_changes_.find(AUTO_START_KEY);
            v && !keys::AutoStart::check.accepts(*v)) {
            errors.emplace_back("Auto-start setting must be true or false");
        }
        if (const Value* v = pending_changes_.find(MINIMIZE_KEY);
            v && !keys::MinimizeToTray::check.accepts(*v)) {
            errors.emplace_back("Minimize to tray setting must be true or false");
        }
        if (const Value* v = pending_changes_.find(VOICE_HOTKEY_KEY);
            v && !keys::VoiceHotkey::check.accepts(*v)) {
            // The grammar's own log line says what is wrong with it.
            KeystrandHotkeyConfig().validate_hotkey_string(*v);
            errors.push_back(
                fmt::format("Invalid voice hotkey: {} (a modifier and a key, such as {})",
                            v->to_string_or(""), keys::VoiceHotkey::default_value()));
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
        const std::string language = keys::VoiceLanguage::default_value();
        auto_start_checkbox_->setChecked(keys::AutoStart::default_value());
        minimize_to_tray_checkbox_->setChecked(keys::MinimizeToTray::default_value());
        voice_enabled_checkbox_->setChecked(keys::VoiceEnabled::default_value());
        voice_hotkey_field_->setText(to_qstring(keys::VoiceHotkey::default_value()));
        voice_language_selector_->setCurrentIndex(
            voice_language_selector_->findData(to_qstring(language)));
        voice_max_time_spinbox_->setValue(keys::VoiceMaxRecordingTime::default_value());
        proxy_field_->setText(QStringLiteral("system"));
        clear_pending_changes();
        _mark_change(AUTO_START_KEY, Value(keys::AutoStart::default_value()));
        _mark_change(MINIMIZE_KEY, Value(keys::MinimizeToTray::default_value()));
        _mark_change(VOICE_ENABLED_KEY, Value(keys::VoiceEnabled::default_value()));
        _mark_change(VOICE_HOTKEY_KEY, Value(keys::VoiceHotkey::default_value()));
        _mark_change(VOICE_LANGUAGE_KEY, Value(language));
        _mark_change(VOICE_MAX_TIME_KEY, Value(keys::VoiceMaxRecordingTime::default_value()));
        _mark_change(kProxyKey, Value("system"));
        log_info(logger_, "General settings reset to defaults");
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to reset general settings to defaults: {}", e.what()));
    }
}

}  // namespace dorvella::ui
