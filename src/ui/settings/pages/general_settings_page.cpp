/*
 * Shows the application, dictation and network settings in three group boxes and collects the
 * user's edits as a draft. _setup_ui() builds the widgets and connects them to handlers that call
 * _mark_change() under a dotted key; _load_settings() fills them from the store.
 * validate_settings() looks at the draft only, and after_commit() passes a committed
 * start-at-login value on to the autostart hook. Texts are kept apart from values: _retranslate()
 * sets the translated ones, at setup and at each language change, and finds combo box entries by
 * position, so the order of the entries matters.
 */
#include "ui/settings/pages/general_settings_page.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSysInfo>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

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
const std::string LANGUAGE_KEY(keys::InterfaceLanguage::name);

// Must equal the context in the QT_TRANSLATE_NOOP marks below; with another context the lookup in
// _retranslate() would find no translation and return the English text.
constexpr const char* kContext = "dorvella::ui::GeneralSettingsPage";

// The transcription languages offered: "auto" lets the speech service detect it.
const std::pair<const char*, const char*> LANGUAGES[] = {
    {"auto", QT_TRANSLATE_NOOP("dorvella::ui::GeneralSettingsPage", "Detect automatically")},
    {"en", QT_TRANSLATE_NOOP("dorvella::ui::GeneralSettingsPage", "English")},
    {"zh", QT_TRANSLATE_NOOP("dorvella::ui::GeneralSettingsPage", "Chinese")},
    {"de", QT_TRANSLATE_NOOP("dorvella::ui::GeneralSettingsPage", "German")},
    {"fr", QT_TRANSLATE_NOOP("dorvella::ui::GeneralSettingsPage", "French")},
    {"es", QT_TRANSLATE_NOOP("dorvella::ui::GeneralSettingsPage", "Spanish")},
    {"ja", QT_TRANSLATE_NOOP("dorvella::ui::GeneralSettingsPage", "Japanese")},
};

// Asked at run time: QSysInfo reports "winnt" as the kernel type on Windows.
bool on_windows() {
    return QSysInfo::kernelType() == QLatin1String("winnt");
}

}  // namespace

GeneralSettingsPage::GeneralSettingsPage(const SettingsReader& settings, AutostartHook autostart,
                                         QWidget* parent)
    : BaseSettingsPage(settings, "GeneralSettingsPage", parent), autostart_(std::move(autostart)) {
    // Called from this constructor's body, where virtual calls already reach this class's
    // overrides; during the base constructor they would not. autostart_ is set by then.
    initialize();
}

QString GeneralSettingsPage::auto_start_label() {
    return on_windows() ? tr("Start with Windows") : tr("Start at login");
}

