/*
 * Builds the tray icon and its context menu, and turns clicks into signals, calls on the floating
 * window or model switches. The constructor sets up the icon first, because the menu is attached
 * to it and the click handler is connected to it. The fixed entries are made once and only
 * retitled, the model submenu is rebuilt whole from the model service, and the recent answers are
 * filled in each time their submenu opens. model_actions_, provider_menus_ and model_in_use_
 * describe the model submenu as last built and must change together with it. Setup steps log their
 * exceptions, so the object still constructs without an icon or a menu.
 */
#include "ui/system_tray/system_tray.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <utility>

#include "config/settings_reader.h"
#include "platform_integration/windows_utils.h"
#include "ui/app_resources.h"
#include "ui/system_tray/tray_services.h"
#include "ui/windows/floating_window/recent_answers.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

constexpr LogCategory kCategory = LogCategory::UI;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A string field of a model's information; nothing when absent or not text.
std::optional<std::string> text_field(const ValueMap& info, std::string_view key) {
    const Value* value = info.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const std::string* text = value->as_string()) {
        return *text;
    }
    return std::nullopt;
}

// Returns a reference, so the fallback has to be a static map that outlives the call;
// _fill_model_menu keeps pointers to these maps. A model whose value is not a map is therefore
// still listed, under "Unknown" and with its id as the label.
const ValueMap& info_of(const Value& value) {
    static const ValueMap empty;
    const ValueMap* map = value.as_map();
    return map != nullptr ? *map : empty;
}

// The title of a model's provider submenu: the name the user gave their provider, else the
// entry's provider; empty when it has neither (the menu then says "Unknown").
std::string provider_title(const ValueMap& info) {
    // Empty text counts as absent: a provider_name of "" with a provider of "openai" gives
    // "openai".
    for (const char* key : {"provider_name", "provider"}) {
        if (std::optional<std::string> text = text_field(info, key); text && !text->empty()) {
            return *text;
        }
    }
    return {};
}

// The separator goes before each part but the first: "a" and "b" with ", " give "a, b", and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

}  // namespace

SystemTray::SystemTray(const SettingsReader& settings, std::unique_ptr<TrayWindow> floating_window,
                       std::unique_ptr<TrayModelService> ai_service_manager,
                       std::shared_ptr<SimpleAuthManager> auth_manager, QObject* parent)
    : QObject(parent),
      logger_(setup_logger("system_tray", kCategory)),
      settings_(settings),
      floating_window_(std::move(floating_window)),
      ai_service_manager_(std::move(ai_service_manager)),
      auth_manager_(std::move(auth_manager)) {
    _setup_tray_icon();
    _setup_menu();
    _connect_signals();
}

SystemTray::~SystemTray() = default;

// An icon can be non-null and still report no sizes, for instance when its image could not be
// loaded, so both cases lead to the drawn one.
QIcon SystemTray::create_icon() {
    QIcon icon = app_icon();
    if (icon.isNull() || icon.availableSizes().isEmpty()) {
        return draw_fallback_icon();
    }
    return icon;
}

QIcon SystemTray::draw_fallback_icon() {
    QPixmap pixmap(32, 32);
    // A new pixmap has undefined content; filling it with alpha 0 makes the background
    // transparent.
    pixmap.fill(QColor(0, 0, 0, 0));
    {
        // The inner scope destroys the painter, which ends the drawing before the pixmap is
        // wrapped in an icon. With flags of 0 the text starts at the top left of the 32 by 32
        // area.
        QPainter painter(&pixmap);
        painter.setFont(QFont(QStringLiteral("Arial"), 16, QFont::Bold));
        painter.setPen(QColor(201, 228, 126));
        painter.drawText(pixmap.rect(), 0, QStringLiteral("AI"));
    }
    return QIcon(pixmap);
}

void SystemTray::_setup_tray_icon() {
    try {
        tray_icon_ = std::make_unique<QSystemTrayIcon>();
        QIcon icon;
        // Caught separately from the outer block: when the drawing of the icon fails, tray_icon_
        // still gets an empty icon and its tooltip, and the menu can be attached to it.
        try {
            icon = create_icon();
        } catch (const std::exception& e) {
            log_error(logger_, fmt::format("Failed to create icon: {}", e.what()), {}, e);
        }
        tray_icon_->setIcon(icon);
        tray_icon_->setToolTip(QStringLiteral("Dorvella Tool"));
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to setup tray icon: {}", e.what()), {}, e);
    }
}

