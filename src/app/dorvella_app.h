#pragma once

// The application controller: owns every long-lived component of the running program, builds
// them in a fixed order, wires their signals, decides which start-up failures stop the program,
// registers the zondrel: URL scheme, takes login callbacks from the callback channel and spreads
// their effect, and shows the missing-credentials dialog.
//
// Start-up order (initialize): configuration check, login manager, AI facade
// (the credentials dialog comes up from inside its initialisation when no model has
// credentials), floating window (shown and hidden 50 ms later so that it takes the focus
// properly the first time), tray, hotkey manager, callback server, URL-scheme registration.
// A failed check, validation or hook installation stops the start; a failed facade, callback
// server or registration is only logged, and a hotkey that cannot be registered is told to the
// user by a tray message (which opens the settings on the Hotkeys page) while the program runs.
//
// Threads: everything runs on the Qt main thread except _handle_auth_callback, which the
// callback server calls on its own thread; it touches only the login manager and the log, and
// hands the rest to the main thread with the queued auth_status_changed.
//
// SIGTERM and SIGINT (Linux) quit the program the same way as the tray's "Exit": the event
// loop ends and shutdown() runs, once.

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/application_controller.h"
#include "config/settings_store.h"
#include "platform/os.h"
#include "platform_integration/instance_action.h"
#include "services/ai/ai_service_manager.h"
#include "services/auth/simple_auth_manager.h"
#include "services/system/keystrand_hotkey_manager.h"
#include "utils/value.h"

class QSocketNotifier;

namespace dorvella {

class ConfigManager;
class PortalGlobalShortcuts;
class PortalKeyboard;
class Logger;
class SingleInstanceManager;
class SystemIntegrationService;

class AutostartSetting;

namespace ui {
class BackgroundCalls;
class AgentTextService;
class AnswerDelivery;
class DirectRewrite;
class InterfaceLanguage;
class SettingsDialog;
enum class SettingsPage;
class CredentialsErrorDialog;
class ModularFloatingWindow;
class RecentAnswers;
class DesktopNotifier;
class SystemTray;
class TrayModelService;
class TrayWindow;
}  // namespace ui

// What the controller is built with besides the OS facilities. Every member has the program's
// value by default; tests replace what they need to observe or answer.
struct DorvellaAppOptions {
    // The program's executable: its folder decides the configuration directory, and the URL
    // scheme starts it. The running executable when not given.
    std::optional<std::filesystem::path> executable;
    // What the URL scheme starts with --url-callback, and start at login starts: the launcher,
    // which any shortcut starts; `executable` when not given.
    std::optional<std::filesystem::path> url_callback_executable;
    // The login manager's browser, session file and clocks.
    SimpleAuthManagerOptions auth;
    // The AI facade's chat-call limits and provider addresses.
    AIServiceOptions ai;
    // How long after the start the providers and the gateway are first asked for their model
    // lists (until then the lists of the last run serve): the start itself stays free of the
    // network and of the chat transport's libraries.
    std::chrono::milliseconds model_discovery_delay{10000};
    // Runs the credentials dialog modally; QDialog::exec when empty.
    std::function<void(ui::CredentialsErrorDialog& dialog)> run_credentials_dialog;
    // Makes the tray; a ui::SystemTray when empty.
    std::function<std::unique_ptr<ui::SystemTray>(
        const SettingsReader& settings, std::unique_ptr<ui::TrayWindow> window,
        std::unique_ptr<ui::TrayModelService> models, std::shared_ptr<SimpleAuthManager> auth)>
        make_tray;
};

// The hotkey manager reaches the floating window through the controller, which builds the
// window when it is first shown and captures the application in front for the answer.
class DorvellaApp : public QObject, public IApplicationController, public IHotkeyWindow {
    Q_OBJECT

public:
    static constexpr const char* URL_SCHEME = "zondrel";
    static constexpr const char* HOTKEY_UNAVAILABLE_TITLE = QT_TR_NOOP("Hotkey Unavailable");
    static constexpr int HOTKEY_MESSAGE_DURATION_MS = 10000;

    // Opens the configuration store of the chosen configuration directory.
    explicit DorvellaApp(platform::Os os, DorvellaAppOptions options = {},
                         QObject* parent = nullptr);
    ~DorvellaApp() override;

    DorvellaApp(const DorvellaApp&) = delete;
    DorvellaApp& operator=(const DorvellaApp&) = delete;

    // True when the application is ready to run; false when the start must stop.
    bool initialize();
    // 0 after a successful initialize (the tray icon is then shown), 1 otherwise.
    int run() override;
    // Stops the callback server, removes the hook, closes the window, hides the tray icon.
    // Runs once; later calls do nothing.
    void shutdown() override;
    void set_tray_available(bool available) override { tray_available_ = available; }
    // "--show", "--toggle", "--agent <key>", "--dictate", "--settings", "--quit" (and the
    // desktop portal's shortcuts): what the hotkey, the tray's menu and its Exit do.
    void perform(const InstanceAction& action) override;

