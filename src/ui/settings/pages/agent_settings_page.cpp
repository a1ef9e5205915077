/*
 * Builds and runs the settings page on which AI agents are listed, edited, added, removed and
 * tried out. Values come from the read-only settings, overlaid by the draft in pending_changes_,
 * and each widget handler writes its edit back into that draft under the key of the agent selected
 * at that moment. Switching agents therefore only reloads the widgets, and edits to several agents
 * can wait side by side. Removals are kept apart in removed_agents_ until a commit and change the
 * shape of the draft handed out. Trial calls run on a worker thread and report back on the page's
 * thread.
 */
#include "ui/settings/pages/agent_settings_page.h"

#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "config/agent_defaults.h"
#include "config/hotkey_config.h"
#include "services/ai/ai_service_manager.h"
#include "ui/background_call.h"
#include "ui/settings/pages/hotkey_capture_edit.h"
#include "utils/ascii.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

// The order matters: these keys fill the combo box first, so index 0 is "translation", the same
// agent current_agent() falls back to. BUILT_IN_NAMES is read with the same index, so a key added
// here needs its name at the same position there.
constexpr std::array<const char*, 3> BUILT_IN_AGENTS = {"translation", "polish", "correction"};
// Their names, in the order above, when the settings give them none.
constexpr std::array<const char*, 3> BUILT_IN_NAMES = {
    QT_TRANSLATE_NOOP("dorvella::ui::AgentSettingsPage", "Translation"),
    QT_TRANSLATE_NOOP("dorvella::ui::AgentSettingsPage", "Polish"),
    QT_TRANSLATE_NOOP("dorvella::ui::AgentSettingsPage", "Correction"),
};

// Built-in agents cannot be removed, and a blank prompt of theirs is shown as their built-in
// instructions; both rules hang on this test.
bool is_built_in(const std::string& key) {
    return std::find(BUILT_IN_AGENTS.begin(), BUILT_IN_AGENTS.end(), key) != BUILT_IN_AGENTS.end();
}

// Last resort for a display name: "code_REVIEW" becomes "Code Review", because an underscore turns
// into a space and starts a new word while the other letters are lowered. The cast to unsigned
// char is required, since toupper is undefined for negative char values.
std::string capitalize_words(const std::string& key) {
    std::string out;
    bool start = true;
    for (char c : key) {
        if (c == '_' || c == ' ') {
            out += ' ';
            start = true;
        } else {
            out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                         : ascii_lower(c);
            start = false;
        }
    }
    return out;
}

// Returns the stored section by value, without the draft's edits, so callers may change their copy
// freely; get_pending_changes() does so.
ValueMap agents_section(const SettingsReader& settings) {
    return settings.get<keys::AgentTable>();
}

// The dotted key of one of an agent's values ("agents.polish.prompt").
template <typename K>
std::string agent_key(const std::string& agent) {
    return keys::instantiate(K::pattern, agent);
}

// What the page shows for one of an agent's values: an edit not yet applied, else the value in
// effect.
template <typename K>
typename K::Type shown_value(const ValueMap& pending, const SettingsReader& settings,
                             const std::string& agent) {
    // An edit that does not pass the key's check is passed over here and the value in effect is
    // shown instead, so the widgets get a value of the key's type either way.
    if (const Value* edit = pending.find(agent_key<K>(agent))) {
        if (auto value = keys::checked<K>(*edit)) {
            return *value;
        }
    }
    return settings.get<K>(agent);
}

// Rounds for display only: slider position 37 is recorded as 0.37 while the label reads "0.4".
QString one_decimal(double value) {
    return QString::number(value, 'f', 1);
}

}  // namespace

AgentSettingsPage::AgentSettingsPage(const SettingsReader& settings,
                                     AIServiceManager* ai_service_manager, QWidget* parent)
    : BaseSettingsPage(settings, "AgentSettingsPage", parent),
      ai_service_manager_(ai_service_manager) {
    // In this body the members are already built and virtual calls resolve to this class's
    // overrides; neither would hold inside the base class's constructor.
    initialize();
}

