/*
 * Lets the user edit the global hotkeys, one row for each action in the hotkey configuration, and
 * shows at once whether a text is valid or clashes. A change of text runs _check_field(), which
 * sets the row's mark, records the text in the draft and rebuilds the conflict list. Loading,
 * resetting and resolving conflicts write the fields with their signals blocked and then call
 * _check_all_fields(), so the checks see all fields in their new state. The configuration object
 * judges single hotkeys and is reloaded from the settings after a commit.
 */
#include "ui/settings/pages/hotkey_settings_page.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <set>

#include "ui/settings/pages/hotkey_capture_edit.h"
#include "utils/ascii.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

std::string trimmed(const QString& text) {
    return to_std_string(text.trimmed());
}

// The search resumes behind the inserted text, so a replacement is not searched again: in
// "win+shift+o", "shift" is found at 4, becomes "alt", and the search goes on at 7. `from` must
// not be empty, since an empty string is found at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Puts the separator before a part only when something is already in the result, so the text
// neither begins nor ends with one: "a" and "b" with "; " give "a; b".
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : separator) + part;
    }
    return out;
}

// The descriptions the hotkey table gives its actions, translated where they are shown.
constexpr const char* DESCRIPTIONS[] = {
    QT_TRANSLATE_NOOP("dorvella::ui::HotkeySettingsPage", "Show/hide floating input window"),
};

void set_mark(QLabel* mark, const QString& symbol, const char* color, const QString& tip) {
    mark->setText(symbol);
    mark->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(QLatin1String(color)));
    mark->setToolTip(tip);
}

}  // namespace

HotkeySettingsPage::HotkeySettingsPage(const SettingsReader& settings,
                                       KeystrandHotkeyConfig& hotkey_config, QWidget* parent)
    : BaseSettingsPage(settings, "HotkeySettingsPage", parent), hotkey_config_(hotkey_config) {
    // Called here and not in the base constructor, because only now do virtual calls reach this
    // class's overrides and is hotkey_config_ set.
    initialize();
}

// Null for an action without a row, so callers have to test the result.
QLineEdit* HotkeySettingsPage::hotkey_field(HotkeyAction action) const {
    auto it = rows_.find(action);
    return it == rows_.end() ? nullptr : it->second.field.data();
}

QLabel* HotkeySettingsPage::status_mark(HotkeyAction action) const {
    auto it = rows_.find(action);
    return it == rows_.end() ? nullptr : it->second.mark.data();
}

// A description is translated only when it equals an entry of DESCRIPTIONS letter for letter;
// another one is shown as the configuration gives it. An action with no configuration falls back
// to its plain action text.
QString HotkeySettingsPage::_description(HotkeyAction action) const {
    if (auto config = hotkey_config_.get_hotkey_config(action)) {
        for (const char* description : DESCRIPTIONS) {
            if (config->description == description) {
                return tr(description);
            }
        }
        return to_qstring(config->description);
    }
    return to_qstring(std::string(hotkey_action_text(action)));
}

