/*
 * Edits the API keys of the built-in providers and a list of the user's own model servers, and
 * tests the built-in ones. Key edits collect in pending_keys_ by provider id, while the server
 * rows themselves are the draft of the server list. get_pending_changes() compares both with
 * settings_, and after_commit() drops the pending keys. Tests pass through test_queue_ one at a
 * time: _start_next_test() starts a background call, whose outcome goes to _show_result(), which
 * starts the next. testing_ marks a running test, so new requests just join the queue.
 */
#include "ui/settings/pages/provider_keys_settings_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

#include "services/ai/ai_service_manager.h"
#include "services/ai/llm/provider_address.h"
#include "services/auth/credential_manager.h"
#include "ui/background_call.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory CONFIG = LogCategory::CONFIG;
const QString RED = QStringLiteral("#dc3545");
const QString GREEN = QStringLiteral("#28a745");

std::string key_setting(const std::string& provider) {
    return keys::instantiate(keys::ProviderApiKey::pattern, provider);
}

std::string capitalized(const std::string& provider) {
    return to_std_string(ProviderKeyWidget::display_name(provider));
}

// The presets' labels that are words rather than a server's name, translated where shown.
constexpr const char* PRESET_WORDS[] = {
    QT_TRANSLATE_NOOP("dorvella::ui::ProviderKeysSettingsPage", "Other OpenAI-compatible server"),
};

// Labels listed in PRESET_WORDS are translated; another label, such as a server's name, is shown
// unchanged. The string_view makes this a comparison of the text, not of the pointers.
QString preset_label(const char* label) {
    for (const char* words : PRESET_WORDS) {
        if (std::string_view(label) == words) {
            return ProviderKeysSettingsPage::tr(words);
        }
    }
    return QString::fromUtf8(label);
}

}  // namespace

ProviderKeysSettingsPage::ProviderKeysSettingsPage(const SettingsReader& settings,
                                                   AIServiceManager* ai_service_manager,
                                                   QWidget* parent)
    : BaseSettingsPage(settings, "ProviderKeysSettingsPage", parent),
      ai_service_manager_(ai_service_manager) {
    // Called here and not left to the base constructor, where virtual calls would not reach this
    // class's overrides. By now ai_service_manager_ is set, which _load_settings() reads through
    // _show_models_known().
    initialize();
}

// Knows the built-in providers alone: the id of one of the user's own servers gives null, as those
// rows live in custom_widgets_.
ProviderKeyWidget* ProviderKeysSettingsPage::provider_widget(const std::string& provider) const {
    auto it = widgets_.find(provider);
    return it == widgets_.end() ? nullptr : it->second.data();
}