// Gives the key stored as the item's data, not the translated text on show. Without a selection it
// still answers "translation", so callers that must tell an empty combo box from a selected agent
// check count() themselves.
std::string AgentSettingsPage::current_agent() const {
    if (agent_combo_ == nullptr || agent_combo_->currentIndex() < 0) {
        return "translation";
    }
    return to_std_string(agent_combo_->currentData().toString());
}

// Reduces a display name to a-z, 0-9 and single underscores. "Code Review!" is traced as "code",
// one underscore for the space, "review", one for the exclamation mark, which the last loop
// strips: "code_review". A name without any ASCII letter or digit gives an empty string, which
// new_agent_key() handles.
std::string AgentSettingsPage::agent_key_for(const std::string& display_name) {
    std::string key;
    for (char c : display_name) {
        const auto u = static_cast<unsigned char>(c);
        // The bound of 0x80 leaves out the bytes of multi-byte UTF-8 characters whatever the C
        // locale says of them. Both bytes of "é" fall to the other branch and yield a single
        // underscore, so "Résumé" ends as "r_sum".
        if (std::isalnum(u) && u < 0x80) {
            key += ascii_lower(c);
        } else if (!key.empty() && key.back() != '_') {
            key += '_';
        }
    }
    while (!key.empty() && key.back() == '_') {
        key.pop_back();
    }
    return key;
}

std::string AgentSettingsPage::new_agent_key(const std::string& display_name) const {
    std::string key = agent_key_for(display_name);
    if (!key.empty() && agent_combo_->findData(to_qstring(key)) < 0) {
        return key;
    }
    // A name without ASCII letters or digits ("总结"), or one whose key is taken: agent_1,
    // agent_2, ... whichever is free.
    for (int n = 1;; ++n) {
        key = "agent_" + std::to_string(n);
        // The settings are asked as well as the combo box because the two can differ: an agent
        // removed but not yet applied has left the list while its table is still stored, and a
        // numbered key must not pick up that table's values.
        if (agent_combo_->findData(to_qstring(key)) < 0 &&
            !agents_section(settings_).contains(key)) {
            return key;
        }
    }
}

// Looks for a name in order of authority: the stored one if not empty, the draft's, the translated
// built-in one, and at last one made from the key.
std::string AgentSettingsPage::_display_name(const std::string& key) const {
    if (auto name = settings_.find<keys::AgentName>(key); name && !name->empty()) {
        return *name;
    }
    // An agent added but not yet applied has its name only in the draft. Without this step a
    // language change would relabel "总结", whose key is agent_1, as "Agent 1".
    if (const Value* pending = pending_changes_.find(agent_key<keys::AgentName>(key));
        pending && pending->is_string()) {
        return *pending->as_string();
    }
    for (std::size_t i = 0; i < BUILT_IN_AGENTS.size(); ++i) {
        if (key == BUILT_IN_AGENTS[i]) {
            return to_std_string(tr(BUILT_IN_NAMES[i]));
        }
    }
    return capitalize_words(key);
}