// Builds every widget without its translated text and connects it to the draft. The choice of
// signal matters: toggled and valueChanged also fire when code changes the value, while activated
// and textEdited fire for the user only.
void GeneralSettingsPage::_setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);

    // The texts are set by _retranslate(), again at every change of the interface's language.
    const auto add_row = [](QFormLayout* form, QWidget* field) {
        // The blank label is what _retranslate() later finds through labelForField(); a row added
        // without one would stay unnamed.
        form->addRow(new QLabel(form->parentWidget()), field);
    };
    group_ = new QGroupBox(this);
    auto* form = new QFormLayout(group_);

    auto_start_checkbox_ = new QCheckBox(group_);
    connect(auto_start_checkbox_, &QCheckBox::toggled, this,
            [this](bool checked) { _mark_change(AUTO_START_KEY, Value(checked)); });
    add_row(form, auto_start_checkbox_);

    minimize_to_tray_checkbox_ = new QCheckBox(group_);
    connect(minimize_to_tray_checkbox_, &QCheckBox::toggled, this,
            [this](bool checked) { _mark_change(MINIMIZE_KEY, Value(checked)); });
    add_row(form, minimize_to_tray_checkbox_);

    // The interface's language; each language is named in its own.
    language_selector_ = new QComboBox(group_);
    // The text of this entry is filled in by _retranslate(), which addresses it as item 0, so it
    // has to stay first. The item data, not the shown text, is what gets stored.
    language_selector_->addItem(QString(), QStringLiteral("system"));
    language_selector_->addItem(QStringLiteral("English"), QStringLiteral("en"));
    language_selector_->addItem(QStringLiteral("中文"), QStringLiteral("zh_CN"));
    // activated is silent for setCurrentIndex(), so loading or resetting the page records no
    // language through this handler.
    connect(language_selector_, &QComboBox::activated, this, [this](int index) {
        _mark_change(LANGUAGE_KEY,
                     Value(to_std_string(language_selector_->itemData(index).toString())));
    });
    add_row(form, language_selector_);

    layout->addWidget(group_);

    voice_group_ = new QGroupBox(this);
    auto* voice = voice_group_.data();
    auto* voice_form = new QFormLayout(voice);
    voice_enabled_checkbox_ = new QCheckBox(voice);
    connect(voice_enabled_checkbox_, &QCheckBox::toggled, this,
            [this](bool checked) { _mark_change(VOICE_ENABLED_KEY, Value(checked)); });
    add_row(voice_form, voice_enabled_checkbox_);

    voice_hotkey_field_ = new HotkeyCaptureEdit(voice);
    // The default shows through in grey while the field is empty; it is a hint and not a value.
    voice_hotkey_field_->setPlaceholderText(to_qstring(keys::VoiceHotkey::default_value()));
    connect(voice_hotkey_field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        _mark_change(VOICE_HOTKEY_KEY, Value(to_std_string(text.trimmed())));
    });
    add_row(voice_form, voice_hotkey_field_);

    voice_language_selector_ = new QComboBox(voice);
    // Entry i of the box is LANGUAGES[i], added with its code as data and no text yet.
    // _retranslate() relies on this match, so further entries may only be appended after these.
    for (const auto& [code, name] : LANGUAGES) {
        voice_language_selector_->addItem(QString(), QString::fromUtf8(code));
    }
    connect(voice_language_selector_, &QComboBox::activated, this, [this](int index) {
        _mark_change(VOICE_LANGUAGE_KEY,
                     Value(to_std_string(voice_language_selector_->itemData(index).toString())));
    });
    add_row(voice_form, voice_language_selector_);

    voice_max_time_spinbox_ = new QSpinBox(voice);
    // Set before the signal is connected: a new spin box holds 0, and a lower limit above 0 would
    // move the value and record a change nobody made. The limits come from the setting's own
    // check, so the box cannot hold a number outside them.
    voice_max_time_spinbox_->setRange(static_cast<int>(keys::VoiceMaxRecordingTime::check.low),
                                      static_cast<int>(keys::VoiceMaxRecordingTime::check.high));

    connect(voice_max_time_spinbox_, &QSpinBox::valueChanged, this, [this](int seconds) {
        _mark_change(VOICE_MAX_TIME_KEY, Value(static_cast<std::int64_t>(seconds)));
    });
    add_row(voice_form, voice_max_time_spinbox_);

    layout->addWidget(voice);

    network_group_ = new QGroupBox(this);
    auto* network_form = new QFormLayout(network_group_);
    proxy_field_ = new QLineEdit(network_group_);
    proxy_field_->setPlaceholderText(QStringLiteral("system"));
    connect(proxy_field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // A blank field means the default: text of spaces only is trimmed to nothing and recorded
        // as "system", the word the placeholder shows.
        const QString value = text.trimmed();
        _mark_change(kProxyKey,
                     Value(value.isEmpty() ? std::string("system") : to_std_string(value)));
    });
    add_row(network_form, proxy_field_);
    layout->addWidget(network_group_);
    layout->addStretch();
    // Comes last because it dereferences the widgets of all three groups.
    _retranslate();
}

void GeneralSettingsPage::changeEvent(QEvent* event) {
    // group_ is null until _setup_ui() has run, and before that there is nothing to translate.
    if (event->type() == QEvent::LanguageChange && group_) {
        _retranslate();
    }
    BaseSettingsPage::changeEvent(event);
}