void ProviderKeysSettingsPage::_setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);

    // The texts are set by _retranslate(), again at every change of the interface's language.
    title_ = new QLabel(this);
    auto* title = title_.data();
    title->setStyleSheet(
        QStringLiteral("font-size: 18px; font-weight: bold; margin-bottom: 10px;"));
    layout->addWidget(title);
    description_ = new QLabel(this);
    auto* description = description_.data();
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: #666; margin-bottom: 15px;"));
    // Where the keys are kept, close under the description.
    storage_label_ = new QLabel(this);
    storage_label_->setObjectName(QStringLiteral("keyStorageLabel"));
    storage_label_->setWordWrap(true);
    storage_label_->setStyleSheet(
        QStringLiteral("color: #666; font-size: 11px; margin-bottom: 8px;"));
    auto* about = new QVBoxLayout();
    about->setSpacing(0);
    about->addWidget(description);
    about->addWidget(storage_label_);
    layout->addLayout(about);
    refresh_storage_location();

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* contents = new QWidget(scroll);
    auto* list = new QVBoxLayout(contents);
    list->setSpacing(10);
    for (const ProviderUrl& entry : PROVIDER_URLS) {
        const std::string provider(entry.id);
        auto* widget = new ProviderKeyWidget(provider, std::string(entry.base_url), contents);
        widgets_[provider] = widget;
        list->addWidget(widget);
        connect(widget, &ProviderKeyWidget::key_changed, this,
                [this](const QString& id, const QString& key) {
                    _on_key_changed(to_std_string(id), to_std_string(key));
                });
        connect(widget, &ProviderKeyWidget::test_requested, this,
                [this](const QString& id) { test_provider(to_std_string(id)); });
    }

    own_title_ = new QLabel(contents);
    auto* own_title = own_title_.data();
    own_title->setStyleSheet(
        QStringLiteral("font-size: 15px; font-weight: bold; margin-top: 14px;"));
    list->addWidget(own_title);
    own_description_ = new QLabel(contents);
    auto* own_description = own_description_.data();
    own_description->setWordWrap(true);
    own_description->setStyleSheet(QStringLiteral("color: #666;"));
    list->addWidget(own_description);
    // A layout of its own inside the list, so that rows added later land between the description
    // and the row with the "Add" button.
    custom_list_ = new QVBoxLayout();
    custom_list_->setSpacing(10);
    list->addLayout(custom_list_);
    auto* add_row = new QHBoxLayout();
    preset_box_ = new QComboBox(contents);
    // The items are created empty, one per preset and in the same order. _retranslate() fills in
    // their texts by index, and the "Add" button takes the current index as the preset's number.
    for (std::size_t i = 0; i < kProviderPresets.size(); ++i) {
        preset_box_->addItem(QString());
    }
    add_button_ = new QPushButton(contents);
    add_row->addWidget(preset_box_, 1);
    add_row->addWidget(add_button_);
    list->addLayout(add_row);
    connect(add_button_, &QPushButton::clicked, this, [this] {
        // currentIndex() is -1 when nothing is selected; without the max() the cast would turn
        // that into a huge index. It becomes preset 0 instead.
        add_custom_provider(static_cast<std::size_t>(std::max(0, preset_box_->currentIndex())));
    });

    list->addStretch();
    scroll->setWidget(contents);
    layout->addWidget(scroll);

    auto* buttons = new QHBoxLayout();
    test_all_button_ = new QPushButton(this);
    clear_all_button_ = new QPushButton(this);
    clear_all_button_->setStyleSheet(QStringLiteral("QPushButton { color: #dc3545; }"));
    buttons->addWidget(test_all_button_);
    buttons->addStretch();
    buttons->addWidget(clear_all_button_);
    layout->addLayout(buttons);
    connect(test_all_button_, &QPushButton::clicked, this, [this] { test_all(); });
    connect(clear_all_button_, &QPushButton::clicked, this, [this] { clear_all(); });
    // Needs the labels, buttons and preset items created above, since it sets their texts without
    // checking them.
    _retranslate();
}

void ProviderKeysSettingsPage::changeEvent(QEvent* event) {
    // title_ is the first widget _setup_ui() creates; while it is null there are no texts to
    // replace.
    if (event->type() == QEvent::LanguageChange && title_) {
        _retranslate();
    }
    BaseSettingsPage::changeEvent(event);
}

void ProviderKeysSettingsPage::_retranslate() {
    title_->setText(tr("Provider API Keys"));
    description_->setText(
        tr("Configure API keys for direct provider access. These keys have higher priority "
           "than gateway credentials."));
    own_title_->setText(tr("Your own model servers"));
    own_description_->setText(
        tr("A model server on this computer (llama.cpp, Ollama, LM Studio, vLLM) or any "
           "OpenAI-compatible service. Its models appear in the tray's Switch Model menu after "
           "Apply. Plain http:// is only allowed to this computer."));
    for (std::size_t i = 0; i < kProviderPresets.size(); ++i) {
        const ProviderPreset& preset = kProviderPresets[i];
        preset_box_->setItemText(static_cast<int>(i),
                                 preset.base_url == std::string_view("https://")
                                     ? preset_label(preset.label)
                                     : tr("%1 (%2)").arg(preset_label(preset.label),
                                                         QString::fromLatin1(preset.base_url)));
    }
    add_button_->setText(tr("Add"));
    test_all_button_->setText(tr("Test All"));
    clear_all_button_->setText(tr("Clear All"));
    refresh_storage_location();
}