// Builds the page from top to bottom. The rows are created here once from the configuration; later
// methods walk rows_ and neither add nor remove any.
void HotkeySettingsPage::_setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);

    auto* info = new QFrame(this);
    info->setFrameStyle(QFrame::StyledPanel);
    info->setStyleSheet(
        QStringLiteral("background-color: #f0f8ff; border: 1px solid #ccc; border-radius: 5px;"));
    auto* info_layout = new QVBoxLayout(info);
    // The texts are set by _retranslate(), again at every change of the interface's language.
    headline_ = new QLabel(info);
    auto* headline = headline_.data();
    QFont bold = headline->font();
    bold.setBold(true);
    bold.setPointSize(9);
    headline->setFont(bold);
    format_line_ = new QLabel(info);
    auto* format_line = format_line_.data();
    format_line->setStyleSheet(QStringLiteral("color: #666; font-size: 9pt;"));
    tip_ = new QLabel(info);
    auto* tip = tip_.data();
    tip->setStyleSheet(QStringLiteral("color: #0066cc; font-size: 9pt;"));
    for (QLabel* label : {headline, format_line, tip}) {
        // The frame's border applies to every child; the lines inside have none.
        label->setStyleSheet(label->styleSheet() + QStringLiteral(" border: none;"));
        info_layout->addWidget(label);
    }
    layout->addWidget(info);

    session_note_ = new QLabel(this);
    session_note_->setObjectName(QStringLiteral("session_note"));
    session_note_->setWordWrap(true);
    session_note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    session_note_->setStyleSheet(QStringLiteral(
        "background-color: #fff8e1; border: 1px solid #e0c060; border-radius: 5px; padding: 6px;"));
    // Stays hidden until set_session_note() gives it a text.
    session_note_->hide();
    layout->addWidget(session_note_);

    hotkeys_group_ = new QGroupBox(this);
    auto* hotkeys_group = hotkeys_group_.data();
    auto* form = new QFormLayout(hotkeys_group);
    for (const auto& [action, config] : hotkey_config_.get_all_hotkey_configs()) {
        auto* row = new QWidget(hotkeys_group);
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        auto* field = new HotkeyCaptureEdit(row);
        // The placeholder keeps the hotkey that was configured when the page was built, while the
        // text below it changes with loading and editing.
        field->setPlaceholderText(to_qstring(config.hotkey_string));
        field->setText(to_qstring(config.hotkey_string));
        auto* mark = new QLabel(row);
        mark->setFixedWidth(20);
        row_layout->addWidget(field);
        row_layout->addWidget(mark);
        auto* label = new QLabel(hotkeys_group);
        form->addRow(label, row);
        rows_[action] = Row{label, field, mark};
        // The handler runs long after the loop has ended, so it captures its own copy of the
        // action and nothing of the loop's variables.
        const HotkeyAction this_action = action;
        // textChanged also fires for setText(), so a captured key combination is checked like
        // typed text. For the same reason code that fills several fields blocks the signal. The
        // connection comes after the first setText() and after the row is stored, because
        // _check_field() looks the row up with at(), which throws when it is missing. The catch
        // keeps exceptions out of Qt's event handling.
        connect(field, &QLineEdit::textChanged, this, [this, this_action] {
            try {
                _check_field(this_action);
            } catch (const std::exception& e) {
                log_error(logger_, fmt::format("Error handling hotkey change: {}", e.what()));
            }
        });
    }
    layout->addWidget(hotkeys_group);

    conflicts_group_ = new QGroupBox(this);
    auto* conflicts_group = conflicts_group_.data();
    auto* conflicts_layout = new QVBoxLayout(conflicts_group);
    conflict_list_ = new QListWidget(conflicts_group);
    conflict_list_->setMaximumHeight(100);
    conflict_list_->setStyleSheet(QStringLiteral("QListWidget { background-color: #fff5f5; }"));
    conflicts_layout->addWidget(conflict_list_);
    auto* buttons = new QHBoxLayout();
    auto_resolve_button_ = new QPushButton(conflicts_group);
    // Enabled by _update_conflicts_list() only while there is a conflict to resolve.
    auto_resolve_button_->setEnabled(false);
    connect(auto_resolve_button_, &QPushButton::clicked, this,
            [this] { auto_resolve_conflicts(); });
    reset_button_ = new QPushButton(conflicts_group);
    connect(reset_button_, &QPushButton::clicked, this, [this] { reset_to_defaults(); });
    buttons->addWidget(auto_resolve_button_);
    buttons->addStretch();
    buttons->addWidget(reset_button_);
    conflicts_layout->addLayout(buttons);
    layout->addWidget(conflicts_group);
    layout->addStretch();
    // Comes last: besides the texts it sets every mark and fills the conflict list, and so needs
    // the rows, the list and the buttons.
    _retranslate();
}

void HotkeySettingsPage::changeEvent(QEvent* event) {
    // headline_ is null until _setup_ui() has begun to build the page; _retranslate() would
    // dereference it.
    if (event->type() == QEvent::LanguageChange && headline_) {
        _retranslate();
    }
    BaseSettingsPage::changeEvent(event);
}

void HotkeySettingsPage::_retranslate() {
    headline_->setText(tr("Configure global hotkeys for quick access to AI features"));
    format_line_->setText(tr("Format: win+modifier+key (e.g., win+shift+o, win+alt+v)"));
    tip_->setText(
        tr("Tip: Use Windows key combinations to avoid conflicts with other applications"));
    hotkeys_group_->setTitle(tr("Global Hotkeys"));
    conflicts_group_->setTitle(tr("Conflict Detection"));
    auto_resolve_button_->setText(tr("Auto-resolve Conflicts"));
    reset_button_->setText(tr("Reset to Defaults"));
    for (const auto& [action, row] : rows_) {
        //: a row label: the action, then its hotkey field
        row.label->setText(tr("%1:").arg(_description(action)));
        // The mark's tooltip is translated text too. _show_mark() is used instead of
        // _check_field() so that a change of language records nothing in the draft.
        _show_mark(action);
    }
    // The entries contain translated text, so the list is built anew, but without the status
    // message: no hotkey has changed.
    _update_conflicts_list(false);
}