void SystemTray::_setup_menu() {
    try {
        tray_menu_ = std::make_unique<QMenu>();

        // The fixed actions start without text. _retranslate_menu names them below, so the first
        // display and a later change of language use the same strings.
        show_window_action_ = tray_menu_->addAction(QString());
        connect(show_window_action_, &QAction::triggered, this, &SystemTray::_show_floating_window);
        tray_menu_->addSeparator();

        _setup_model_menu();
        tray_menu_->addSeparator();

        settings_action_ = tray_menu_->addAction(QString());
        connect(settings_action_, &QAction::triggered, this, &SystemTray::_show_settings);
        tray_menu_->addSeparator();

        about_action_ = tray_menu_->addAction(QString());
        about_action_->setEnabled(false);
        connect(about_action_, &QAction::triggered, this, &SystemTray::_show_about);
        tray_menu_->addSeparator();

        exit_action_ = tray_menu_->addAction(QString());
        connect(exit_action_, &QAction::triggered, this, &SystemTray::_exit_application);

        _retranslate_menu();
        // The menu is a widget: it is told when the interface's language changes.
        tray_menu_->installEventFilter(this);
        // The tray icon does not take ownership of the menu; tray_menu_ keeps it alive. Because
        // this is the last step, a setup that throws earlier leaves the icon without a menu.
        if (tray_icon_) {
            tray_icon_->setContextMenu(tray_menu_.get());
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to setup tray menu: {}", e.what()), {}, e);
    }
}

void SystemTray::set_recent_answers(const RecentAnswers* recent,
                                    std::shared_ptr<windows_utils::ClipboardAccess> clipboard) {
    // The submenu is added once; a further call, or one without a menu, a list or a clipboard,
    // changes nothing. `recent` is held as a plain pointer and must outlive the submenu's use,
    // while the clipboard is kept alive by the handlers' shared pointers.
    if (!tray_menu_ || recent == nullptr || !clipboard || recent_menu_ != nullptr) {
        return;
    }
    const QList<QAction*> actions = tray_menu_->actions();
    recent_menu_ = new QMenu(tr("Recent Answers"), tray_menu_.get());
    // actions[1] is the separator after "Show Floating Window", so the submenu lands directly
    // below that entry. A null position appends it at the end.
    tray_menu_->insertMenu(actions.size() > 1 ? actions[1] : nullptr, recent_menu_);
    // Filled as it opens, so it shows the answers of this moment.
    connect(recent_menu_, &QMenu::aboutToShow, this, [this, recent, clipboard] {
        // Deletes the actions of the previous opening together with their handlers, which hold
        // copies of the old answers.
        recent_menu_->clear();
        if (recent->entries().empty()) {
            recent_menu_->addAction(tr("No answers yet"))->setEnabled(false);
            return;
        }
        for (const RecentAnswer& entry : recent->entries()) {
            // Line breaks and runs of spaces become single spaces, so an answer of several lines
            // fits one menu entry.
            QString label = entry.answer.simplified();
            // A label of 50 units stays whole. One of 51 is cut to 49 plus the ellipsis, 50 in
            // all; when unit 48, the last one kept, is the first half of a pair, the cut is at 48
            // and the result has 49. Doubling "&" comes after the cut, so it does not count
            // towards the limit.
            if (label.size() > 50) {
                // Never half of a surrogate pair.
                const qsizetype cut = label[48].isHighSurrogate() ? 48 : 49;
                label = label.left(cut) + QChar(0x2026);
            }
            // "&" would be a mnemonic in a menu label.
            QAction* action = recent_menu_->addAction(label.replace('&', QStringLiteral("&&")));
            action->setToolTip(entry.text);
            // The handler copies the whole answer, not the shortened label. It needs its own copy
            // because `entry` refers into the list, which may change after the menu was filled.
            const std::string answer = entry.answer.toStdString();
            connect(action, &QAction::triggered, this, [this, clipboard, answer] {
                try {
                    clipboard->offer_for_paste(windows_utils::Selection::CLIPBOARD, answer);
                    log_info(logger_, "A recent answer was copied to the clipboard");
                } catch (const std::exception& e) {
                    log_error(logger_, "Failed to copy the recent answer", {}, e);
                }
            });
        }
    });
}

void SystemTray::_setup_model_menu() {
    // Without a model service model_menu_ stays null, and refresh_model_menu takes that as nothing
    // to do.
    if (!ai_service_manager_) {
        return;
    }
    try {
        model_menu_ = tray_menu_->addMenu(tr("Switch Model"));
        model_action_group_ = new QActionGroup(this);
        // Exclusive, so that checking one model unchecks the previous one, across all provider
        // submenus; _update_model_checkmarks relies on this.
        model_action_group_->setExclusive(true);
        _fill_model_menu();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to setup model menu: {}", e.what()), {}, e);
    }
}

void SystemTray::_fill_model_menu() {
    // Expects an empty model_menu_ and emptied bookkeeping, as at first setup or after the
    // clearing in refresh_model_menu. `models` has to live until the end of this method, because
    // the entries below point into it.
    const ValueMap models = ai_service_manager_->get_initialized_models();
    const std::optional<std::string> current = ai_service_manager_->get_current_model();
    // Remembered for _restore_model_checkmark, which falls back on it when the service cannot be
    // asked.
    model_in_use_ = current;

    // Used for both the empty and the filled menu, so a refresh can be requested even when no
    // model is available. The entry only emits a signal; the menu changes once refresh_model_menu
    // is called.
    const auto add_refresh = [this] {
        QAction* refresh = model_menu_->addAction(tr("Refresh Models"));
        connect(refresh, &QAction::triggered, this, [this] {
            log_info(logger_, "Model lists refresh requested", kCategory);
            emit refresh_models_requested();
        });
    };
    if (models.empty()) {
        QAction* none = model_menu_->addAction(tr("No models available - Check credentials"));
        none->setEnabled(false);
        model_menu_->addSeparator();
        add_refresh();
        return;
    }

    struct Entry {
        std::string id;
        const ValueMap* info;
    };
    // One submenu per provider, in the order the registry first lists them.
    std::vector<std::pair<std::string, std::vector<Entry>>> by_provider;
    // Models a, b and c of providers X, Y and X give two groups: X with a and c, then Y with b.
    // The linear search keeps this first-seen order, which a map sorted by title would lose.
    for (const auto& [id, value] : models) {
        const ValueMap& info = info_of(value);
        const std::string title = provider_title(info);
        auto group = std::find_if(by_provider.begin(), by_provider.end(),
                                  [&](const auto& item) { return item.first == title; });
        if (group == by_provider.end()) {
            by_provider.emplace_back(title, std::vector<Entry>{});
            // emplace_back may move the vector's storage and invalidate `group`, so the iterator
            // is taken anew from the end.
            group = std::prev(by_provider.end());
        }
        group->second.push_back(Entry{id, &info});
    }

    for (auto& [title, entries] : by_provider) {
        // Compares bytes, so "Zeta" comes before "alpha". Models without a name compare as empty
        // text and come first; equal names keep the order in which the service listed them.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return text_field(*a.info, "name").value_or("") <
                   text_field(*b.info, "name").value_or("");
        });

        // "&" would make the next letter a shortcut: a provider's own name is shown as it is.
        const QString shown_title = title.empty() ? tr("Unknown") : qs(title);
        auto* submenu = new QMenu(
            QString(shown_title).replace(QLatin1Char('&'), QStringLiteral("&&")), model_menu_);
        // Menus do not show the tooltips of their actions by default, and the models' descriptions
        // are given as tooltips.
        submenu->setToolTipsVisible(true);
        model_menu_->addMenu(submenu);
        // Kept because clearing model_menu_ takes the submenu's entry away but does not delete the
        // submenu itself.
        provider_menus_.push_back(submenu);

        for (const Entry& entry : entries) {
            std::string display = text_field(*entry.info, "name").value_or("");
            if (display.empty()) {
                display = entry.id;
            }
            QAction* action =
                submenu->addAction(qs(display).replace(QLatin1Char('&'), QStringLiteral("&&")));
            action->setCheckable(true);
            model_action_group_->addAction(action);
            // No entry is checked when no model is in use or when the one in use is not listed.
            action->setChecked(current.has_value() && entry.id == *current);
            const std::optional<std::string> description = text_field(*entry.info, "description");
            action->setToolTip(description ? qs(*description) : tr("No description available"));
            model_actions_[entry.id] = action;
            // Connected to `triggered`, which setChecked does not emit, so setting a checkmark
            // from code never starts a switch. The id is captured by value because `entry` is gone
            // by the time of a click.
            connect(action, &QAction::triggered, this,
                    [this, id = entry.id] { _switch_model(id); });
        }
    }

    model_menu_->addSeparator();
    add_refresh();
    // The line shows "none" without a model in use. A model that is not in the list, or is listed
    // without a name field, appears by its id.
    QString current_display = tr("none");
    if (current) {
        current_display = qs(*current);
        if (const Value* info = models.find(*current)) {
            current_display = qs(text_field(info_of(*info), "name").value_or(*current));
        }
    }
    QAction* current_entry = model_menu_->addAction(tr("Current: %1").arg(current_display));
    current_entry->setEnabled(false);
}