void ProviderKeysSettingsPage::refresh_storage_location() {
    // The label exists only once _setup_ui() has made it, so an earlier call does nothing.
    if (storage_label_ == nullptr) {
        return;
    }
    switch (settings_.secret_location()) {
        case SecretLocation::CHECKING:
            storage_label_->setText(tr("Looking for the desktop keyring\u2026"));
            break;
        case SecretLocation::KEYRING:
            storage_label_->setText(
                tr("Keys are stored in the desktop keyring (Secret Service), where your "
                   "keyring manager shows them."));
            break;
        case SecretLocation::FILE_NO_KEYRING:
            storage_label_->setText(
                tr("Keys are stored encrypted in the settings file, readable only by your user "
                   "account."));
            break;
        case SecretLocation::FILE_REFUSED:
            storage_label_->setText(
                tr("The desktop keyring refused the last key (locked, or the prompt was "
                   "cancelled); keys are stored encrypted in the settings file."));
            break;
    }
}

void ProviderKeysSettingsPage::_load_settings() {
    refresh_storage_location();
    for (const auto& [provider, widget] : widgets_) {
        // Setting the text fires key_changed; _on_key_changed() ignores it while loading(), so
        // that stored keys are not taken for edits.
        widget->set_key(settings_.get<keys::ProviderApiKey>(provider));
    }
    // Old rows go first, or a second load would show the servers twice. Each pass erases the front
    // entry, which is the first to match its own id, so the loop ends when the list is empty.
    while (!custom_widgets_.empty()) {
        _remove_custom_row(custom_widgets_.front()->id());
    }
    for (const CustomProvider& provider : read_custom_providers(settings_)) {
        _add_custom_row(provider);
    }
    // Runs after the rows are rebuilt, because it writes the model counts into them.
    _show_models_known();
}

// Reads the draft from the rows at the moment of the call, in the order they were added, so there
// is no second copy to keep in step. Rows already destroyed are skipped.
std::vector<CustomProvider> ProviderKeysSettingsPage::custom_providers() const {
    std::vector<CustomProvider> providers;
    for (const auto& widget : custom_widgets_) {
        if (widget) {
            providers.push_back(widget->provider());
        }
    }
    return providers;
}

std::vector<CustomProviderWidget*> ProviderKeysSettingsPage::custom_provider_widgets() const {
    std::vector<CustomProviderWidget*> rows;
    for (const auto& widget : custom_widgets_) {
        if (widget) {
            rows.push_back(widget.data());
        }
    }
    return rows;
}

CustomProviderWidget* ProviderKeysSettingsPage::add_custom_provider(std::size_t preset) {
    // A preset number past the end is clamped to the last preset: with 5 presets, 9 picks number
    // 4.
    const ProviderPreset& chosen =
        kProviderPresets.at(std::min(preset, kProviderPresets.size() - 1));
    // Collects the ids already in use: the built-in providers, "gateway" and the rows now on the
    // page, including those not yet applied. new_custom_provider_id() gets them to choose an id
    // beside them.
    std::vector<std::string> taken;
    for (const ProviderUrl& entry : PROVIDER_URLS) {
        taken.emplace_back(entry.id);
    }
    taken.emplace_back("gateway");
    for (const CustomProvider& provider : custom_providers()) {
        taken.push_back(provider.id);
    }
    CustomProvider provider;
    provider.name = chosen.name;
    provider.base_url = chosen.base_url;
    // A preset without a name leaves the name field empty for the user, but the id still needs a
    // base, so "server" is used for it.
    provider.id = new_custom_provider_id(*chosen.name != '\0' ? chosen.name : "server", taken);
    CustomProviderWidget* row = _add_custom_row(provider);
    // The cursor goes to what is to be filled in next: the name if the preset gave none, otherwise
    // the address.
    if (provider.name.empty()) {
        row->name_field()->setFocus();
    } else {
        row->base_url_field()->setFocus();
    }
    log_info(logger_, fmt::format("Model server added: {}", provider.id), CONFIG);
    // The setting is one table for the whole server list, so adding a row sends the complete
    // draft. It is sent here because _add_custom_row() also serves _load_settings(), where nothing
    // has changed.
    emit settings_changed(QString::fromLatin1(kCustomProvidersKey),
                          custom_providers_table(custom_providers()));
    return row;
}