// Creates the widgets, fills the list and the texts, and connects the handlers last, so that none
// of the initial values set on the way is taken for an edit.
void AgentSettingsPage::_setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);

    // The texts are set by _retranslate(), again at every change of the interface's language.
    agents_group_ = new QGroupBox(this);
    auto* agents_group = agents_group_.data();
    auto* group_layout = new QVBoxLayout(agents_group);
    auto* select_row = new QHBoxLayout();
    select_row->addWidget(_label(QT_TR_NOOP("Select Agent:"), agents_group));
    agent_combo_ = new QComboBox(agents_group);
    agent_combo_->setMinimumWidth(180);
    select_row->addWidget(agent_combo_);
    add_button_ = new QPushButton(agents_group);
    remove_button_ = new QPushButton(agents_group);
    select_row->addWidget(add_button_);
    select_row->addWidget(remove_button_);
    select_row->addStretch();
    group_layout->addLayout(select_row);

    auto* form = new QFormLayout();
    enabled_checkbox_ = new QCheckBox(agents_group);
    form->addRow(_label(QT_TR_NOOP("Status:"), agents_group), enabled_checkbox_);
    prompt_edit_ = new QTextEdit(agents_group);
    // Pasted formatted text is reduced to plain text, which is all that is read back from this
    // field.
    prompt_edit_->setAcceptRichText(false);
    prompt_edit_->setMaximumHeight(120);
    form->addRow(_label(QT_TR_NOOP("System Prompt:"), agents_group), prompt_edit_);
    auto* temperature_row = new QHBoxLayout();
    temperature_slider_ = new QSlider(Qt::Horizontal, agents_group);
    // The slider counts in hundredths because it holds integers: its range of 0 to 100 stands for
    // temperatures 0.0 to 1.0, and the starting position 30 matches the label's "0.3".
    temperature_slider_->setRange(0, 100);
    temperature_slider_->setValue(30);
    temperature_label_ = new QLabel(QStringLiteral("0.3"), agents_group);
    temperature_label_->setMinimumWidth(30);
    temperature_row->addWidget(temperature_slider_);
    temperature_row->addWidget(temperature_label_);
    form->addRow(_label(QT_TR_NOOP("Temperature:"), agents_group), temperature_row);
    max_tokens_spin_ = new QSpinBox(agents_group);
    max_tokens_spin_->setRange(100, 4000);
    max_tokens_spin_->setValue(1000);
    form->addRow(_label(QT_TR_NOOP("Max Tokens:"), agents_group), max_tokens_spin_);
    hotkey_field_ = new HotkeyCaptureEdit(agents_group);
    form->addRow(_label(QT_TR_NOOP("Hotkey:"), agents_group), hotkey_field_);
    group_layout->addLayout(form);
    layout->addWidget(agents_group);

    test_group_ = new QGroupBox(this);
    auto* test_group = test_group_.data();
    auto* test_layout = new QVBoxLayout(test_group);
    test_layout->addWidget(_label(QT_TR_NOOP("Test Input:"), test_group));
    test_input_ = new QTextEdit(test_group);
    test_input_->setAcceptRichText(false);
    test_input_->setMaximumHeight(60);
    test_layout->addWidget(test_input_);
    test_button_ = new QPushButton(test_group);
    test_layout->addWidget(test_button_, 0, Qt::AlignLeft);
    test_layout->addWidget(_label(QT_TR_NOOP("Test Output:"), test_group));
    test_output_ = new QTextEdit(test_group);
    test_output_->setReadOnly(true);
    test_output_->setMaximumHeight(80);
    test_layout->addWidget(test_output_);
    layout->addWidget(test_group);
    layout->addStretch();

    _populate_agent_combo();
    _retranslate();

    connect(agent_combo_, &QComboBox::currentIndexChanged, this, [this] { _on_agent_changed(); });
    // The agent's key is looked up when the signal arrives, not when the connection is made, so an
    // edit goes to the agent then selected. The handlers catch exceptions themselves because Qt
    // does not support throwing out of a slot into the event loop.
    connect(enabled_checkbox_, &QCheckBox::toggled, this, [this](bool checked) {
        try {
            _mark_change(agent_key<keys::AgentEnabled>(current_agent()), Value(checked));
        } catch (const std::exception& e) {
            log_error(logger_, fmt::format("Error handling agent enabled change: {}", e.what()));
        }
    });
    connect(prompt_edit_, &QTextEdit::textChanged, this, [this] {
        try {
            _mark_change(agent_key<keys::AgentPrompt>(current_agent()),
                         Value(to_std_string(prompt_edit_->toPlainText())));
        } catch (const std::exception& e) {
            log_error(logger_, fmt::format("Error handling agent prompt change: {}", e.what()));
        }
    });
    connect(temperature_slider_, &QSlider::valueChanged, this, [this](int position) {
        try {
            const double temperature = position / 100.0;
            temperature_label_->setText(one_decimal(temperature));
            _mark_change(agent_key<keys::AgentTemperature>(current_agent()), Value(temperature));
        } catch (const std::exception& e) {
            log_error(logger_, fmt::format("Error changing temperature: {}", e.what()));
        }
    });
    connect(max_tokens_spin_, &QSpinBox::valueChanged, this, [this](int tokens) {
        try {
            _mark_change(agent_key<keys::AgentMaxTokens>(current_agent()), Value(tokens));
        } catch (const std::exception& e) {
            log_error(logger_, fmt::format("Error changing max tokens: {}", e.what()));
        }
    });
    // textChanged is also emitted when the text is set by code, unlike textEdited, so a
    // combination placed in the field with setText is recorded too. An emptied field is recorded
    // as an empty string, which validation accepts as no hotkey.
    connect(hotkey_field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        _mark_change(agent_key<keys::AgentHotkey>(current_agent()),
                     Value(to_std_string(text.trimmed())));
    });
    connect(test_button_, &QPushButton::clicked, this, [this] { _test_agent(); });
    connect(add_button_, &QPushButton::clicked, this, [this] { _on_add_clicked(); });
    connect(remove_button_, &QPushButton::clicked, this, [this] { remove_current_agent(); });
}

