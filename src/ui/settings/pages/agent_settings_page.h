#pragma once

// The "Agents" tab: per agent, whether it is enabled, its system prompt, temperature and token
// limit, a test run of the agent on a sample text, and agents of the user's own (added with a
// display name and a prompt, removed again; the built-in ones stay).
//
// The list shows the built-in agents and every agent of the `agents` settings, enabled or not,
// so that a switched-off agent can be switched on here again. Edits are recorded as
// `agents.<key>.<field>` under the agent selected at that moment.
//
// "Test Agent" runs the facade's process_text on a thread of its own (the button is disabled
// until the answer is shown), so a slow model never blocks the program.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>

#include <string>
#include <utility>
#include <vector>

#include "ui/settings/pages/base_settings_page.h"

namespace dorvella {

class AIServiceManager;

}  // namespace dorvella

namespace dorvella::ui {

class AgentSettingsPage : public BaseSettingsPage {
    Q_OBJECT

public:
    AgentSettingsPage(const SettingsReader& settings, AIServiceManager* ai_service_manager,
                      QWidget* parent = nullptr);

    ValidationResult validate_settings() override;
    bool after_commit(const ValueMap& committed) override;
    // The page's draft; with an agent removed, the whole `agents` section as it is to be stored.
    ValueMap get_pending_changes() const override;

    // The key of the selected agent, "translation" when none is selected.
    std::string current_agent() const;

    // Adds an agent of the user's own under `key` (lower-case letters, digits and '_', not yet
    // used) and selects it; its values enter the draft. False, with a status text, when the key
    // cannot be used. "Add Agent" derives the key from the name (_new_agent_key).
    bool add_agent(const std::string& key, const std::string& display_name);
    // Removes the selected agent when it is one of the user's own; built-in agents stay.
    bool remove_current_agent();
    // The key made from a display name: lower case, runs of other characters as '_'.
    static std::string agent_key_for(const std::string& display_name);
    // The key "Add Agent" gives an agent named `display_name`: agent_key_for when that is not
    // empty and free, else the first free agent_N ("总结" gives agent_1).
    std::string new_agent_key(const std::string& display_name) const;

    QComboBox* agent_combo() const { return agent_combo_; }
    QCheckBox* enabled_checkbox() const { return enabled_checkbox_; }
    QTextEdit* prompt_edit() const { return prompt_edit_; }
    QSlider* temperature_slider() const { return temperature_slider_; }
    QLabel* temperature_label() const { return temperature_label_; }
    QSpinBox* max_tokens_spin() const { return max_tokens_spin_; }
    // The agent's own hotkey (agents.<key>.hotkey): the window on the selection with it.
    QLineEdit* hotkey_field() const { return hotkey_field_; }
    QTextEdit* test_input() const { return test_input_; }
    QTextEdit* test_output() const { return test_output_; }
    QPushButton* test_button() const { return test_button_; }
    QPushButton* add_button() const { return add_button_; }
    QPushButton* remove_button() const { return remove_button_; }

signals:
    // A test run has shown its result (or its error).
    void agent_test_finished();

protected:
    void _setup_ui() override;
    void _load_settings() override;
    void _reset_to_defaults_impl() override;
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();
    // A label made for a text set by _retranslate(): `source` is its untranslated text.
    QLabel* _label(const char* source, QWidget* parent);
    void _populate_agent_combo();
    void _load_agent_settings(const std::string& key);
    void _on_agent_changed();
    void _on_add_clicked();
    void _test_agent();
    void _update_remove_button();
    std::string _display_name(const std::string& key) const;

    AIServiceManager* ai_service_manager_;
    std::vector<std::string> removed_agents_;
    std::vector<std::pair<QPointer<QLabel>, const char*>> labels_;
    QPointer<QGroupBox> agents_group_;
    QPointer<QGroupBox> test_group_;
    QPointer<QComboBox> agent_combo_;
    QPointer<QCheckBox> enabled_checkbox_;
    QPointer<QTextEdit> prompt_edit_;
    QPointer<QSlider> temperature_slider_;
    QPointer<QLabel> temperature_label_;
    QPointer<QSpinBox> max_tokens_spin_;
    QPointer<QLineEdit> hotkey_field_;
    QPointer<QTextEdit> test_input_;
    QPointer<QTextEdit> test_output_;
    QPointer<QPushButton> test_button_;
    QPointer<QPushButton> add_button_;
    QPointer<QPushButton> remove_button_;
};

}  // namespace dorvella::ui