CustomProviderWidget* ProviderKeysSettingsPage::_add_custom_row(const CustomProvider& provider) {
    // custom_list_ is nested in the scroll area's layout, so parentWidget() gives the scrolled
    // contents, and the row scrolls with the rest.
    auto* row = new CustomProviderWidget(provider, custom_list_->parentWidget());
    custom_list_->addWidget(row);
    custom_widgets_.emplace_back(row);
    connect(row, &CustomProviderWidget::edited, this, [this] {
        if (!loading()) {
            emit settings_changed(QString::fromLatin1(kCustomProvidersKey),
                                  custom_providers_table(custom_providers()));
        }
    });
    connect(row, &CustomProviderWidget::remove_requested, this, [this](const QString& id) {
        // The row leaves custom_widgets_ before the signal, so that the table sent no longer
        // contains it.
        _remove_custom_row(to_std_string(id));
        emit settings_changed(QString::fromLatin1(kCustomProvidersKey),
                              custom_providers_table(custom_providers()));
    });
    return row;
}

void ProviderKeysSettingsPage::_remove_custom_row(const std::string& id) {
    for (auto it = custom_widgets_.begin(); it != custom_widgets_.end(); ++it) {
        // The first row with this id is removed; an unknown id changes nothing. The function
        // returns straight after, since erase() has invalidated the iterator.
        if (*it && (*it)->id() == id) {
            CustomProviderWidget* row = it->data();
            custom_widgets_.erase(it);
            custom_list_->removeWidget(row);
            // Taking a widget out of a layout does not hide it, and deleteLater() waits for the
            // event loop, so without this the row could stay on screen for a moment.
            row->hide();
            // Removal can be started by the row's own remove_requested signal. Deleting it at once
            // would destroy the object while it is still emitting.
            row->deleteLater();
            return;
        }
    }
}

void ProviderKeysSettingsPage::_show_models_known() {
    if (ai_service_manager_ == nullptr) {
        return;
    }
    for (const auto& row : custom_widgets_) {
        if (!row) {
            continue;
        }
        const CustomProvider provider = row->provider();
        if (!provider.enabled) {
            row->show_switched_off();
            continue;
        }
        // Looks up the models by the id and address the row shows now, which may differ from the
        // saved ones.
        const auto known =
            ai_service_manager_->model_catalog().models(provider.id, provider.base_url);
        // An empty optional means that no list is known for this server, which differs from a
        // known list with 0 models.
        row->show_models_known(known ? std::optional<std::size_t>(known->size()) : std::nullopt);
    }
}

void ProviderKeysSettingsPage::_on_key_changed(const std::string& provider,
                                               const std::string& key) {
    if (loading()) {
        return;
    }
    // Holds the latest key per provider, even if it is back at the stored one. With "sk-a" stored,
    // typing "sk-ab" and deleting the "b" leaves "sk-a" here, which get_pending_changes() then
    // leaves out.
    pending_keys_[provider] = key;
    log_info(logger_, fmt::format("Provider key changed: {}", provider), CONFIG);
    emit settings_changed(to_qstring(key_setting(provider)), Value(key));
}

ValueMap ProviderKeysSettingsPage::get_pending_changes() const {
    ValueMap changes;
    for (const ProviderUrl& entry : PROVIDER_URLS) {
        const std::string provider(entry.id);
        auto it = pending_keys_.find(provider);
        if (it == pending_keys_.end()) {
            continue;
        }
        if (settings_.get<keys::ProviderApiKey>(provider) != it->second) {
            changes.insert_or_assign(key_setting(provider), Value(it->second));
        }
    }
    // The server list is compared and saved as a whole, so an added, edited or removed server each
    // puts the complete table into the changes.
    if (const std::vector<CustomProvider> draft = custom_providers();
        draft != read_custom_providers(settings_)) {
        changes.insert_or_assign(kCustomProvidersKey, custom_providers_table(draft));
    }
    return changes;
}