// Keeps the untranslated source beside the label so that _retranslate() can translate it anew.
// Only the pointer is stored, so `source` must outlive the page, as the string literals passed in
// _setup_ui() do.
QLabel* AgentSettingsPage::_label(const char* source, QWidget* parent) {
    auto* label = new QLabel(parent);
    labels_.emplace_back(label, source);
    return label;
}

void AgentSettingsPage::changeEvent(QEvent* event) {
    // The group box pointer is empty until _setup_ui() has run; the test keeps a language change
    // arriving before that from reaching widgets that do not exist yet.
    if (event->type() == QEvent::LanguageChange && agents_group_) {
        _retranslate();
    }
    BaseSettingsPage::changeEvent(event);
}

void AgentSettingsPage::_retranslate() {
    for (const auto& [label, source] : labels_) {
        label->setText(tr(source));
    }
    agents_group_->setTitle(tr("AI Agents Configuration"));
    add_button_->setText(tr("Add Agent..."));
    remove_button_->setText(tr("Remove Agent"));
    enabled_checkbox_->setText(tr("Enable this agent"));
    prompt_edit_->setPlaceholderText(tr("Enter the system prompt for this agent..."));
    hotkey_field_->setPlaceholderText(tr("None: press a key combination"));
    hotkey_field_->setToolTip(
        tr("Opens the window on the text selected in the application in front, with this "
           "agent"));
    test_group_->setTitle(tr("Agent Testing"));
    test_input_->setPlaceholderText(tr("Enter test text here..."));
    test_button_->setText(tr("Test Agent"));
    test_output_->setPlaceholderText(tr("Agent test results will appear here..."));
    // Only the visible texts are replaced. The item data keeps the agents' keys, so the selection
    // and the draft are untouched by a change of language.
    for (int i = 0; i < agent_combo_->count(); ++i) {
        agent_combo_->setItemText(
            i, to_qstring(_display_name(to_std_string(agent_combo_->itemData(i).toString()))));
    }
}

void AgentSettingsPage::_populate_agent_combo() {
    try {
        // Clearing and refilling the list moves the current index, and each move would otherwise
        // load an agent's values from a half-built list.
        const QSignalBlocker quiet(agent_combo_);
        agent_combo_->clear();
        const ValueMap section = agents_section(settings_);
        std::vector<std::string> agents(BUILT_IN_AGENTS.begin(), BUILT_IN_AGENTS.end());
        for (const auto& [key, value] : section) {
            // Built-in agents are listed even when the settings hold no table for them, and only
            // once when they do. Entries of the section that are not tables are not agents and are
            // left out.
            if (value.is_map() && std::find(agents.begin(), agents.end(), key) == agents.end()) {
                agents.push_back(key);
            }
        }
        for (const std::string& key : agents) {
            agent_combo_->addItem(to_qstring(_display_name(key)), to_qstring(key));
        }
        log_info(logger_, fmt::format("Populated agent combo with {} agents", agents.size()));
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to populate agent combo: {}", e.what()));
    }
}