void SystemTray::_connect_signals() {
    try {
        if (!tray_icon_) {
            // Thrown only to reach the handler below, so a missing icon is logged in the same way
            // as a failed connection.
            throw std::runtime_error("no tray icon");
        }
        connect(tray_icon_.get(), &QSystemTrayIcon::activated, this,
                &SystemTray::_on_tray_activated);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to connect tray signals: {}", e.what()), {}, e);
    }
}

void SystemTray::_on_tray_activated(QSystemTrayIcon::ActivationReason reason) {
    // The context menu opens by the platform's own gesture; of the rest only a double click
    // acts.
    if (reason == QSystemTrayIcon::DoubleClick) {
        _show_floating_window();
    }
}

void SystemTray::_show_floating_window() {
    try {
        // The signal is emitted with or without a window of this object's own, but not when
        // showing the window throws.
        if (floating_window_) {
            floating_window_->show_at_cursor();
        }
        emit show_floating_window_requested();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to show floating window: {}", e.what()), {}, e);
    }
}

void SystemTray::_show_settings() {
    try {
        log_info(logger_, "Settings requested from system tray");
        emit show_settings_requested();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to handle settings request: {}", e.what()), {}, e);
    }
}

void SystemTray::_show_about() {
    log_info(logger_, "About requested (not implemented in P0)");
}