bool ProviderKeysSettingsPage::after_commit(const ValueMap& committed) {
    // The pending keys have served their purpose; left here, they would be validated again at the
    // next commit.
    pending_keys_.clear();
    // Servers may have been switched on or off or given another address, so the rows' model notes
    // are renewed.
    _show_models_known();
    if (committed.contains(kCustomProvidersKey)) {
        log_info(logger_, "Model servers saved", CONFIG);
    }
    if (std::any_of(committed.begin(), committed.end(), [](const auto& entry) {
            // Setting names in `committed` are built by key_setting(), one per provider;
            // parameter_of() finds those that fit the pattern, whichever provider they name.
            return keys::parameter_of(keys::ProviderApiKey::pattern, entry.first).has_value();
        })) {
        log_info(logger_, "Provider API keys saved successfully", CONFIG);
    }
    return true;
}

ValidationResult ProviderKeysSettingsPage::validate_settings() {
    std::vector<std::string> errors;
    // Looks at edited keys only, so an untouched stored key cannot block saving. An empty key is
    // allowed, as it is how a key is cleared.
    for (const auto& [provider, key] : pending_keys_) {
        if (key.empty()) {
            continue;
        }
        // At most one error per key: "abc" for openai is reported for its prefix alone, while
        // "sk-12" passes that check and is then too short with 5 characters.
        if (provider == "openai" && !key.starts_with("sk-")) {
            errors.emplace_back("OpenAI API key should start with 'sk-'");
        } else if (QString::fromStdString(key).size() < 10) {
            errors.push_back(capitalized(provider) + " API key seems too short");
        }
    }
    for (const CustomProvider& provider : custom_providers()) {
        if (provider.name.empty()) {
            // In English, as the log keeps it; the dialog shows it translated.
            errors.push_back(
                fmt::format("A model server needs a name (address {})", provider.base_url));
            // The address check below puts the name in front of its message, so a nameless server
            // is reported once, for its name; its address is checked once it has one.
            continue;
        }
        if (const auto problem = llm::provider_address_problem(provider.base_url)) {
            errors.push_back(provider.name + ": " + *problem);
        }
    }
    return {errors.empty(), errors};
}

void ProviderKeysSettingsPage::test_provider(const std::string& provider) {
    test_queue_.push_back(provider);
    // While a test runs the id just waits: _show_result() calls _start_next_test() when that test
    // ends.
    if (!testing_) {
        _start_next_test();
    }
}

// Takes ids off the queue until one test is really started. Cases settled on the spot, such as a
// missing key, go on to the next id; a started test returns and leaves the rest of the queue to
// _show_result(). An id without a widget is dropped without provider_test_finished.
void ProviderKeysSettingsPage::_start_next_test() {
    while (!test_queue_.empty()) {
        const std::string provider = test_queue_.front();
        test_queue_.pop_front();
        ProviderKeyWidget* widget = provider_widget(provider);
        if (widget == nullptr) {
            continue;
        }
        try {
            if (ai_service_manager_ == nullptr) {
                emit status_update(tr("AI service manager not available"), RED);
                emit provider_test_finished(to_qstring(provider));
                continue;
            }
            // Read when the provider's turn comes, not when it was queued, and from the field, so
            // a key can be tested before it is applied.
            const std::string key = widget->key();
            if (key.empty()) {
                widget->show_test_result(false, tr("No API key configured"));
                emit status_update(
                    tr("%1 test failed: No API key").arg(ProviderKeyWidget::display_name(provider)),
                    RED);
                emit provider_test_finished(to_qstring(provider));
                continue;
            }
            testing_ = true;
            widget->set_testing(true);
            test_all_button_->setEnabled(false);
            // The background function gets this pointer and copies of the id and key rather than
            // `this`, which keeps it away from the page's widgets.
            AIServiceManager* facade = ai_service_manager_;
            run_in_background<bool>(
                this,
                [facade, provider, key] { return facade->test_provider_with_key(provider, key); },
                [this, provider](BackgroundOutcome<bool> outcome) {
                    if (outcome.value) {
                        _show_result(provider, *outcome.value, {});
                    } else {
                        _show_result(provider, false, outcome.error);
                    }
                });
            return;
        } catch (const std::exception& e) {
            // A call that could not be started ends like a failed test: _show_result() resets
            // testing_ and the buttons and moves the queue on itself. Looping on here as well
            // could start a second test beside that one.
            _show_result(provider, false, e.what());
            return;
        }
    }
}

