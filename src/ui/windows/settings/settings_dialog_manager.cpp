/*
 * Builds the tabbed settings dialog and carries the user's edits from the pages to the settings
 * store. Each page keeps its own pending edits; whenever one signals a change, they are merged
 * into `pending_changes_` and compared with the store to enable or disable Apply. Applying commits
 * that draft with `_validate` as an extra check, then lets the pages follow up and clears their
 * edits, while a refused commit leaves the draft in place. The constructor has to create the
 * layout before the pages and the pages before the texts, because each step uses widgets made by
 * the one before. Status messages of the dialog itself are kept as functions so they can be shown
 * again after a language change.
 */
#include "ui/windows/settings/settings_dialog_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QMessageBox>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

#include "config/config_manager.h"
#include "services/ai/ai_service_manager.h"
#include "services/auth/simple_auth_manager.h"
#include "ui/app_resources.h"
#include "ui/settings/pages/agent_settings_page.h"
#include "ui/settings/pages/auth_settings_page.h"
#include "ui/settings/pages/hotkey_settings_page.h"
#include "ui/settings/pages/provider_keys_settings_page.h"
#include "ui/windows/settings/shown_problem.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

// The problems, one a line, in the interface's language.
QString joined_lines(const std::vector<std::string>& lines) {
    QString out;
    for (const std::string& line : lines) {
        // The line break goes before every problem but the first, so two problems give two lines
        // with no empty line at the end. Each problem is translated on its own, before joining.
        out += (out.isEmpty() ? QString() : QStringLiteral("\n")) + shown_problem(line);
    }
    return out;
}

}  // namespace

DialogPrompts DialogPrompts::message_boxes() {
    // The boxes' buttons carry the dialog's own translated texts.
    const auto show = [](QMessageBox::Icon icon, QWidget* parent, const QString& title,
                         const QString& text) {
        // The box lives on the stack and `exec` blocks until it is closed, so the caller continues
        // only after the user has answered.
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        // Replaces Qt's standard label. `DialogPrompts` is no QObject and has no `tr` of its own,
        // so the dialog's translation context is used.
        box.button(QMessageBox::Ok)->setText(SettingsDialogManager::tr("OK"));
        box.exec();
    };
    return DialogPrompts{
        .warning = [show](QWidget* parent, const QString& title,
                          const QString& text) { show(QMessageBox::Warning, parent, title, text); },
        .information =
            [show](QWidget* parent, const QString& title, const QString& text) {
                show(QMessageBox::Information, parent, title, text);
            },
        .question =
            [](QWidget* parent, const QString& title, const QString& text) {
                QMessageBox box(QMessageBox::Question, title, text,
                                QMessageBox::Yes | QMessageBox::No, parent);
                // Pressing Enter at once answers No, which keeps a hasty keystroke from confirming
                // the question.
                box.setDefaultButton(QMessageBox::No);
                box.button(QMessageBox::Yes)->setText(SettingsDialogManager::tr("Yes"));
                box.button(QMessageBox::No)->setText(SettingsDialogManager::tr("No"));
                return box.exec() == QMessageBox::Yes;
            },
        .choose_file =
            [](QWidget* parent, const QString& title, const QString& folder, const QString& filter,
               bool save) {
                // Both Qt functions return an empty string on cancel, which is what callers of
                // `choose_file` test for.
                return save ? QFileDialog::getSaveFileName(parent, title, folder, filter)
                            : QFileDialog::getOpenFileName(parent, title, folder, filter);
            },
    };
}

SettingsDialogManager::SettingsDialogManager(SettingsStore& store,
                                             AIServiceManager* ai_service_manager,
                                             std::shared_ptr<SimpleAuthManager> auth_manager,
                                             QWidget* parent, AutostartHook autostart)
    : QDialog(parent),
      store_(store),
      config_manager_(store.config_manager()),
      ai_service_manager_(ai_service_manager),
      auth_manager_(std::move(auth_manager)),
      prompts_(DialogPrompts::message_boxes()),
      logger_(setup_logger("SettingsDialog", LogCategory::UI)) {
    register_value_metatypes();
    // Loaded before `_setup_pages`, since the hotkey page is constructed with this object.
    hotkey_config_.load_from_config_manager(store_);
    // Modal for no other window: the floating window takes keyboard input meanwhile.
    setModal(false);
    setWindowModality(Qt::NonModal);
    resize(800, 600);
    setMinimumSize(700, 500);
    setWindowIcon(app_icon());
    // The order of these calls matters: pages are added to the tab widget that the layout step
    // creates, the status needs its label, and the texts come last because tabs and buttons are
    // made without any.
    _setup_layout();
    _setup_pages(std::move(autostart));
    _show_status([] { return tr("Ready"); }, QStringLiteral("#666"));
    _retranslate();
}