// Touches texts only. Selections, values and the draft stay as they are, so it can run at any time
// after setup, even with unsaved edits on the page.
void GeneralSettingsPage::_retranslate() {
    // Reaches a row's label from its field: the field's parent is the group box, and that box's
    // layout is the form. A field wrapped in a further widget would have no form here, and the
    // null pointer would be dereferenced.
    const auto label = [](QWidget* field, const QString& text) {
        auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
        if (auto* row_label = qobject_cast<QLabel*>(form->labelForField(field))) {
            row_label->setText(text);
        }
    };
    group_->setTitle(tr("Application Settings"));
    auto_start_checkbox_->setText(auto_start_label());
    auto_start_checkbox_->setToolTip(
        on_windows() ? tr("Start the application when Windows starts (takes effect when applied)")
                     : tr("Start the application when you log in (takes effect when applied)"));
    label(auto_start_checkbox_, tr("Startup:"));
    minimize_to_tray_checkbox_->setText(tr("Minimize to system tray"));
    // The program has no main window to minimise: it always lives in the tray, and its windows
    // only hide. The value is kept for the settings file and changes nothing else.
    minimize_to_tray_checkbox_->setToolTip(
        tr("Dorvella always runs from the system tray and its windows only hide; this setting "
           "is stored and changes nothing else"));
    label(minimize_to_tray_checkbox_, tr("System Tray:"));
    // Only the first entry is translated; the others name each language in itself.
    language_selector_->setItemText(0, tr("System"));
    language_selector_->setToolTip(
        tr("The language of the windows, dialogs and the tray; System follows the system's"));
    label(language_selector_, tr("Interface language:"));

    voice_group_->setTitle(tr("Voice Dictation"));
    voice_enabled_checkbox_->setText(tr("Dictate into the floating window"));
    voice_enabled_checkbox_->setToolTip(
        tr("The microphone button and the voice hotkey record speech and put the text into the "
           "input box"));
    label(voice_enabled_checkbox_, tr("Dictation:"));
    voice_hotkey_field_->setToolTip(
        tr("Starts and stops a recording, and shows the window when it is hidden"));
    label(voice_hotkey_field_, tr("Voice hotkey:"));
    // Runs over the table and not over the box, so an entry that _load_settings() appended keeps
    // its bare code as its text.
    for (int i = 0; i < static_cast<int>(std::size(LANGUAGES)); ++i) {
        voice_language_selector_->setItemText(
            i, QCoreApplication::translate(kContext, LANGUAGES[i].second));
    }
    label(voice_language_selector_, tr("Language:"));
    //: seconds
    voice_max_time_spinbox_->setSuffix(tr(" s"));
    voice_max_time_spinbox_->setToolTip(tr("A recording ends by itself after this"));
    label(voice_max_time_spinbox_, tr("Longest recording:"));

    network_group_->setTitle(tr("Network"));
    proxy_field_->setToolTip(
        tr("\"system\" follows the system's proxy settings, \"none\" connects directly, or an "
           "address such as http://proxy:3128 or socks5h://proxy:1080. Model servers on this "
           "computer are always reached directly."));
    label(proxy_field_, tr("Proxy:"));
}

// Fills the widgets from the store. setChecked() and setValue() emit their signals when the value
// differs from the one shown, so those handlers run during a load; setText() and setCurrentIndex()
// do not trigger the handlers connected here. An exception ends the load at that point and leaves
// the remaining widgets as they were.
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
        // Looked up again because the entry may just have been appended. For a stored "it", the
        // first lookup gives -1, the code is added behind the seven listed languages, and this
        // lookup gives 7.
        voice_language_selector_->setCurrentIndex(voice_language_selector_->findData(language));
        voice_max_time_spinbox_->setValue(settings_.get<keys::VoiceMaxRecordingTime>());
        proxy_field_->setText(to_qstring(read_proxy_setting(settings_)));
        // An interface language that is not in the list gives -1, which would leave the box blank;
        // max() turns it into 0, the "System" entry. "zh_CN" gives 2.
        language_selector_->setCurrentIndex(std::max(
            0, language_selector_->findData(to_qstring(settings_.get<keys::InterfaceLanguage>()))));
        log_info(logger_, "General settings loaded successfully");
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to load general settings: {}", e.what()));
    }
}