void ProviderKeysSettingsPage::_show_result(const std::string& provider, bool passed,
                                            const std::string& error) {
    // Must be reset before _start_next_test() below, which sets it again if another test starts;
    // otherwise later requests would wait in the queue forever.
    testing_ = false;
    test_all_button_->setEnabled(true);
    if (ProviderKeyWidget* widget = provider_widget(provider)) {
        widget->set_testing(false);
        // An error text outranks `passed`. An exception with the text "timeout" shows that text,
        // whereas a test that ran and returned false has no text and shows "Connection failed".
        if (!error.empty()) {
            log_error(logger_, fmt::format("Error testing {}: {}", provider, error), CONFIG);
            widget->show_test_result(false, to_qstring(error));
            emit status_update(
                tr("Error testing %1: %2").arg(to_qstring(provider), to_qstring(error)), RED);
        } else if (passed) {
            widget->show_test_result(true);
            emit status_update(
                tr("%1 connection test passed").arg(ProviderKeyWidget::display_name(provider)),
                GREEN);
        } else {
            widget->show_test_result(false, tr("Connection failed"));
            emit status_update(
                tr("%1 connection test failed").arg(ProviderKeyWidget::display_name(provider)),
                RED);
        }
    }
    // Sent even if the provider's widget is gone, so a listener still learns that the test is
    // over.
    emit provider_test_finished(to_qstring(provider));
    _start_next_test();
}

void ProviderKeysSettingsPage::test_all() {
    bool any = false;
    for (const ProviderUrl& entry : PROVIDER_URLS) {
        const std::string provider(entry.id);
        if (ProviderKeyWidget* widget = provider_widget(provider);
            widget && !widget->key().empty()) {
            // Built-in providers without a key are left out, so that "Test All" does not report
            // them as failures. The user's own servers are not part of this run.
            test_queue_.push_back(provider);
            any = true;
        }
    }
    if (!any) {
        emit status_update(tr("No providers configured to test"), QStringLiteral("#ffc107"));
        return;
    }
    if (!testing_) {
        _start_next_test();
    }
}

void ProviderKeysSettingsPage::clear_all() {
    for (const auto& [provider, widget] : widgets_) {
        widget->set_key("");
        // set_key() emits nothing for a field that is already empty, so the empty key is also
        // recorded directly. Where the stored key is empty too, get_pending_changes() finds no
        // difference. The user's own servers stay.
        pending_keys_[provider] = "";
    }
    // Every emptied field has left its empty key pending: Apply removes the stored keys.
    emit status_update(tr("All provider keys cleared"), GREEN);
}

void ProviderKeysSettingsPage::show_notice(const QString& text) {
    emit status_update(text, RED);
}

void ProviderKeysSettingsPage::_reset_to_defaults_impl() {
    for (const auto& [provider, widget] : widgets_) {
        widget->set_key("");
        // Recorded directly because _on_key_changed() skips its own entry while loading(), and
        // then the cleared keys would be missing from the pending changes.
        pending_keys_[provider] = "";
    }
    // Removes the user's servers without emitting settings_changed; get_pending_changes() still
    // reports the removal, since the empty draft then differs from a saved list that has entries.
    while (!custom_widgets_.empty()) {
        _remove_custom_row(custom_widgets_.front()->id());
    }
}

}  // namespace dorvella::ui