SettingsDialogManager::~SettingsDialogManager() = default;

// Stacks the tabs, the status bar and the button row in one column. Derived dialogs insert widgets
// by index into this column and the button row, so the order here is something they rely on.
void SettingsDialogManager::_setup_layout() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    tab_widget_ = new QTabWidget(this);
    tab_widget_->setTabPosition(QTabWidget::North);
    layout->addWidget(tab_widget_);

    auto* status_bar = new QFrame(this);
    status_bar->setFrameStyle(QFrame::StyledPanel);
    status_bar->setMaximumHeight(30);
    auto* status_layout = new QHBoxLayout(status_bar);
    status_layout->setContentsMargins(10, 5, 10, 5);
    status_label_ = new QLabel(status_bar);
    status_layout->addWidget(status_label_);
    status_layout->addStretch();
    layout->addWidget(status_bar);

    auto* buttons = new QHBoxLayout();
    // Kept in a member so that a derived dialog can add its own buttons to the row.
    buttons_layout_ = buttons;
    reset_button_ = new QPushButton(this);
    apply_button_ = new QPushButton(this);
    // There are no edits yet, so there is nothing to apply; `_on_page_settings_changed` enables
    // the button later.
    apply_button_->setEnabled(false);
    ok_button_ = new QPushButton(this);
    // Makes Enter act as OK, which applies the draft and closes the dialog if that succeeds.
    ok_button_->setDefault(true);
    cancel_button_ = new QPushButton(this);
    // A stretch on each side of the reset button sets it apart from Apply, OK and Cancel, which
    // are pushed to the right edge.
    buttons->addStretch();
    buttons->addWidget(reset_button_);
    buttons->addStretch();
    buttons->addWidget(apply_button_);
    buttons->addWidget(ok_button_);
    buttons->addWidget(cancel_button_);
    layout->addLayout(buttons);

    connect(reset_button_, &QPushButton::clicked, this, [this] { _reset_to_defaults(); });
    connect(apply_button_, &QPushButton::clicked, this, [this] { _apply_settings(); });
    connect(ok_button_, &QPushButton::clicked, this, [this] { _on_ok(); });
    // `reject` hides the dialog without touching the pages, so unsaved edits are still there when
    // it is shown again.
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
}

// Creates the pages in tab order, which is also the order of `pages_` and so decides which page
// wins in a merge. If a constructor throws, the error is logged and the dialog goes on with the
// pages made so far. The pointers of the failed page and of those after it stay null, which is why
// other methods test them.
void SettingsDialogManager::_setup_pages(AutostartHook autostart) {
    try {
        general_page = new GeneralSettingsPage(store_, std::move(autostart), this);
        pages_.emplace_back("general", general_page);
        // The title is empty here and in the calls below; `_retranslate` fills it in, so the names
        // are kept in one place.
        tab_widget_->addTab(general_page, QString());
        auth_page = new AuthSettingsPage(store_, auth_manager_, this);
        pages_.emplace_back("auth", auth_page);
        tab_widget_->addTab(auth_page, QString());
        hotkey_page = new HotkeySettingsPage(store_, hotkey_config_, this);
        pages_.emplace_back("hotkeys", hotkey_page);
        tab_widget_->addTab(hotkey_page, QString());
        agent_page = new AgentSettingsPage(store_, ai_service_manager_, this);
        pages_.emplace_back("agents", agent_page);
        tab_widget_->addTab(agent_page, QString());
        provider_keys_page = new ProviderKeysSettingsPage(store_, ai_service_manager_, this);
        pages_.emplace_back("provider_keys", provider_keys_page);
        tab_widget_->addTab(provider_keys_page, QString());
        log_info(logger_, "Settings pages initialized");
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to setup settings pages: {}", e.what()));
    }
    if (provider_keys_page != nullptr) {
        // The page is the context object of this connection, so Qt drops it together with the page
        // and the captured pointer is not used afterwards. Announcements of other sections are
        // ignored.
        connect(&store_, &SettingsStore::changed, provider_keys_page,
                [page = provider_keys_page](SettingsSection section) {
                    if (section == SettingsSection::PROVIDERS) {
                        page->refresh_storage_location();
                    }
                });
    }
    if (auth_page != nullptr) {
        // Connects signal to signal: a logout on the page is passed on as the dialog's own
        // `account_changed`.
        connect(auth_page, &AuthSettingsPage::logged_out, this,
                &SettingsDialogManager::account_changed);
    }
    // Connected after all pages are built, so changes they signal while being constructed do not
    // reach the dialog. One page's change makes the dialog collect the edits of all pages again.
    for (const auto& [name, page] : pages_) {
        connect(page, &BaseSettingsPage::settings_changed, this,
                [this] { _on_page_settings_changed(); });
        connect(
            page, &BaseSettingsPage::status_update, this,
            [this](const QString& message, const QString& color) { _show_status(message, color); });
    }
}

