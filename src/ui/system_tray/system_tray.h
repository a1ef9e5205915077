#pragma once

// The program's permanent piece of user interface: an icon in the notification area with a
// context menu. From it the user opens the floating window, switches the chat model among the
// models that have credentials, opens the settings dialog and quits; it also shows balloon
// notifications (the outcome of a model switch, and whatever the controller asks for).
//
// Menu, top to bottom: "Show Floating Window", "Recent Answers" (once the controller hands the
// list over: a click copies the answer), separator, "Switch Model" (only with an AI facade),
// separator, "Settings...", separator, "About" (disabled), separator, "Exit".
// "Switch Model" holds one submenu per provider with its models, then "Refresh Models" and the
// current model.
//
// Every operation catches its own failures and logs them; none reaches the caller.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/value.h"

class QAction;
class QActionGroup;
class QMenu;

namespace dorvella {

namespace windows_utils {
class ClipboardAccess;
}

class SettingsReader;
class Logger;
class SimpleAuthManager;

namespace ui {

class RecentAnswers;
class TrayModelService;
class TrayWindow;

class SystemTray : public QObject {
    Q_OBJECT

public:
    // Notification texts for a browser login that arrived while no login of this program was
    // pending (the controller decides when to show it).
    static constexpr const char* LOGIN_IGNORED_TITLE = QT_TR_NOOP("Login Ignored");
    static constexpr const char* LOGIN_IGNORED_MESSAGE = QT_TR_NOOP(
        "A browser login was ignored because it was not started from Dorvella Tool. To log in, "
        "open Settings... > Authentication and click Login.");
    static constexpr int LOGIN_IGNORED_DURATION_MS = 6000;

    // Creates the icon, then the menu, then connects the icon's activation. The floating window
    // and the AI facade are optional (see tray_window and tray_model_service in tray_services.h);
    // the login manager is only held. `settings` must outlive the tray.
    explicit SystemTray(const SettingsReader& settings,
                        std::unique_ptr<TrayWindow> floating_window = nullptr,
                        std::unique_ptr<TrayModelService> ai_service_manager = nullptr,
                        std::shared_ptr<SimpleAuthManager> auth_manager = nullptr,
                        QObject* parent = nullptr);
    ~SystemTray() override;

    // Adds "Recent Answers" under "Show Floating Window": the answers of `recent` (not owned;
    // newest first, as the menu opens), each copied by a click to `clipboard`, marked to be
    // kept out of clipboard histories.
    void set_recent_answers(const RecentAnswers* recent,
                            std::shared_ptr<windows_utils::ClipboardAccess> clipboard);
    QMenu* recent_menu() const { return recent_menu_; }

    // Shows the icon when the desktop has a notification area.
    void show();
    void hide();
    // A balloon with the Information icon, when ui.system_tray.show_notifications is true.
    void show_notification(const QString& title, const QString& message, int duration = 3000);
    // The balloon that says a browser login was ignored because no login of this program was
    // pending, and how to start one.
    void show_login_ignored_notification();
    void update_tooltip(const QString& text);
    // Rebuilds the "Switch Model" submenu in place from the facade's present models.
    void refresh_model_menu();
    // Logs only: the tray carries no account entries.
    void update_auth_status();

    // The parts, for the controller and for tests.
    QSystemTrayIcon* tray_icon() const { return tray_icon_.get(); }
    QMenu* tray_menu() const { return tray_menu_.get(); }
    QMenu* model_menu() const { return model_menu_; }
    // Model id -> its checkable entry in the submenu.
    const std::map<std::string, QAction*>& model_actions() const { return model_actions_; }
    QActionGroup* model_action_group() const { return model_action_group_; }

    // The icon file relative to the working folder, else under the program's folder; else the
    // drawn "AI" icon. Empty when even drawing fails.
    static QIcon create_icon();
    // The drawn fallback: 32x32, transparent, "AI" in bold 16-point Arial at the top left.
    static QIcon draw_fallback_icon();

signals:
    void show_floating_window_requested();
    void show_settings_requested();
    void exit_requested();
    // "Refresh Models": the user wants the providers asked for their models again.
    void refresh_models_requested();

protected:
    // The menu's texts anew when the interface's language changes.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Puts the balloon on screen (tests record it instead).
    virtual void present_message(const QString& title, const QString& message, int duration);

private:
    void _setup_tray_icon();
    void _setup_menu();
    void _setup_model_menu();
    // The fixed entries' texts in the interface's language.
    void _retranslate_menu();
    void _fill_model_menu();
    void _connect_signals();

    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void _show_floating_window();
    void _show_settings();
    void _show_about();
    void _exit_application();
    void _switch_model(const std::string& model_id);
    // Checks the entry of `model_id` (or none, when it has no entry).
    void _update_model_checkmarks(const std::string& model_id);
    // After a failed switch: the check mark back on the model in use (the facade's answer, else
    // the model in use before the switch).
    void _restore_model_checkmark();

    Logger& logger_;
    const SettingsReader& settings_;
    std::unique_ptr<TrayWindow> floating_window_;
    std::unique_ptr<TrayModelService> ai_service_manager_;
    std::shared_ptr<SimpleAuthManager> auth_manager_;

    std::unique_ptr<QMenu> tray_menu_;
    std::unique_ptr<QSystemTrayIcon> tray_icon_;
    QAction* show_window_action_ = nullptr;  // these four owned by tray_menu_
    QAction* settings_action_ = nullptr;
    QAction* about_action_ = nullptr;
    QAction* exit_action_ = nullptr;
    QMenu* model_menu_ = nullptr;   // owned by tray_menu_
    QMenu* recent_menu_ = nullptr;  // owned by tray_menu_
    QActionGroup* model_action_group_ = nullptr;
    std::map<std::string, QAction*> model_actions_;
    std::vector<QMenu*> provider_menus_;       // one per provider; owned by model_menu_
    std::optional<std::string> model_in_use_;  // as last known: at build and after a switch
};

}  // namespace ui
}  // namespace dorvella