void AgentSettingsPage::_load_settings() {
    try {
        if (agent_combo_->count() > 0) {
            {
                // The signal is held back and the values are loaded explicitly below. That loads
                // them exactly once, also when index 0 was already current and no signal would
                // have been emitted.
                const QSignalBlocker quiet(agent_combo_);
                agent_combo_->setCurrentIndex(0);
            }
            _load_agent_settings(current_agent());
        }
        _update_remove_button();
        log_info(logger_, "Agent settings loaded successfully");
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to load agent settings: {}", e.what()));
    }
}

// Fills every field for one agent from the draft or the settings. The setters emit the same
// signals as a user's edit, so the loading scope has to cover all of them.
void AgentSettingsPage::_load_agent_settings(const std::string& key) {
    // Showing an agent's values is no edit.
    LoadingScope loading(*this);
    try {
        const ValueMap& pending = pending_changes_;
        enabled_checkbox_->setChecked(shown_value<keys::AgentEnabled>(pending, settings_, key));
        // A built-in agent without a prompt of its own (or a blank one) runs with its built-in
        // instructions, and those are shown.
        std::string prompt = shown_value<keys::AgentPrompt>(pending, settings_, key);
        if (is_built_in(key) && QString::fromStdString(prompt).trimmed().isEmpty()) {
            prompt = std::string(effective_agent_prompt(key, std::nullopt));
        }
        // setPlainText() resets the cursor and the undo history, so the text is replaced only when
        // it really differs.
        if (to_std_string(prompt_edit_->toPlainText()) != prompt) {
            prompt_edit_->setPlainText(to_qstring(prompt));
        }
        const double temperature = shown_value<keys::AgentTemperature>(pending, settings_, key);
        temperature_slider_->setValue(static_cast<int>(temperature * 100));
        // Written here as well as in the slider's handler, because the slider emits no signal when
        // the new agent has the same position as the previous one.
        temperature_label_->setText(one_decimal(temperature));
        const int tokens = shown_value<keys::AgentMaxTokens>(pending, settings_, key);
        // A stored value outside the field's range is shown at the nearest limit: 8000 appears as
        // 4000, and 50 as 100.
        max_tokens_spin_->setValue(
            std::clamp(tokens, max_tokens_spin_->minimum(), max_tokens_spin_->maximum()));
        hotkey_field_->setText(to_qstring(shown_value<keys::AgentHotkey>(pending, settings_, key)));
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to load agent settings for {}: {}", key, e.what()));
    }
}

void AgentSettingsPage::_on_agent_changed() {
    try {
        _load_agent_settings(current_agent());
        _update_remove_button();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error changing agent: {}", e.what()));
    }
}

void AgentSettingsPage::_update_remove_button() {
    remove_button_->setEnabled(agent_combo_->count() > 0 && !is_built_in(current_agent()));
}

void AgentSettingsPage::_on_add_clicked() {
    QInputDialog ask(this);
    ask.setWindowTitle(tr("Add Agent"));
    ask.setLabelText(tr("Display name of the new agent:"));
    ask.setOkButtonText(tr("OK"));
    ask.setCancelButtonText(tr("Cancel"));
    const bool ok = ask.exec() == QDialog::Accepted;
    const QString name = ask.textValue();
    // A blank name has to be stopped here, since new_agent_key() would accept it and answer with a
    // numbered key.
    if (ok && !name.trimmed().isEmpty()) {
        add_agent(new_agent_key(to_std_string(name.trimmed())), to_std_string(name.trimmed()));
    }
}