ValueMap SettingsDialogManager::get_current_settings() const {
    ValueMap merged;
    for (const auto& [name, page] : pages_) {
        // A later page overrides an earlier one for the same key: if General holds 1 and Agents
        // holds 2, the merged value is 2.
        for (const auto& [key, value] : page->get_pending_changes()) {
            merged.insert_or_assign(key, value);
        }
    }
    return merged;
}

void SettingsDialogManager::show_page(SettingsPage page) {
    BaseSettingsPage* widget = nullptr;
    switch (page) {
        case SettingsPage::GENERAL:
            widget = general_page;
            break;
        case SettingsPage::AUTHENTICATION:
            widget = auth_page;
            break;
        case SettingsPage::HOTKEYS:
            widget = hotkey_page;
            break;
        case SettingsPage::AGENTS:
            widget = agent_page;
            break;
        case SettingsPage::PROVIDER_KEYS:
            widget = provider_keys_page;
            break;
    }
    // A page that could not be built has a null pointer, and the request then leaves the current
    // tab selected.
    if (widget != nullptr) {
        tab_widget_->setCurrentWidget(widget);
    }
}

void SettingsDialogManager::_collect_changes() {
    // Replaces the whole draft instead of adding to it, so a key that no page reports any longer
    // disappears.
    pending_changes_ = get_current_settings();
}

void SettingsDialogManager::_on_page_settings_changed() {
    try {
        _collect_changes();
        // Asks whether the values differ, not whether there are edits: with 30 stored, changing it
        // to 40 enables Apply, and typing 30 again disables it even if the page still reports the
        // key.
        apply_button_->setEnabled(store_.differs(pending_changes_));
    } catch (const std::exception& e) {
        // This runs from a signal, and Qt does not support exceptions leaving a slot, so they end
        // here; the button then keeps its previous state.
        log_error(logger_, fmt::format("Error handling page settings change: {}", e.what()));
    }
}