    // --- the floating window as the hotkeys (and the tray) show it ---
    // Remembers the application in front as where the next answer is typed.
    void capture_window_context() override;
    // With `clear_content` (the main hotkey, right after the capture) and `ui.use_selection`
    // on (the default), the window opens on the text selected in the captured application,
    // with the current agent; without a selection it opens empty.
    void show_at_cursor(bool clear_content) override;
    // The window on the text selected in the application in front, with the agent `agent_key`
    // chosen and the text processed at once; empty when nothing is selected. Captures the
    // application in front first (an agent's hotkey, the command line's --agent). An agent with
    // `replace_directly = true` rewrites the selection without the window instead.
    void show_for_agent(const std::string& agent_key) override;
    // Shows the window as a new session (capturing the application in front) when it is
    // hidden, then starts or stops dictation.
    void toggle_dictation() override;

    // --- handlers (connected in initialize) ---
    // On the callback server's thread.
    void _handle_auth_callback(const std::string& api_key, const std::string& username,
                               const std::optional<std::string>& email);
    void _update_components_after_auth();
    void _on_credentials_error(const dorvella::ValueMap& missing_info);
    void _on_login_requested();

    // --- settings routing (settings_routing.cpp) ---
    // Opens the settings dialog, creating it on the first request; the tray's "Settings...".
    void _show_settings_dialog();
    // Opens the settings dialog on one of its pages.
    void _show_settings_page(ui::SettingsPage page);
    // "Open Settings" of the credentials dialog: the dialog on its "Provider Keys" tab.
    void _on_settings_requested();
    // What follows the AI services taking up a change: the tray's model menu. (The hotkey
    // manager, the AI services and the floating window follow the settings store themselves;
    // the window's agent selector follows the AI services.)
    void _on_ai_settings_applied(dorvella::SettingsSection section);
    // The user logged out in the settings: the gateway's models go at once.
    void _on_account_changed();

    // --- model lists (model_lists.cpp) ---
    // Asks the user's providers for their models on a worker thread; when they have answered
    // (or timed out), the registry, the tray's menu and the window's selector follow. With
    // `tell_user` (the tray's "Refresh Models") a balloon says what was found. A refresh still
    // running is given up for the new one.
    void _refresh_models(bool tell_user);
    // The model the user chose is written to the settings, so the next start uses it.
    void _remember_current_model(const QString& model_id);
    // After a settings change: refreshes the model lists when the user's providers, or where
    // the lists of the built-in providers and the gateway come from (a key applied), changed.
    void _follow_custom_providers();
    // The credentials dialog found this server on the user's computer and the user chose it: it
    // becomes a provider of the user's, with its first model current.
    void _use_local_server(const ModelDiscovery& server);
    // The credentials dialog found no server there: the Provider Keys page says where it looked.
    void _on_local_server_not_found(const QString& tried);

    // --- the parts, for tests ---
    const std::filesystem::path& config_dir() const { return config_dir_; }
    ConfigManager& config_manager() const { return *config_manager_; }
    SettingsStore& settings_store() const { return *settings_store_; }
    const std::shared_ptr<SimpleAuthManager>& auth_manager() const { return auth_manager_; }
    AIServiceManager* ai_service_manager() const { return ai_service_manager_.get(); }
    // Built when first shown; asking for it builds it now (nothing before run() or after
    // shutdown() when it was never built).
    ui::ModularFloatingWindow* floating_window() { return _ensure_floating_window(); }
    ui::SystemTray* system_tray() const { return system_tray_.get(); }
    KeystrandHotkeyManager* hotkey_manager() const { return hotkey_manager_; }
    SingleInstanceManager* single_instance() const { return single_instance_.get(); }
    bool is_running() const { return is_running_; }
    // Nothing until the settings are first opened.
    ui::SettingsDialog* settings_dialog() const { return settings_dialog_.get(); }

signals:
    // A login callback was accepted (emitted on the callback server's thread).
    void auth_status_changed();

private:
    // State shared with the callback server's thread, which may outlive the controller: the
    // handler reaches the controller only while it is attached.
    struct CallbackGate;