// Acts only when the commit contains the auto-start key and a hook was given; otherwise there is
// nothing to follow and the result is true. A hook that returns false leads to an orange status
// message and a false result, although the value itself has been committed by then.
bool GeneralSettingsPage::after_commit(const ValueMap& committed) {
    const Value* auto_start = committed.find(AUTO_START_KEY);
    if (!autostart_ || auto_start == nullptr) {
        return true;
    }
    // The argument of to_bool() is the fallback, so a value that cannot be read as a boolean asks
    // for the entry to be off.
    if (!autostart_(auto_start->to_bool(false))) {
        emit status_update(tr("The start-at-login entry could not be changed"),
                           QStringLiteral("orange"));
        return false;
    }
    return true;
}

// Checks the pending changes and not the widgets, so a stored hotkey that is merely shown and was
// never edited adds no error. The errors are collected without stopping at the first, to be
// reported together. An exception counts as a failed validation with its own message.
ValidationResult GeneralSettingsPage::validate_settings() {
    try {
        std::vector<std::string> errors;
        // find() yields null for a setting without a pending change, and the test for null must
        // come first because accepts() takes the dereferenced value.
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
            // The message quotes the rejected text and offers the default hotkey as a pattern to
            // copy.
            errors.push_back(
                fmt::format("Invalid voice hotkey: {} (a modifier and a key, such as {})",
                            v->to_string_or(""), keys::VoiceHotkey::default_value()));
        }
        // proxy_setting_problem() returns a message only for a bad setting; the outer test limits
        // the check to a proxy that was edited.
        if (const Value* v = pending_changes_.find(kProxyKey)) {
            if (const auto problem = proxy_setting_problem(v->to_string_or(""))) {
                errors.push_back(*problem);
            }
        }
        if (errors.empty()) {
            log_info(logger_, "General settings validation passed");
        }
        // Flag and list come from the same vector, so a result is valid exactly when it carries no
        // errors.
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
        // The default must be one of the listed codes: findData() would otherwise give -1 and the
        // box would show no selection.
        voice_language_selector_->setCurrentIndex(
            voice_language_selector_->findData(to_qstring(language)));
        voice_max_time_spinbox_->setValue(keys::VoiceMaxRecordingTime::default_value());
        proxy_field_->setText(QStringLiteral("system"));
        language_selector_->setCurrentIndex(
            language_selector_->findData(to_qstring(keys::InterfaceLanguage::default_value())));
        // Has to stand between the setters and the marks. The check boxes and the spin box may
        // have recorded changes of their own above, and clearing after the marks would empty the
        // draft that is to be applied.
        clear_pending_changes();
        // All eight settings are marked by hand, because the setters emit nothing for an unchanged
        // value, and setText() and setCurrentIndex() do not reach the handlers at all.
        _mark_change(AUTO_START_KEY, Value(keys::AutoStart::default_value()));
        _mark_change(MINIMIZE_KEY, Value(keys::MinimizeToTray::default_value()));
        _mark_change(VOICE_ENABLED_KEY, Value(keys::VoiceEnabled::default_value()));
        _mark_change(VOICE_HOTKEY_KEY, Value(keys::VoiceHotkey::default_value()));
        _mark_change(VOICE_LANGUAGE_KEY, Value(language));
        _mark_change(VOICE_MAX_TIME_KEY, Value(keys::VoiceMaxRecordingTime::default_value()));
        _mark_change(kProxyKey, Value("system"));
        _mark_change(LANGUAGE_KEY, Value(keys::InterfaceLanguage::default_value()));
        log_info(logger_, "General settings reset to defaults");
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to reset general settings to defaults: {}", e.what()));
    }
}

}  // namespace dorvella::ui