void HotkeySettingsPage::_load_settings() {
    try {
        // Comes first, since the fields are filled from the configuration and the marks are judged
        // by it.
        hotkey_config_.load_from_config_manager(settings_);
        for (const auto& [action, row] : rows_) {
            if (auto config = hotkey_config_.get_hotkey_config(action)) {
                // Without the blocker each setText() would run _check_field() while the later rows
                // still hold their old texts, and could report conflicts that are gone once all
                // are filled. The check follows once, after the loop.
                const QSignalBlocker quiet(row.field);
                row.field->setText(to_qstring(config->hotkey_string));
            }
        }
        _check_all_fields();
        log_info(logger_, "Hotkey settings loaded successfully");
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to load hotkey settings: {}", e.what()));
    }
}

// Picks one of four verdicts in the order blank, invalid, conflicting, valid. Each test depends on
// the one before, so the configuration is not asked about a blank text, nor about conflicts of an
// invalid one. The conflict verdict comes from the configuration, whereas _update_conflicts_list()
// compares the texts of the fields.
void HotkeySettingsPage::_show_mark(HotkeyAction action) {
    const Row& row = rows_.at(action);
    const QString text = row.field->text();
    const bool is_blank = text.trimmed().isEmpty();
    const bool valid =
        !is_blank && hotkey_config_.validate_hotkey_string(Value(to_std_string(text)));
    const bool conflict = valid && hotkey_config_.has_hotkey_conflict(to_std_string(text), action);
    if (is_blank) {
        set_mark(row.mark, QStringLiteral("⚠"), "orange", tr("Hotkey is empty"));
    } else if (!valid) {
        set_mark(row.mark, QStringLiteral("✗"), "red", tr("Invalid hotkey format"));
    } else if (conflict) {
        set_mark(row.mark, QStringLiteral("⚠"), "orange", tr("Hotkey conflict detected"));
    } else {
        set_mark(row.mark, QStringLiteral("✓"), "green", tr("Hotkey is valid"));
    }
}

void HotkeySettingsPage::_check_field(HotkeyAction action) {
    const Row& row = rows_.at(action);
    const QString text = row.field->text();
    _show_mark(action);
    // The setting's name is made by putting the action's text into the pattern. The trimmed text
    // is recorded whether or not it is valid; reporting a bad one is left to validate_settings().
    _mark_change(keys::instantiate(keys::ActionHotkey::pattern, hotkey_action_text(action)),
                 Value(trimmed(text)));
    _update_conflicts_list();
}