    // Builds the floating window and its services, once, while running; the window (null when
    // it is not built).
    ui::ModularFloatingWindow* _ensure_floating_window();
    // The window as a new session on the selection of the application just captured, with
    // `agent_key` (the current agent when empty).
    void _show_on_selection(const QString& agent_key);
    void _register_url_scheme();
    // Makes the start-at-login entry follow `system.auto_start` (at each start).
    void _sync_autostart();
    // The start-at-login setting over the shell registration; nothing without one.
    std::shared_ptr<AutostartSetting> _autostart();
    void _watch_quit_signals();
    void _on_quit_signal();
    void _on_login_ignored();
    void _on_hotkey_unavailable(const QString& hotkey_string, const QString& reason);
    // A message for the user: a tray balloon, or a desktop notification without a tray.
    void _notify_user(const QString& title, const QString& message, int duration_ms);
    // Without a tray: says once, at the start, how to reach the program.
    void _announce_without_tray();
    // A Wayland session: asks the desktop's global-shortcuts portal for the hotkeys.
    void _start_portal_shortcuts();
    // What the session offers for hotkeys and typing, for the Hotkeys page (empty on X11).
    QString _session_note() const;
    void _show_session_note();
    void _start_portal_keyboard();
    // A click on a tray message: the settings on the Hotkeys page when the message was about an
    // unavailable hotkey.
    void _on_tray_message_clicked();
    // Lets the secrets kept in the desktop keyring arrive before the credentials check.
    void _wait_for_keyring_secrets();
    std::optional<std::filesystem::path> _executable() const;
    // An installed program's first start: settings.toml in the user's settings folder, from
    // the annotated example compiled into the program. Whether it created the file.
    bool _create_settings_from_example();
    // The new settings of an installed program take the start at login its installer set up
    // (the Windows installer's choice writes the Run value), which every start then keeps.
    void _adopt_installed_autostart();

    Logger& logger_;
    platform::Os os_;
    DorvellaAppOptions options_;
    std::filesystem::path config_dir_;
    bool installed_ = false;  // the package or installer declares the URL scheme; no per-user one
    std::unique_ptr<ConfigManager> config_manager_;
    std::unique_ptr<SettingsStore> settings_store_;
    // The interface's language, from the settings, before any window is built.
    std::unique_ptr<ui::InterfaceLanguage> interface_language_;

    // Declared in the order of construction: each is destroyed before what it uses.
    std::shared_ptr<SimpleAuthManager> auth_manager_;
    std::unique_ptr<AIServiceManager> ai_service_manager_;
    std::unique_ptr<SystemIntegrationService> system_service_;
    std::unique_ptr<ui::AnswerDelivery> answer_delivery_;
    std::unique_ptr<ui::AgentTextService> agent_text_;
    // The answers accepted in this run: the window steps through them, the tray copies them.
    std::unique_ptr<ui::RecentAnswers> recent_answers_;
    // The agents that replace the selection without the window (replace_directly).
    std::unique_ptr<ui::DirectRewrite> direct_rewrite_;
    std::unique_ptr<ui::ModularFloatingWindow> floating_window_;
    std::unique_ptr<ui::SystemTray> system_tray_;
    bool tray_available_ = true;
    std::unique_ptr<ui::DesktopNotifier> notifier_;     // without a tray only
    KeystrandHotkeyManager* hotkey_manager_ = nullptr;  // the process's single instance
    bool wayland_session_ = false;  // chosen once, at the start, from the session
    std::unique_ptr<PortalGlobalShortcuts> portal_shortcuts_;
    // Types into Wayland windows through the desktop's portal where the compositor has no
    // virtual keyboard (then it is the typing of os_.input_synthesis too).
    std::shared_ptr<PortalKeyboard> portal_keyboard_;
    // The portal's answer: the bound triggers ("Show window: Ctrl+Alt+O"), or why there are
    // none; empty while it is asked.
    QStringList portal_bound_;
    QString portal_unavailable_;
    std::unique_ptr<SingleInstanceManager> single_instance_;
    std::shared_ptr<CallbackGate> callback_gate_;
    std::shared_ptr<AutostartSetting> autostart_;
    // Created on the first request and kept for the life of the controller.
    std::unique_ptr<ui::SettingsDialog> settings_dialog_;

    // Messages about unavailable hotkeys found before the tray icon was shown (the start): shown
    // right after it.
    std::vector<std::pair<QString, QString>> unavailable_before_tray_;
    // The last tray message was about an unavailable hotkey.
    bool hotkey_message_shown_ = false;
    // The model-list refreshes; declared after the AI facade they use, so destroyed first.
    std::unique_ptr<ui::BackgroundCalls> model_refresh_;
    // The user's providers as the last refresh saw them in the settings.
    Value custom_providers_seen_;
    // The built-in providers' and the gateway's list sources as the last refresh saw them.
    std::vector<ModelListSource> list_sources_seen_;

    QSocketNotifier* quit_notifier_ = nullptr;
    bool quit_requested_ = false;
    bool is_running_ = false;
    bool shut_down_ = false;
};

}  // namespace dorvella