// Adds an agent to the list and its first values to the draft; the settings themselves are not
// written. Returns false, with a status message, for a malformed or already listed key.
bool AgentSettingsPage::add_agent(const std::string& key, const std::string& display_name) {
    try {
        // Besides keeping keys uniform, this shuts out the dot, which separates the parts of a
        // dotted key: get_pending_changes() takes everything up to the first dot as the agent.
        const bool well_formed = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (!well_formed) {
            emit status_update(
                tr("Agent key '%1' must use a-z, 0-9 and _ only").arg(to_qstring(key)),
                QStringLiteral("red"));
            return false;
        }
        if (agent_combo_->findData(to_qstring(key)) >= 0) {
            emit status_update(tr("Agent '%1' already exists").arg(to_qstring(key)),
                               QStringLiteral("red"));
            return false;
        }
        // A key removed earlier in the same draft may be added again. If it stayed in
        // removed_agents_, get_pending_changes() would leave out the new agent's values.
        std::erase(removed_agents_, key);
        agent_combo_->addItem(to_qstring(display_name), to_qstring(key));
        // Selecting the item runs _on_agent_changed() at once, which loads the new key's values
        // into the widgets. The lines below read those widgets, so with the order reversed they
        // would record the previously selected agent's prompt, temperature and token limit.
        agent_combo_->setCurrentIndex(agent_combo_->count() - 1);
        // The new agent's values enter the draft; its prompt is the user's to write.
        _mark_change(agent_key<keys::AgentName>(key), Value(display_name));
        _mark_change(agent_key<keys::AgentEnabled>(key), Value(true));
        _mark_change(agent_key<keys::AgentPrompt>(key),
                     Value(to_std_string(prompt_edit_->toPlainText())));
        _mark_change(agent_key<keys::AgentTemperature>(key),
                     Value(temperature_slider_->value() / 100.0));
        _mark_change(agent_key<keys::AgentMaxTokens>(key), Value(max_tokens_spin_->value()));
        log_info(logger_, fmt::format("Agent added: {}", key));
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error adding agent: {}", e.what()));
        return false;
    }
}

bool AgentSettingsPage::remove_current_agent() {
    try {
        // The key is copied before the list changes, because current_agent() names another agent
        // once the item is gone.
        const std::string key = current_agent();
        if (agent_combo_->count() == 0 || is_built_in(key)) {
            return false;
        }
        // The closing dot ends the match at the whole key; without it, removing "agent_1" would
        // also drop the edits of "agent_10".
        const std::string prefix = keys::instantiate(keys::Agent::pattern, key) + ".";
        // The keys are collected first and erased afterwards, since erasing from the map inside
        // the loop over it could invalidate the iteration.
        std::vector<std::string> dropped;
        for (const auto& [pending_key, value] : pending_changes_) {
            if (pending_key.starts_with(prefix)) {
                dropped.push_back(pending_key);
            }
        }
        for (const std::string& pending_key : dropped) {
            pending_changes_.erase(pending_key);
        }
        removed_agents_.push_back(key);
        // The removal reaches the dialog (and the running agents after Apply) as the agent
        // being switched off; apply then takes its table out of the settings.
        _mark_change(agent_key<keys::AgentEnabled>(key), Value(false));
        {
            // Removing the item makes a neighbour current for a moment. With the signal blocked,
            // only the final selection is loaded, by the call below; index 0 is a built-in agent,
            // which cannot be removed.
            const QSignalBlocker quiet(agent_combo_);
            agent_combo_->removeItem(agent_combo_->currentIndex());
            agent_combo_->setCurrentIndex(0);
        }
        _load_agent_settings(current_agent());
        _update_remove_button();
        emit status_update(tr("Agent '%1' removed").arg(to_qstring(key)), QStringLiteral("blue"));
        log_info(logger_, fmt::format("Agent removed: {}", key));
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error removing agent: {}", e.what()));
        return false;
    }
}