void SettingsDialogManager::_show_status(const QString& message, const QString& color) {
    // Forgets the dialog's own message, so that a later language change does not put it back over
    // this text.
    status_text_ = {};
    status_label_->setText(message);
    status_label_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

void SettingsDialogManager::_show_status(std::function<QString()> text, const QString& color) {
    // The other overload clears `status_text_`, so the function must be stored after that call;
    // stored before, it would be lost at once.
    _show_status(text(), color);
    status_text_ = std::move(text);
}

void SettingsDialogManager::changeEvent(QEvent* event) {
    // The tab widget is tested because `_retranslate` uses the widgets made in `_setup_layout`,
    // and a change event may arrive before they exist.
    if (event->type() == QEvent::LanguageChange && tab_widget_) {
        _retranslate();
    }
    QDialog::changeEvent(event);
}

void SettingsDialogManager::_retranslate() {
    setWindowTitle(tr("Dorvella - Settings"));
    const std::pair<QWidget*, QString> tabs[] = {
        {general_page, tr("General")},
        {auth_page, tr("Authentication")},
        {hotkey_page, tr("Hotkeys")},
        {agent_page, tr("Agents")},
        {provider_keys_page, tr("Provider Keys")},
    };
    for (const auto& [page, name] : tabs) {
        // Tabs are found by their page and not by a fixed number, so a missing page neither shifts
        // the names of the others nor leaves a name on the wrong tab.
        if (const int index = tab_widget_->indexOf(page); page != nullptr && index >= 0) {
            tab_widget_->setTabText(index, name);
        }
    }
    reset_button_->setText(tr("Reset to Defaults"));
    apply_button_->setText(tr("Apply"));
    ok_button_->setText(tr("OK"));
    cancel_button_->setText(tr("Cancel"));
    // Only the dialog's own messages have a function to ask again; a page's message stays in the
    // language it was sent in.
    if (status_text_) {
        status_label_->setText(status_text_());
    }
}

// Gathers the messages of all checks instead of stopping at the first, so the user sees every
// problem at once; an empty list means the draft may be committed. For example, one validator
// message and two hotkey conflicts with no page complaint give a list of three.
std::vector<std::string> SettingsDialogManager::_validate(const ValueMap& draft) const {
    std::vector<std::string> messages = validator_.validate_all_settings(draft).second;
    for (std::string& message : hotkey_conflicts_across_settings(store_, draft)) {
        messages.push_back(std::move(message));
    }
    for (const auto& [name, page] : pages_) {
        // The pages take no draft: each checks what it holds itself. The messages can be moved
        // because they belong to a temporary result that lasts as long as the loop.
        for (std::string& message : page->validate_settings().second) {
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

// Collects, commits, then lets the pages follow. It returns true once the store has accepted the
// draft, even if a page reports that it could not follow, and false on refusal or exception, which
// keeps the dialog open after OK.
bool SettingsDialogManager::_apply_settings() {
    try {
        auto timing = performance_monitor(logger_, "Settings Application");
        _collect_changes();
        // Worked out before the commit: afterwards the store holds the same values and there would
        // be no difference left to give to the pages.
        const ValueMap committed = store_.changes(pending_changes_);
        const CommitResult result = store_.commit(
            pending_changes_, [this](const ValueMap& draft) { return _validate(draft); });
        // The pages and the draft are left as they are, so the user can correct the values and try
        // again.
        if (!result.ok) {
            prompts_.warning(
                this, tr("Validation Error"),
                tr("Cannot apply settings:") + QStringLiteral("\n") + joined_lines(result.errors));
            _show_status([] { return tr("Settings not applied"); }, QStringLiteral("red"));
            return false;
        }
        bool all_followed = true;
        for (const auto& [name, page] : pages_) {
            // The call stands left of `&&` on purpose. With the operands swapped, the first page
            // to return false would keep `after_commit` from running on the pages behind it.
            all_followed = page->after_commit(committed) && all_followed;
            page->clear_pending_changes();
        }
        pending_changes_.clear();
        apply_button_->setEnabled(false);
        // If a page could not follow, the success message is left out and the status line keeps
        // what it shows, such as a message from that page.
        if (all_followed) {
            _show_status([] { return tr("All settings applied successfully"); },
                         QStringLiteral("green"));
        }
        log_info(logger_, fmt::format("Settings applied: {} changes", committed.size()));
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error applying settings: {}", e.what()));
        _show_status([] { return tr("Error applying settings"); }, QStringLiteral("red"));
        return false;
    }
}

void SettingsDialogManager::_on_ok() {
    // A draft that cannot be committed keeps the dialog open, so the user sees why.
    if (_apply_settings()) {
        accept();
    }
}

// Puts the defaults into the pages after a confirmation. Nothing reaches the store here, and
// answering No leaves pages and draft untouched.
void SettingsDialogManager::_reset_to_defaults() {
    try {
        if (!prompts_.question(this, tr("Reset to Defaults"),
                               tr("Are you sure you want to reset all settings to "
                                  "defaults?\nThis action cannot be undone."))) {
            return;
        }
        for (const auto& [name, page] : pages_) {
            page->reset_to_defaults();
        }
        // The defaults are now the pages' pending changes: Apply (or OK) stores them.
        _on_page_settings_changed();
        // Set after the pages have been reset, so it replaces any status a page sent while doing
        // so.
        _show_status([] { return tr("Settings reset to defaults"); }, QStringLiteral("green"));
        log_info(logger_, "All settings reset to defaults");
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error resetting to defaults: {}", e.what()));
    }
}

}  // namespace dorvella::ui