// Records the text of every row, changed or not, which is what lets a reset place all its defaults
// in the draft. An exception in one row ends the loop, and the rows after it stay unchecked.
void HotkeySettingsPage::_check_all_fields() {
    try {
        for (const auto& [action, row] : rows_) {
            _check_field(action);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error validating hotkeys: {}", e.what()));
    }
}

void HotkeySettingsPage::_update_conflicts_list(bool announce) {
    try {
        conflict_list_->clear();
        std::vector<std::pair<HotkeyAction, std::string>> used;
        for (const auto& [action, row] : rows_) {
            // Blank fields are left out, or two empty ones would count as a conflict.
            const std::string text = trimmed(row.field->text());
            if (!text.empty()) {
                used.emplace_back(action, text);
            }
        }
        int conflicts = 0;
        // The inner loop starts behind i, so each pair is compared once and no field with itself.
        // Three fields with the same hotkey give three entries: first and second, first and third,
        // second and third.
        for (std::size_t i = 0; i < used.size(); ++i) {
            for (std::size_t j = i + 1; j < used.size(); ++j) {
                if (same_hotkey(used[i].second, used[j].second)) {
                    conflict_list_->addItem(tr("⚠ Conflict: '%1' used by both '%2' and '%3'")
                                                .arg(to_qstring(used[i].second),
                                                     _description(used[i].first),
                                                     _description(used[j].first)));
                    ++conflicts;
                }
            }
        }
        if (conflicts > 0) {
            auto_resolve_button_->setEnabled(true);
            if (announce) {
                emit status_update(tr("Hotkey conflicts detected"), QStringLiteral("orange"));
            }
        } else {
            conflict_list_->addItem(tr("✓ No conflicts detected"));
            auto_resolve_button_->setEnabled(false);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error updating conflicts list: {}", e.what()));
    }
}

// Goes through the rows in the order of rows_: the first to use a hotkey keeps it, and a later one
// with the same text gets a variant. Blank fields stay blank. The result goes into the fields and
// the draft only.
void HotkeySettingsPage::auto_resolve_conflicts() {
    try {
        std::set<std::string> used;
        for (const auto& [action, row] : rows_) {
            const std::string original = trimmed(row.field->text());
            if (original.empty()) {
                continue;
            }
            std::string candidate = original;
            // Each attempt starts again from the original text and not from the last candidate,
            // and lower case makes "Win+Alt+O" and "win+alt+o" the same. With "win+alt+o" taken,
            // the first attempt finds no "shift" and changes nothing; the second replaces "alt"
            // and gives "win+ctrl+o", which ends the loop if it is free. At most ten attempts are
            // made.
            for (int counter = 1; used.contains(ascii_lower(candidate)) && counter <= 10;
                 ++counter) {
                if (counter == 1) {
                    candidate = replace_all(original, "shift", "alt");
                } else if (counter == 2) {
                    candidate = replace_all(original, "alt", "ctrl");
                } else if (original.find('+') != std::string::npos) {
                    candidate = original + std::to_string(counter - 2);
                }
            }
            {
                // The inner braces end the blocker right after the text is set. The checks wait
                // until every row has its final text.
                const QSignalBlocker quiet(row.field);
                row.field->setText(to_qstring(candidate));
            }
            used.insert(ascii_lower(candidate));
        }
        _check_all_fields();
        log_info(logger_, "Auto-resolved hotkey conflicts");
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error auto-resolving conflicts: {}", e.what()));
    }
}

// Reads the fields themselves and not the draft. A blank field is passed over, so an empty hotkey
// earns a warning mark but does not fail the validation.
ValidationResult HotkeySettingsPage::validate_settings() {
    try {
        std::vector<std::string> errors;
        std::vector<std::pair<std::string, std::string>> seen;  // text, action
        for (const auto& [action, row] : rows_) {
            const std::string name(hotkey_action_text(action));
            const std::string text = to_std_string(row.field->text());
            if (trimmed(row.field->text()).empty()) {
                continue;
            }
            if (!hotkey_config_.validate_hotkey_string(Value(text))) {
                // Skipping the rest keeps an invalid text out of `seen`, so it is reported once
                // for its format and not again as a conflict.
                errors.push_back(fmt::format("Invalid hotkey format for {}: {}", name, text));
                continue;
            }
            // Only the first user of a hotkey enters `seen`. Three rows with the same one
            // therefore give two errors, both naming the first row, where the list on the page
            // shows three pairs.
            auto earlier = std::find_if(seen.begin(), seen.end(),
                                        [&](const auto& s) { return same_hotkey(s.first, text); });
            if (earlier != seen.end()) {
                errors.push_back(fmt::format("Hotkey conflict: '{}' is used by both {} and {}",
                                             text, name, earlier->second));
            } else {
                seen.emplace_back(text, name);
            }
        }
        if (errors.empty()) {
            log_info(logger_, "Hotkey settings validation passed");
        } else {
            log_warning(logger_, "Hotkey settings validation failed: " + join(errors, "; "));
        }
        return {errors.empty(), errors};
    } catch (const std::exception& e) {
        const std::string message = fmt::format("Hotkey settings validation error: {}", e.what());
        log_error(logger_, message);
        // A validation that could not finish counts as failed, with the exception's text as its
        // only error.
        return {false, {message}};
    }
}

bool HotkeySettingsPage::after_commit(const ValueMap& /*committed*/) {
    // The configuration follows the store, so that conflicts are judged against what now holds.
    hotkey_config_.load_from_config_manager(settings_);
    return true;
}

void HotkeySettingsPage::_reset_to_defaults_impl() {
    try {
        // Changes the configuration at once, ahead of any Apply, so the marks set below are judged
        // against the defaults.
        hotkey_config_.reset_to_defaults();
        for (const auto& [action, row] : rows_) {
            if (auto config = hotkey_config_.get_hotkey_config(action)) {
                const QSignalBlocker quiet(row.field);
                row.field->setText(to_qstring(config->hotkey_string));
            }
        }
        // Checking the fields records the defaults in the draft for the next Apply.
        clear_pending_changes();
        // Has to follow clear_pending_changes(), which would otherwise throw away the defaults
        // recorded here.
        _check_all_fields();
        log_info(logger_, "Hotkey settings reset to defaults");
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Failed to reset hotkey settings to defaults: {}", e.what()));
    }
}

void HotkeySettingsPage::set_session_note(const QString& text) {
    session_note_->setText(text);
    // An empty text hides the label, so no empty coloured box remains on the page.
    session_note_->setVisible(!text.isEmpty());
}

}  // namespace dorvella::ui