void SystemTray::_exit_application() {
    try {
        log_info(logger_, "Exit requested from system tray");
        // Emitted before quit(), so that directly connected receivers run before the application
        // is asked to end.
        emit exit_requested();
        QApplication::quit();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to handle exit request: {}", e.what()), {}, e);
    }
}

void SystemTray::_switch_model(const std::string& model_id) {
    if (!ai_service_manager_) {
        log_error(logger_, "AI service manager not available for model switch");
        return;
    }
    try {
        log_info(logger_, fmt::format("Attempting to switch model to: {}", model_id),
                 LogFields{{"target_model", model_id}});
        // A refusal (false) and an exception get different messages, but both end in
        // _restore_model_checkmark.
        if (ai_service_manager_->switch_model(model_id)) {
            model_in_use_ = model_id;
            _update_model_checkmarks(model_id);
            show_notification(tr("Model Switched"),
                              tr("Successfully switched to %1").arg(qs(model_id)), 2000);
            log_info(logger_, fmt::format("Model successfully switched to: {}", model_id));
            log_info(
                logger_,
                "Agents reinitialized: " + join(ai_service_manager_->get_available_agents(), ", "),
                LogCategory::AI);
        } else {
            show_notification(tr("Model Switch Failed"),
                              tr("Failed to switch to %1").arg(qs(model_id)), 3000);
            log_error(logger_, fmt::format("Failed to switch to model: {}", model_id));
            // A click checks the entry before this handler runs, so after a failed switch the mark
            // stands on the wrong model and has to be moved back.
            _restore_model_checkmark();
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error switching model to {}: {}", model_id, e.what()), {},
                  e);
        show_notification(tr("Model Switch Error"),
                          tr("Error switching model: %1").arg(QString::fromUtf8(e.what())), 3000);
        _restore_model_checkmark();
    }
}

void SystemTray::_restore_model_checkmark() {
    try {
        // Asks the service instead of assuming that the earlier model is still in use, since a
        // failed switch may have left another state. If this throws, model_in_use_ keeps its last
        // known value and the mark is set from that.
        model_in_use_ = ai_service_manager_->get_current_model();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to update model checkmarks: {}", e.what()), {}, e);
    }
    // No model in use becomes "", which is looked up like an id and, when not found, clears the
    // mark.
    _update_model_checkmarks(model_in_use_.value_or(""));
}

void SystemTray::_update_model_checkmarks(const std::string& model_id) {
    try {
        auto found = model_actions_.find(model_id);
        if (found != model_actions_.end()) {
            // The exclusive group takes the mark off the previous entry. Only for an id without an
            // entry is it removed by hand; setChecked(false) can do so although a user's click
            // cannot uncheck an entry of such a group.
            found->second->setChecked(true);
        } else if (model_action_group_ != nullptr) {
            if (QAction* checked = model_action_group_->checkedAction()) {
                checked->setChecked(false);
            }
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to update model checkmarks: {}", e.what()), {}, e);
    }
}

void SystemTray::show() {
    try {
        // Asked anew at each call. Without a tray the icon is not told to show itself, and nothing
        // here tries again, so show() must be called once more when a tray has appeared.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            if (tray_icon_) {
                tray_icon_->show();
            }
            log_info(logger_, "System tray icon shown");
        } else {
            log_warning(logger_, "System tray not available");
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to show system tray: {}", e.what()), {}, e);
    }
}

