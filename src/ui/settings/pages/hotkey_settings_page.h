#pragma once

// The "Hotkeys" tab: one text field per hotkey action with a live status mark, the list of
// hotkeys used twice, automatic conflict resolution and a reset to the default hotkeys. The
// hotkey configuration is the dialog's own, shared with this page.

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <map>

#include "config/hotkey_config.h"
#include "ui/settings/pages/base_settings_page.h"

namespace dorvella {

class KeystrandHotkeyManager;

}  // namespace dorvella

namespace dorvella::ui {

class HotkeySettingsPage : public BaseSettingsPage {
    Q_OBJECT

public:
    // `hotkey_config` must outlive the page.
    HotkeySettingsPage(const SettingsReader& settings, KeystrandHotkeyConfig& hotkey_config,
                       QWidget* parent = nullptr);

    bool after_commit(const ValueMap& committed) override;
    ValidationResult validate_settings() override;

    QLineEdit* hotkey_field(HotkeyAction action) const;
    QLabel* status_mark(HotkeyAction action) const;
    QListWidget* conflict_list() const { return conflict_list_; }
    QPushButton* auto_resolve_button() const { return auto_resolve_button_; }
    QPushButton* reset_button() const { return reset_button_; }

    void auto_resolve_conflicts();

    // What this session offers for hotkeys and typing (a Wayland session: the desktop's
    // global shortcuts or the command to bind; how answers are typed), under the page's
    // introduction; hidden while empty.
    void set_session_note(const QString& text);
    QLabel* session_note() const { return session_note_; }

protected:
    void _setup_ui() override;
    void _load_settings() override;
    void _reset_to_defaults_impl() override;
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        QPointer<QLabel> label;
        QPointer<QLineEdit> field;
        QPointer<QLabel> mark;
    };

    void _retranslate();
    void _check_field(HotkeyAction action);
    void _check_all_fields();
    // The field's status mark for its text now.
    void _show_mark(HotkeyAction action);
    // The conflicts of the fields now; `announce` says so in the status line too.
    void _update_conflicts_list(bool announce = true);
    // The action's description in the interface's language.
    QString _description(HotkeyAction action) const;

    KeystrandHotkeyConfig& hotkey_config_;
    std::map<HotkeyAction, Row> rows_;
    QPointer<QListWidget> conflict_list_;
    QPointer<QPushButton> auto_resolve_button_;
    QPointer<QPushButton> reset_button_;
    QPointer<QLabel> session_note_;
    QPointer<QLabel> headline_;
    QPointer<QLabel> format_line_;
    QPointer<QLabel> tip_;
    QPointer<QGroupBox> hotkeys_group_;
    QPointer<QGroupBox> conflicts_group_;
};

}  // namespace dorvella::ui