// Checks the widgets of the selected agent, and the hotkeys of every agent with one in the draft.
// All errors are gathered before returning, so the caller gets the full list rather than the first
// one; an exception counts as a failed validation.
ValidationResult AgentSettingsPage::validate_settings() {
    try {
        const std::string agent = current_agent();
        std::vector<std::string> errors;
        const double temperature = temperature_slider_->value() / 100.0;
        if (temperature < 0.0 || temperature > 1.0) {
            errors.push_back(fmt::format("Temperature for {} must be between 0.0 and 1.0", agent));
        }
        const int tokens = max_tokens_spin_->value();
        if (tokens < 100 || tokens > 4000) {
            errors.push_back(fmt::format("Max tokens for {} must be between 100 and 4000", agent));
        }
        // A disabled agent may have an empty prompt. For a built-in agent, blanking the field by
        // hand while it is enabled is refused too, although loading it would show the built-in
        // instructions again.
        if (enabled_checkbox_->isChecked() && prompt_edit_->toPlainText().trimmed().isEmpty()) {
            errors.push_back(
                fmt::format("System prompt for {} cannot be empty when agent is enabled", agent));
        }
        // The draft may hold hotkeys of agents that are not on show, so it is searched rather than
        // the field. Blank text passes, as that is how a hotkey is taken away.
        for (const auto& [key, value] : pending_changes_) {
            const std::string* text = value.as_string();
            const std::optional<std::string> agent_of =
                keys::parameter_of(keys::AgentHotkey::pattern, key);
            if (agent_of && text != nullptr && !QString::fromStdString(*text).trimmed().isEmpty() &&
                !KeystrandHotkeyConfig().validate_hotkey_string(value)) {
                errors.push_back(fmt::format(
                    "Invalid hotkey for {}: {} (a modifier and a key, such as ctrl+alt+p)",
                    *agent_of, *text));
            }
        }
        if (errors.empty()) {
            log_info(logger_, "Agent settings validation passed");
        } else {
            std::string joined;
            for (const std::string& e : errors) {
                joined += (joined.empty() ? "" : "; ") + e;
            }
            log_warning(logger_, "Agent settings validation failed: " + joined);
        }
        return {errors.empty(), errors};
    } catch (const std::exception& e) {
        const std::string message = fmt::format("Agent settings validation error: {}", e.what());
        log_error(logger_, message);
        return {false, {message}};
    }
}

// Has two forms. Without removals it returns the dotted keys as they are; with at least one, a
// single "agents" entry holding the complete section, because a list of edited values cannot
// express that a table is gone.
ValueMap AgentSettingsPage::get_pending_changes() const {
    if (removed_agents_.empty()) {
        return pending_changes_;
    }
    // Removing an agent takes its table out of the section: the draft then carries the whole
    // `agents` section as it is to be stored, with the other edits of this page laid into it.
    ValueMap section = agents_section(settings_);
    for (const std::string& agent : removed_agents_) {
        section.erase(agent);
    }
    ValueMap draft;
    for (const auto& [key, value] : pending_changes_) {
        // Splits the dotted key. For "agents.polish.prompt" the first seven characters are cut,
        // leaving "polish.prompt"; the dot at position 6 gives the agent "polish" and the value's
        // name "prompt".
        const std::string rest = key.substr(keys::AgentTable::name.size() + 1);
        const std::size_t dot = rest.find('.');
        const std::string agent = rest.substr(0, dot);
        // This also skips the "enabled = false" edit that remove_current_agent() records; laying
        // it into the section would create the removed agent's table again.
        if (std::find(removed_agents_.begin(), removed_agents_.end(), agent) !=
                removed_agents_.end() ||
            dot == std::string::npos) {
            continue;
        }
        Value* table = section.find(agent);
        // An agent just added, or a built-in one never stored, has no table yet. It gets an empty
        // one, looked up again so that the edit lands in the section's own copy.
        if (table == nullptr || !table->is_map()) {
            section.insert_or_assign(agent, Value(ValueMap{}));
            table = section.find(agent);
        }
        table->as_map()->insert_or_assign(rest.substr(dot + 1), value);
    }
    draft.insert_or_assign("agents", Value(std::move(section)));
    return draft;
}

bool AgentSettingsPage::after_commit(const ValueMap& /*committed*/) {
    // The removals belong to the draft just committed. Left in place, they would make each later
    // draft carry the whole section again, without those agents.
    removed_agents_.clear();
    return true;
}