void SystemTray::hide() {
    try {
        if (tray_icon_) {
            tray_icon_->hide();
        }
        log_info(logger_, "System tray icon hidden");
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to hide system tray: {}", e.what()), {}, e);
    }
}

void SystemTray::show_notification(const QString& title, const QString& message, int duration) {
    try {
        // present_message uses tray_icon_ without a check, so this test has to come first. The
        // user's setting is read at each call, not kept.
        if (!tray_icon_) {
            return;
        }
        if (!settings_.get<keys::ShowNotifications>()) {
            return;
        }
        present_message(title, message, duration);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to show notification: {}", e.what()), {}, e);
    }
}

void SystemTray::present_message(const QString& title, const QString& message, int duration) {
    // Requires an existing tray_icon_ and does not look at the notification setting;
    // show_notification does both checks. The duration is in milliseconds and only a hint, which
    // the platform may ignore.
    tray_icon_->showMessage(title, message, QSystemTrayIcon::Information, duration);
}

void SystemTray::show_login_ignored_notification() {
    // The constants are translated at the time of the call, so the message follows the current
    // language.
    show_notification(tr(LOGIN_IGNORED_TITLE), tr(LOGIN_IGNORED_MESSAGE),
                      LOGIN_IGNORED_DURATION_MS);
}

void SystemTray::_retranslate_menu() {
    // Covers only what is built once. The entries inside the model submenu get their texts in
    // _fill_model_menu and need a rebuild, and those of the recent answers are made anew at each
    // opening.
    const std::pair<QAction*, QString> entries[] = {
        {show_window_action_, tr("Show Floating Window")},
        {settings_action_, tr("Settings...")},
        {about_action_, tr("About")},
        {exit_action_, tr("Exit")}};
    for (const auto& [action, text] : entries) {
        if (action != nullptr) {  // null when the menu's setup failed part way
            action->setText(text);
        }
    }
    if (recent_menu_ != nullptr) {
        recent_menu_->setTitle(tr("Recent Answers"));
    }
    if (model_menu_ != nullptr) {
        model_menu_->setTitle(tr("Switch Model"));
    }
}

bool SystemTray::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tray_menu_.get() && event->type() == QEvent::LanguageChange) {
        try {
            _retranslate_menu();
            refresh_model_menu();  // its fixed entries and the "Current:" line
        } catch (const std::exception& e) {
            log_error(logger_, fmt::format("Failed to retranslate the tray menu: {}", e.what()), {},
                      e);
        }
    }
    // The event is only observed: the base class returns false, so the menu still handles the
    // language change itself.
    return QObject::eventFilter(watched, event);
}

void SystemTray::update_tooltip(const QString& text) {
    try {
        if (tray_icon_) {
            tray_icon_->setToolTip(text);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to update tooltip: {}", e.what()), {}, e);
    }
}

void SystemTray::refresh_model_menu() {
    if (model_menu_ == nullptr || !ai_service_manager_) {
        return;
    }
    try {
        // The old entries leave the group at once; their menus go when control returns to the
        // event loop, so a rebuild started from one of their own handlers is safe.
        for (const auto& [id, action] : model_actions_) {
            model_action_group_->removeAction(action);
        }
        // The map would otherwise keep pointers to actions that go with their submenus, and
        // _update_model_checkmarks could follow one for a model no longer listed.
        model_actions_.clear();
        // Deletes the entries the menu owns, such as the refresh and "Current:" lines. The
        // provider submenus are only taken out of it, which is why the loop below deletes them.
        model_menu_->clear();
        for (QMenu* submenu : provider_menus_) {
            submenu->deleteLater();
        }
        provider_menus_.clear();
        // Reads the models and the one in use again, so the checkmark and the "Current:" line also
        // catch up with a switch made elsewhere.
        _fill_model_menu();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to refresh model menu: {}", e.what()), {}, e);
    }
}

void SystemTray::update_auth_status() {
    log_info(logger_, "External auth status update ignored (user version)");
}

}  // namespace dorvella::ui