// Sets the widgets first, then empties the draft, then records the defaults. The setters' signals
// write edits of their own, which the clearing discards together with the pending edits of the
// other agents. The explicit marks are needed because a widget already at its default emits
// nothing.
void AgentSettingsPage::_reset_to_defaults_impl() {
    try {
        // The defaults of the selected agent (a built-in agent's own prompt), recorded in the
        // draft for the next Apply.
        const std::string default_prompt(effective_agent_prompt(current_agent(), std::nullopt));
        const std::string shown_prompt = is_built_in(current_agent()) ? default_prompt : "";
        const std::string agent = current_agent();
        const bool enabled = keys::AgentEnabled::default_value(agent);
        const double temperature = keys::AgentTemperature::default_value(agent);
        const int tokens = keys::AgentMaxTokens::default_value(agent);
        enabled_checkbox_->setChecked(enabled);
        prompt_edit_->setPlainText(to_qstring(shown_prompt));
        // Rounds to the nearest position, since a product such as 0.29 * 100 can fall just below
        // the whole number and a plain cast would cut it to 28.
        temperature_slider_->setValue(static_cast<int>(std::lround(temperature * 100)));
        temperature_label_->setText(one_decimal(temperature));
        max_tokens_spin_->setValue(tokens);
        test_input_->clear();
        test_output_->clear();
        clear_pending_changes();
        removed_agents_.clear();
        _mark_change(agent_key<keys::AgentEnabled>(agent), Value(enabled));
        _mark_change(agent_key<keys::AgentPrompt>(agent), Value(shown_prompt));
        _mark_change(agent_key<keys::AgentTemperature>(agent), Value(temperature));
        _mark_change(agent_key<keys::AgentMaxTokens>(agent), Value(tokens));
        log_info(logger_, "Agent settings reset to defaults");
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to reset agent settings to defaults: {}", e.what()));
    }
}

// Sends the test text to the selected agent. Only the text and the agent's key are passed on, not
// the values in the widgets. agent_test_finished is emitted on the early returns and on errors
// too, so a listener is not left waiting.
void AgentSettingsPage::_test_agent() {
    try {
        if (ai_service_manager_ == nullptr) {
            test_output_->setPlainText(tr("AI service manager not available"));
            emit agent_test_finished();
            return;
        }
        const std::string input = to_std_string(test_input_->toPlainText());
        if (test_input_->toPlainText().trimmed().isEmpty()) {
            test_output_->setPlainText(tr("Please enter test input"));
            emit agent_test_finished();
            return;
        }
        const std::string agent = current_agent();
        emit status_update(tr("Testing %1 agent...").arg(to_qstring(agent)),
                           QStringLiteral("blue"));
        // Disabled until the outcome arrives, so that a second click cannot start another test
        // alongside; each way out from here enables it again.
        test_button_->setEnabled(false);
        // The worker gets its own copies of the manager pointer, the text and the key instead of
        // `this`, because the page may be destroyed while the call runs. The manager has to
        // outlive the call.
        AIServiceManager* facade = ai_service_manager_;
        run_in_background<std::string>(
            this, [facade, input, agent] { return facade->process_text(input, agent); },
            [this](BackgroundOutcome<std::string> outcome) {
                test_button_->setEnabled(true);
                if (const std::optional<std::string>& result = outcome.value) {
                    // A call that returns normally but with empty text counts as a failed test; a
                    // call that threw has no value and is reported with its error text below.
                    if (!result->empty()) {
                        test_output_->setPlainText(to_qstring(*result));
                        emit status_update(tr("Agent test completed"), QStringLiteral("green"));
                    } else {
                        test_output_->setPlainText(tr("Agent test failed - no result returned"));
                        emit status_update(tr("Agent test failed"), QStringLiteral("red"));
                    }
                } else {
                    const std::string& error = outcome.error;
                    test_output_->setPlainText(tr("Agent test error: %1").arg(to_qstring(error)));
                    emit status_update(tr("Agent test error"), QStringLiteral("red"));
                    log_error(logger_, fmt::format("Agent test failed: {}", error));
                }
                emit agent_test_finished();
            });
    } catch (const std::exception& e) {
        test_button_->setEnabled(true);
        test_output_->setPlainText(tr("Agent test error: %1").arg(QString::fromUtf8(e.what())));
        emit status_update(tr("Agent test error"), QStringLiteral("red"));
        log_error(logger_, fmt::format("Agent test failed: {}", e.what()));
        emit agent_test_finished();
    }
}

}  // namespace dorvella::ui
