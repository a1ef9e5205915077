/*
 * Builds the application's components in dependency order, connects them and takes them down
 * again. The constructor settles the configuration; run() calls initialize(), which creates login,
 * AI services, tray, hotkeys and callback server, and then sets is_running_, which gates the
 * window and the commands. The floating window and its helpers are built on first use by
 * _ensure_floating_window(), which the hotkey, tray and command routes share. Login callbacks and
 * commands arrive on the callback server's thread, pass through CallbackGate and reach the
 * components as queued calls on the main thread. shutdown() closes that gate before it stops the
 * components.
 */
#include "app/dorvella_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "app/config_directory.h"
#include "config/config_manager.h"
#include "config/config_validator.h"
#include "config/hotkey_config.h"
#include "platform/atomic_file.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform_integration/injection_waiter.h"
#include "platform_integration/single_instance_manager.h"
#include "platform_integration/system_integration_service.h"
#include "services/system/autostart_setting.h"
#include "services/system/keystrand_hotkey_manager.h"
#include "services/system/portal_global_shortcuts.h"
#include "services/system/portal_keyboard.h"
#include "services/user_messages.h"
#include "services/voice/voice_service.h"
#include "ui/app_resources.h"
#include "ui/background_call.h"
#include "ui/dialogs/credentials_error_dialog.h"
#include "ui/interface_language.h"
#include "ui/settings/pages/auth_settings_page.h"
#include "ui/settings/pages/hotkey_settings_page.h"
#include "ui/system_tray/desktop_notifier.h"
#include "ui/system_tray/system_tray.h"
#include "ui/system_tray/tray_services.h"
#include "ui/windows/floating_window/answer_delivery.h"
#include "ui/windows/floating_window/direct_rewrite.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/floating_window/recent_answers.h"
#include "ui/windows/floating_window/window_service_adapters.h"
#include "ui/windows/floating_window/window_services.h"
#include "ui/windows/settings/settings_dialog.h"
#include "utils/logging.h"
#include "utils/os_support.h"

namespace dorvella {

namespace {

Logger& app_logger() {
    return setup_logger("dorvella_app", LogCategory::SYSTEM);
}

std::string_view signal_name(int signal_number) {
    switch (signal_number) {
        case platform::QUIT_SIGNAL_TERM:
            return "SIGTERM";
        case platform::QUIT_SIGNAL_INT:
            return "SIGINT";
        // The text goes straight into the log line "Received {}, quitting", so an unknown number
        // still reads as a sentence.
        default:
            return "a quit signal";
    }
}

// The tray's "Show Floating Window" captures the application in front first, as the hotkey
// does, so that the answer never goes to a window captured minutes ago.
class CapturingTrayWindow final : public ui::TrayWindow {
public:
    // Holds a plain reference: the application object owns the tray that owns this adapter, so the
    // reference lasts as long as it is needed.
    explicit CapturingTrayWindow(IHotkeyWindow& app) : app_(app) {}
    void show_at_cursor() override {
        app_.capture_window_context();
        // false keeps the window's content, and it also keeps DorvellaApp::show_at_cursor() from
        // reading the selection, which it does only when the content is to be cleared.
        app_.show_at_cursor(false);
    }

private:
    IHotkeyWindow& app_;
};

}  // namespace

// Shared by the application and the callback server's handlers through a shared_ptr, so a handler
// that runs late still finds a valid gate. A handler holds the mutex for as long as it uses `app`;
// whoever sets `app` to null under the mutex therefore waits for a running handler and knows that
// no later one will touch the object.
struct DorvellaApp::CallbackGate {
    std::mutex mutex;
    DorvellaApp* app = nullptr;  // null once detached
};

// The order matters: the folder is chosen first, the example settings are written before the
// ConfigManager is built on that folder, and the store and the interface language are built on top
// of the manager.
DorvellaApp::DorvellaApp(platform::Os os, DorvellaAppOptions options, QObject* parent)
    : QObject(parent),
      logger_(app_logger()),
      os_(std::move(os)),
      options_(std::move(options)),
      callback_gate_(std::make_shared<CallbackGate>()) {
    const ConfigDirectory chosen = choose_config_directory(_executable(), logger_);
    config_dir_ = chosen.dir;
    installed_ = chosen.installed;
    // Only the per-user folder is filled from the example. A portable folder is left as it was
    // found.
    const bool created = chosen.per_user && _create_settings_from_example();
    config_manager_ =
        std::make_unique<ConfigManager>(config_dir_, os_.data_protection, os_.secret_storage);
    // `created` is true only on the start that wrote the settings file, so the installation's
    // autostart is taken over once. On later starts the file exists and the user's own choice
    // stands.
    if (created && installed_) {
        _adopt_installed_autostart();
    }
    settings_store_ = std::make_unique<SettingsStore>(*config_manager_);
    // Keys read from the keyring arrive after start (a keyring may prompt first): the running
    // components read them again, and the settings dialog shows where keys are kept.
    SettingsStore* store = settings_store_.get();
    config_manager_->on_secrets_changed([store] {
        // The store is the context object of the queued call: the signals are emitted on the
        // store's thread, and Qt drops a call still waiting when the store is destroyed.
        QMetaObject::invokeMethod(
            store,
            [store] {
                emit store->changed(SettingsSection::PROVIDERS);
                emit store->changed(SettingsSection::AI_SERVICES);
            },
            Qt::QueuedConnection);
    });
    interface_language_ = std::make_unique<ui::InterfaceLanguage>(*settings_store_);
}

// Cuts the ways back into this object before its members go: first the keyring announcement, then
// the server's handlers, then the hotkey manager. It does not rely on shutdown() having run, since
// a failed start may end without it.
DorvellaApp::~DorvellaApp() {
    if (config_manager_ != nullptr) {
        // The handler captured a raw pointer to the settings store, so it is taken out while the
        // store still exists.
        config_manager_->on_secrets_changed({});
    }
    {
        // Waits for a login callback that is being handled at this moment; handlers that come
        // later find null and do nothing.
        std::lock_guard lock(callback_gate_->mutex);
        callback_gate_->app = nullptr;
    }
    if (hotkey_manager_ != nullptr) {
        // The instance holds the window adapter and the store, which end with this object.
        KeystrandHotkeyManager::release_instance();
        hotkey_manager_ = nullptr;
    }
    // quit_notifier_ is set only after install() succeeded, so signals that were not installed are
    // not uninstalled here.
    if (quit_notifier_ != nullptr && os_.quit_signals) {
        os_.quit_signals->uninstall();
    }
}

std::optional<std::filesystem::path> DorvellaApp::_executable() const {
    // A path given in the options takes precedence over the one the system reports. The result may
    // be empty, which the callers have to handle.
    return options_.executable ? options_.executable : os::executable_path();
}

// Returns true only when this call wrote the file. An existing file, an empty example, and a
// folder or file that cannot be created all give false, and the start goes on without the example.
bool DorvellaApp::_create_settings_from_example() {
    const std::filesystem::path settings = config_dir_ / "settings.toml";
    std::error_code ec;
    // Looks at the entry itself and not at a link's target: a settings.toml that is a dangling
    // link counts as present and is not replaced.
    if (std::filesystem::exists(std::filesystem::symlink_status(settings, ec))) {
        return false;
    }
    const QByteArray content = ui::example_settings();
    if (content.isEmpty()) {
        log_error(logger_, "The example settings are missing from the program",
                  LogCategory::CONFIG);
        return false;
    }
    if (!os::create_private_dir(config_dir_)) {
        log_error(logger_,
                  fmt::format("Cannot create the settings folder {}", config_dir_.string()),
                  LogCategory::CONFIG);
        return false;
    }
    // The content is passed with its explicit size, so the write does not depend on a terminating
    // zero byte.
    platform::Result<void> written = platform::write_file_atomically(
        settings, std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
    if (!written) {
        log_error(logger_,
                  fmt::format("Cannot create {}: {}", settings.string(),
                              platform::to_string(written.error())),
                  LogCategory::CONFIG);
        return false;
    }
    log_info(logger_, fmt::format("Created {} from the example settings", settings.string()),
             LogCategory::CONFIG);
    return true;
}

// Copies the autostart state the installation left on the system into the new settings file, whose
// example value knows nothing of it. Needs config_manager_, so it can run only after the manager
// is built.
void DorvellaApp::_adopt_installed_autostart() {
    if (!os_.shell_registration) {
        return;
    }
    platform::Result<bool> enabled = os_.shell_registration->autostart_enabled();
    // A state that cannot be read is treated like autostart being off: the settings stay as the
    // example has them.
    if (!enabled || !*enabled) {
        return;
    }
    // save() runs only when set() accepted the value; a failure of either ends in the same error
    // message.
    if (config_manager_->set("system.auto_start", Value(true)) && config_manager_->save()) {
        log_info(logger_, "Start at login is on, as the installation set it up",
                 LogCategory::CONFIG);
    } else {
        log_error(logger_, "Cannot keep the installation's start at login in the settings",
                  LogCategory::CONFIG);
    }
}

// Returns false when the configuration is rejected, when the hotkey manager cannot be enabled, or
// on an exception. Other failures (the AI services, single hotkeys, the callback server, the URL
// scheme) are logged and the start goes on with less. The steps depend on each other:
// configuration before login, login before the AI services, and both before the tray, which is
// handed all of them.
bool DorvellaApp::initialize() {
    auto whole = performance_monitor(logger_, "Application Initialization", LogCategory::SYSTEM);
    try {
        // 1.
        log_info(logger_, "Initializing Dorvella Tool...");
        // Queued because the signal is emitted on the callback server's thread, while the slot
        // changes the tray and the settings dialog, which belong to the main thread.
        connect(this, &DorvellaApp::auth_status_changed, this,
                &DorvellaApp::_update_components_after_auth, Qt::QueuedConnection);
        // Early, so that a quit signal during the keyring wait or the credentials dialog is
        // noticed. Both of those run an event loop in which the notifier can fire.
        _watch_quit_signals();

        // 3.
        {
            auto scope = performance_monitor(logger_, "Configuration Loading", LogCategory::CONFIG);
            if (!validate_startup_config(*settings_store_)) {
                log_error(logger_, "Configuration validation failed - check .env file",
                          LogCategory::SECURITY);
                return false;
            }
            if (!config_manager_->validate()) {
                log_error(logger_, "Configuration validation failed", LogCategory::CONFIG);
                return false;
            }
            log_info(logger_, "Configuration loaded and validated", LogCategory::CONFIG);
            // Must come before the AI services are initialised: they check the credentials, and
            // keys still on their way from the keyring would be reported as missing.
            _wait_for_keyring_secrets();
        }

        // 4.
        {
            auto scope = performance_monitor(logger_, "Authentication Manager Initialization",
                                             LogCategory::SECURITY);
            // Held by shared_ptr because the AI services and the tray are given the same manager.
            auth_manager_ = std::make_shared<SimpleAuthManager>(
                os_.data_protection, std::nullopt, settings_store_.get(), options_.auth);
            log_info(logger_, "Authentication manager initialized", LogCategory::SECURITY);
        }

        // 5. Without any credentials the facade reports them missing from inside initialize(),
        // so the credentials dialog runs here, before the window, tray and hotkeys exist.
        {
            auto scope = performance_monitor(logger_, "AI Service Initialization", LogCategory::AI);
            // A path given in the options is kept. If the state folder is unknown as well, the
            // path stays empty and the start goes on.
            if (options_.ai.model_cache_file.empty()) {
                if (platform::Result<std::filesystem::path> state = platform::user_state_dir()) {
                    options_.ai.model_cache_file = *state / "models.json";
                }
            }
            ai_service_manager_ =
                std::make_unique<AIServiceManager>(*settings_store_, auth_manager_, options_.ai);
            // Connected before initialize(), which emits the signal from inside. As both objects
            // live on the main thread, the slot is called directly and initialize() does not
            // return before the dialog is closed.
            connect(ai_service_manager_.get(), &AIServiceManager::credentials_error, this,
                    &DorvellaApp::_on_credentials_error);
            ai_service_manager_->follow(*settings_store_);
            // A settings change before the first refresh asks for the lists only when it changes
            // where they come from.
            list_sources_seen_ = ai_service_manager_->model_manager().model_list_sources();
            connect(ai_service_manager_.get(), &AIServiceManager::settings_applied, this,
                    &DorvellaApp::_on_ai_settings_applied);
            connect(ai_service_manager_.get(), &AIServiceManager::model_switched, this,
                    &DorvellaApp::_remember_current_model);
            // A failure here is not final: after a successful login
            // _update_components_after_auth() calls initialize() again.
            if (!ai_service_manager_->initialize()) {
                log_error(logger_,
                          "Failed to initialize AI service manager, continuing with limited "
                          "functionality",
                          LogCategory::AI);
            }
        }

        // 6. The floating window is built when it is first shown (the hotkey, the tray's "Show
        // Floating Window"): its widgets, style sheets and fonts cost some 12 MiB and 25 ms
        // that a start to the tray does not need.

        // 7.
        {
            auto scope =
                performance_monitor(logger_, "System Tray Initialization", LogCategory::UI);
            auto window = std::make_unique<CapturingTrayWindow>(*this);
            auto models = ui::tray_model_service(*ai_service_manager_);
            // Only one side of the conditional is evaluated, so `window` and `models` are moved
            // from once, whichever tray is built.
            system_tray_ =
                options_.make_tray
                    ? options_.make_tray(*settings_store_, std::move(window), std::move(models),
                                         auth_manager_)
                    : std::make_unique<ui::SystemTray>(*settings_store_, std::move(window),
                                                       std::move(models), auth_manager_);
            connect(system_tray_.get(), &ui::SystemTray::show_settings_requested, this,
                    &DorvellaApp::_show_settings_dialog);
            connect(system_tray_.get(), &ui::SystemTray::refresh_models_requested, this,
                    [this] { _refresh_models(true); });
            // In memory only, unless the user asked for them to outlive the run.
            std::optional<std::filesystem::path> history;
            if (settings_store_->get<keys::HistoryOnDisk>()) {
                if (platform::Result<std::filesystem::path> logs = platform::user_log_dir()) {
                    // The file goes beside the log folder, not into it: with logs in /x/logs it is
                    // /x/recent_answers.json. If the log folder is unknown, `history` stays empty
                    // and the answers are kept in memory.
                    history = logs->parent_path() / "recent_answers.json";
                }
            }
            recent_answers_ = std::make_unique<ui::RecentAnswers>(std::move(history));
            system_tray_->set_recent_answers(recent_answers_.get(),
                                             std::make_shared<windows_utils::QtClipboardAccess>());
            // The tray may have no icon; its messages then have no click to react to.
            if (QSystemTrayIcon* icon = system_tray_->tray_icon()) {
                connect(icon, &QSystemTrayIcon::messageClicked, this,
                        &DorvellaApp::_on_tray_message_clicked);
            }
        }

        // 8.
        {
            auto scope =
                performance_monitor(logger_, "Hotkey Manager Initialization", LogCategory::HOTKEY);
            // The manager is a single shared instance that this class does not own. It keeps
            // pointers to the store and to this object as its window, which is why the destructor
            // releases it.
            hotkey_manager_ = &KeystrandHotkeyManager::instance(settings_store_.get(), this,
                                                                os_.keyboard_hook, os_.key_state);
            hotkey_manager_->follow(*settings_store_);
            // Connected before enable() and register_hotkeys(), since a hotkey that fails is
            // reported while they run. As is_running_ is still false, the slot stores those
            // reports for run() to show.
            connect(hotkey_manager_, &KeystrandHotkeyManager::hotkey_unavailable, this,
                    &DorvellaApp::_on_hotkey_unavailable);
            // Unlike a single hotkey that cannot be registered, a manager that cannot be enabled
            // ends the start.
            if (!hotkey_manager_->enable()) {
                log_error(logger_, "Failed to enable hotkey manager", LogCategory::HOTKEY);
                return false;
            }
            // A hotkey that cannot be registered never stops the start: the manager has said
            // which and why (hotkey_unavailable), and the tray tells the user.
            if (!hotkey_manager_->register_hotkeys()) {
                log_warning(logger_, "Some hotkeys could not be registered; running without them",
                            LogCategory::HOTKEY);
            }
        }

        // A Wayland session: the desktop's portal serves global shortcuts where it can; the
        // X11 grab above still works while an X11 window has the focus.
        wayland_session_ = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
        // Comes after the hotkeys and before the callback server. _start_portal_keyboard() may
        // exchange the input synthesis in os_, so it has to happen before the floating window is
        // built from os_.
        if (wayland_session_) {
            _start_portal_shortcuts();
            _start_portal_keyboard();
        }

        // 9. The server's thread calls the handler through the gate, which shutdown and the
        // destructor close.
        single_instance_ =
            std::make_unique<SingleInstanceManager>("Dorvella", InstanceBackends::of(os_));
        // Set before the server starts, so that a callback arriving at once finds the application.
        // No lock is taken because the thread that shares the gate does not run yet.
        callback_gate_->app = this;
        const bool server_started = single_instance_->start_callback_server(
            [gate = callback_gate_](const std::string& api_key, const std::string& username,
                                    const std::optional<std::string>& email) {
                std::lock_guard lock(gate->mutex);
                if (gate->app != nullptr) {
                    gate->app->_handle_auth_callback(api_key, username, email);
                }
            },
            // An action from the command line runs on the main thread, as the hotkey's does.
            [gate = callback_gate_](const InstanceAction& action) {
                std::lock_guard lock(gate->mutex);
                if (gate->app != nullptr) {
                    // Only the posting happens under the mutex; perform() itself runs later
                    // without it. The application is the context object, so Qt discards a posted
                    // action if the application is destroyed first.
                    QMetaObject::invokeMethod(
                        gate->app, [app = gate->app, action] { app->perform(action); },
                        Qt::QueuedConnection);
                }
            });
        // Without the server neither browser logins nor commands from other launches arrive, but
        // hotkeys and tray still work, so the start goes on.
        if (!server_started) {
            log_error(logger_, "Failed to start callback server");
        }

        // 10.
        if (installed_) {
            log_info(logger_, "URL scheme is declared by the installed desktop entry",
                     LogCategory::SECURITY);
        } else {
            _register_url_scheme();
        }
        _sync_autostart();

        // 11. The providers are asked for their models a while after the start; until they
        // answer, the lists of the last run serve.
        QTimer::singleShot(options_.model_discovery_delay, this,
                           [this] { _refresh_models(false); });
        log_info(logger_, "Application initialized successfully");
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to initialize application: {}", e.what()), {}, e);
        return false;
    }
}

// Returns the window and builds it with its helpers on the first call. Null before run() has set
// is_running_, after shutdown() and after a failed build, so each caller checks the result before
// it uses answer_delivery_ or direct_rewrite_, which are created here too.
ui::ModularFloatingWindow* DorvellaApp::_ensure_floating_window() {
    if (floating_window_ || !is_running_) {
        return floating_window_.get();
    }
    try {
        auto scope =
            performance_monitor(logger_, "Floating Window Initialization", LogCategory::UI);
        system_service_ = create_system_integration_service(os_);
        // A missing service is logged but does not stop the build; AnswerDelivery is then given a
        // null pointer.
        if (!system_service_) {
            log_error(logger_, "Failed to create SystemIntegrationService", LogCategory::UI);
        }
        // The helpers are built in the order in which they use each other: the delivery takes the
        // system service, the direct rewrite takes the agent service and the delivery, and the
        // window comes last. They hold plain pointers and references, so none may be replaced on
        // its own.
        answer_delivery_ = std::make_unique<ui::AnswerDelivery>(
            system_service_.get(), std::make_shared<windows_utils::QtClipboardAccess>());
        connect(answer_delivery_.get(), &ui::AnswerDelivery::user_moved_on, this,
                [this](const QString& message) {
                    _notify_user(QStringLiteral("Dorvella Tool"), shown_message(message), 8000);
                });
        agent_text_ = ui::agent_text_service(*ai_service_manager_);
        // Esc is registered as a global hotkey only while the direct rewrite asks for it, since
        // other programs need the key the rest of the time. Both functions check hotkey_manager_,
        // which is null once the destructor has released the manager.
        ui::DirectRewrite::EscapeKey escape;
        escape.grab = [this](std::function<void()> pressed) {
            if (hotkey_manager_ != nullptr) {
                hotkey_manager_->register_hotkey("esc", std::move(pressed));
            }
        };
        escape.release = [this] {
            // The check makes a release without a preceding grab, or after a failed one, do
            // nothing.
            if (hotkey_manager_ != nullptr && hotkey_manager_->is_registered("esc")) {
                (void)hotkey_manager_->unregister_hotkey("esc");
            }
        };
        direct_rewrite_ = std::make_unique<ui::DirectRewrite>(agent_text_.get(), *answer_delivery_,
                                                              std::move(escape));
        connect(direct_rewrite_.get(), &ui::DirectRewrite::failed, this,
                [this](const QString& message) {
                    if (system_tray_) {
                        system_tray_->show_notification(
                            QStringLiteral("Dorvella Tool"),
                            tr("The selection was not rewritten: %1").arg(shown_message(message)),
                            8000);
                    }
                });
        ui::FloatingWindowServices services;
        services.settings = settings_store_.get();
        services.agents = agent_text_.get();
        services.voice_service =
            ui::voice_service_handle(std::make_unique<voice::VoiceService>(config_manager_.get()));
        services.native_renderer = os_.native_renderer.get();
        services.compositor = os_.compositor.get();
        services.recent = recent_answers_.get();
        floating_window_ = std::make_unique<ui::ModularFloatingWindow>(std::move(services));
        // The delivery exists before the window because it is also used without one, by the direct
        // rewrite; the window is attached to it here.
        answer_delivery_->serve(*floating_window_);
        // Agents added, removed or switched, or bound to other models: once the AI services
        // have taken the change up, the selector follows.
        connect(ai_service_manager_.get(), &AIServiceManager::settings_applied,
                floating_window_.get(), &ui::ModularFloatingWindow::refresh_agent_selector);
    } catch (const std::exception& e) {
        // As a failure of any other start-up step: the program ends with 1.
        log_error(logger_, fmt::format("Failed to initialize application: {}", e.what()), {}, e);
        // The window is the mark of a finished build, so it is cleared. With is_running_ false as
        // well, later calls return null and do not try to build again.
        floating_window_.reset();
        is_running_ = false;
        QCoreApplication::exit(1);
    }
    return floating_window_.get();
}

void DorvellaApp::capture_window_context() {
    // Called for its side effect too: answer_delivery_ exists only after the window has been
    // built. The capture has to precede showing the window, which would otherwise be the
    // application in front.
    if (_ensure_floating_window() != nullptr) {
        answer_delivery_->capture_target();
    }
}

// With `clear_content` and the use-selection setting the window opens on the selected text; in all
// other cases it is just shown. The hotkey and command route passes true, the tray false. The
// target is not captured here: callers call capture_window_context() first.
void DorvellaApp::show_at_cursor(bool clear_content) {
    if (ui::ModularFloatingWindow* window = _ensure_floating_window()) {
        if (clear_content && settings_store_->get<keys::UseSelection>()) {
            _show_on_selection(QString());
            return;
        }
        window->show_at_cursor(clear_content);
    }
}

// Serves an agent's own hotkey and the --agent command. An agent set to replace directly rewrites
// the selection without showing the window; without a selection, or for any other agent, the
// window opens with the agent selected. The key is not checked here.
void DorvellaApp::show_for_agent(const std::string& agent_key) {
    if (_ensure_floating_window() == nullptr) {
        return;
    }
    // Done before the selection is read and before any window is shown, so that the answer goes
    // back to the application the text came from.
    answer_delivery_->capture_target();
    const QString agent = QString::fromStdString(agent_key);
    if (settings_store_->get<keys::AgentReplaceDirectly>(agent_key)) {
        // Copying is allowed because the user asked for this agent to work on the selection; the
        // clipboard may be used where the text cannot be read otherwise.
        if (const std::optional<QString> selection =
                answer_delivery_->read_selection(SelectionCopy::ALLOWED)) {
            direct_rewrite_->start(agent, *selection);
            return;
        }
        // Nothing selected: the window, to type into.
        floating_window_->show_on_selection(agent, QString());
        return;
    }
    _show_on_selection(agent);
}

// An empty `agent_key` means the main hotkey and leaves the choice of agent to the window. Callers
// must have built the window and captured the target, as neither is checked here.
void DorvellaApp::_show_on_selection(const QString& agent_key) {
    // Read while the application is still in front: showing the window takes the focus.
    // An agent's hotkey asks for the selection; the main hotkey only takes one that can be read
    // without the clipboard.
    const std::optional<QString> selection = answer_delivery_->read_selection(
        agent_key.isEmpty() ? SelectionCopy::NEVER : SelectionCopy::ALLOWED);
    // No selection and an empty one look the same to the window: both arrive as an empty string.
    floating_window_->show_on_selection(agent_key, selection.value_or(QString()));
}

void DorvellaApp::toggle_dictation() {
    if (ui::ModularFloatingWindow* window = _ensure_floating_window()) {
        // With the window already visible the target captured earlier is kept. Capturing again
        // could pick up the application's own window, which may have the focus by then.
        if (!window->isVisible()) {
            // As the show hotkey does: the application in front is the one Enter types into.
            answer_delivery_->capture_target();
        }
        window->toggle_dictation();
    }
}

// Makes the system open login callback URLs with this program. Each failure is logged and
// swallowed, because the program is usable without it.
void DorvellaApp::_register_url_scheme() {
    try {
        log_info(logger_, " Registering URL scheme for authentication callbacks",
                 LogCategory::SECURITY);
        // A path meant for URL callbacks goes first, then the path of the program itself.
        std::optional<std::filesystem::path> executable =
            options_.url_callback_executable ? options_.url_callback_executable : _executable();
        if (!executable || executable->empty()) {
            log_error(logger_, "Error determining executable path: the path is unknown",
                      LogCategory::SECURITY);
            log_error(logger_, "Could not determine executable path for URL scheme",
                      LogCategory::SECURITY);
            return;
        }
        if (!os_.shell_registration) {
            // Thrown only to reach the handler at the end of this function, which logs it like any
            // other failure.
            throw std::runtime_error("no shell registration facility");
        }
        platform::Result<void> registered;
        {
            auto scope =
                performance_monitor(logger_, "URL Scheme Registry Update", LogCategory::SECURITY);
            // The path is made absolute because the system starts the handler from a working
            // folder of its own.
            registered = os_.shell_registration->register_url_scheme(
                URL_SCHEME, std::filesystem::absolute(*executable).string());
        }
        if (!registered) {
            const platform::OsError& error = registered.error();
            // Denied access gets a message of its own, since it points to permissions and not to a
            // fault in the request. Both cases end the registration.
            if (error.code == platform::ERROR_CODE_ACCESS_DENIED) {
                log_error(logger_,
                          fmt::format("Registry access denied for URL scheme registration: {}",
                                      platform::to_string(error)),
                          LogCategory::SECURITY);
            } else {
                log_error(
                    logger_,
                    fmt::format("Error in URL scheme registration: {}", platform::to_string(error)),
                    LogCategory::SECURITY);
            }
            return;
        }
        log_info(logger_, "URL scheme registered successfully", LogCategory::SECURITY);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error in URL scheme registration: {}", e.what()),
                  LogCategory::SECURITY, {}, e);
    }
}

void DorvellaApp::_wait_for_keyring_secrets() {
    // Keys kept in the desktop keyring are read on the configuration store's worker thread (a
    // locked keyring asks the user first). The credentials check below needs them, so it
    // waits for them a while, with the event loop serving; keys that come later still reach
    // the running components through the store's announcement.
    constexpr auto LIMIT = std::chrono::seconds(20);
    // When no keys are being read, as with a keyring that has already answered, the start is not
    // delayed at all.
    if (!config_manager_->reading_secrets()) {
        return;
    }
    log_info(logger_, "Waiting for API keys from the desktop keyring", LogCategory::SECURITY);
    const auto deadline = std::chrono::steady_clock::now() + LIMIT;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    // Looks every 20 ms whether to stop, and stops at the first of three events: the keys have
    // arrived, a quit signal was received, or 20 seconds have passed. After a quit signal
    // initialize() still goes on; run() then sees quit_requested_ and ends the start.
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!config_manager_->reading_secrets() || quit_requested_ ||
            std::chrono::steady_clock::now() >= deadline) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    // Asked again because the loop has several ways to end. The warning also appears when a quit
    // signal cut the wait short.
    if (config_manager_->reading_secrets()) {
        log_warning(logger_,
                    "The desktop keyring has not answered yet; starting without the keys kept "
                    "there",
                    LogCategory::SECURITY);
    }
}

// Sets is_running_ only after initialize() has succeeded and no quit signal is pending. From then
// on the window may be built, commands are carried out and a quit signal ends the event loop
// instead of the start-up.
int DorvellaApp::run() {
    try {
        if (!initialize()) {
            return 1;
        }
        if (quit_requested_) {
            // A quit signal came while the start was still under way (during the credentials
            // dialog, say): nothing is left running.
            log_info(logger_, "Quit requested during start-up");
            shutdown();
            return 1;
        }
        // Must precede the calls below: with the flag still false _on_hotkey_unavailable() would
        // store the reports again instead of showing them.
        is_running_ = true;
        log_info(logger_, "Dorvella Tool started");
        system_tray_->show();
        if (!tray_available_) {
            _announce_without_tray();
        }
        // The exchange empties the stored list before the loop walks over its former content, so
        // each report is shown once and the slot may change the member meanwhile.
        for (const auto& [hotkey_string, reason] : std::exchange(unavailable_before_tray_, {})) {
            _on_hotkey_unavailable(hotkey_string, reason);
        }
        return 0;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Application runtime error: {}", e.what()), {}, e);
        return 1;
    }
}

// Stops the components but does not destroy them; the destructor does that. It can be reached from
// run(), when a quit came during the start, and again when the Qt application is about to quit, so
// a second call returns at once.
void DorvellaApp::shutdown() {
    if (shut_down_) {
        return;
    }
    shut_down_ = true;
    log_info(logger_, "Shutting down Dorvella Tool...");
    // From here on _ensure_floating_window() builds nothing and perform() ignores commands that
    // are still queued.
    is_running_ = false;
    {
        // Closed before the server is stopped, so no new login or command gets in while the
        // components end. The lock is given up before cleanup(), because a handler on the server's
        // thread may be waiting for it.
        std::lock_guard lock(callback_gate_->mutex);
        callback_gate_->app = nullptr;
    }
    if (quit_notifier_ != nullptr) {
        quit_notifier_->setEnabled(false);
        // A second signal now ends the process the default way.
        os_.quit_signals->uninstall();
    }
    try {
        // The sources of new work go first (other launches, hotkeys, model requests), the visible
        // parts last. Each pointer is checked because the start may have ended at any step. One
        // handler covers all of them: an exception skips the steps after it.
        if (single_instance_) {
            single_instance_->cleanup();
        }
        if (hotkey_manager_ != nullptr) {
            hotkey_manager_->cleanup();
        }
        if (model_refresh_) {
            model_refresh_->cancel_all();
        }
        if (floating_window_) {
            floating_window_->close();
        }
        if (system_tray_) {
            system_tray_->hide();
        }
        log_info(logger_, "Application shutdown complete");
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error during shutdown: {}", e.what()), {}, e);
    }
}

// Runs on the callback server's thread with the gate's mutex held. It therefore touches no widget:
// success goes out as a signal with a queued connection, and an ignored login as a queued call.
void DorvellaApp::_handle_auth_callback(const std::string& api_key, const std::string& username,
                                        const std::optional<std::string>& email) {
    try {
        log_info(logger_,
                 "Processing authentication callback for user: " + escape_for_log(username),
                 LogCategory::SECURITY);
        if (!auth_manager_) {
            throw std::runtime_error("no login manager");
        }
        CallbackOutcome outcome = CallbackOutcome::INVALID;
        {
            auto scope = performance_monitor(logger_, "Authentication Callback Processing",
                                             LogCategory::SECURITY);
            outcome = auth_manager_->take_callback(api_key, username, email);
        }
        if (outcome == CallbackOutcome::ACCEPTED) {
            log_info(logger_, "Authentication callback processed successfully");
            emit auth_status_changed();
            return;
        }
        log_error(logger_, "Failed to process authentication callback");
        // Only a callback that no login was waiting for is shown to the user. Any other rejected
        // callback is just logged.
        if (outcome == CallbackOutcome::NO_LOGIN_PENDING) {
            QMetaObject::invokeMethod(this, &DorvellaApp::_on_login_ignored, Qt::QueuedConnection);
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error processing authentication callback: {}", e.what()),
                  {}, e);
    }
}

// Runs on the main thread after an accepted login. The AI services take the new credentials first,
// so that the tray's model menu, rebuilt after them, shows the models that have become available.
void DorvellaApp::_update_components_after_auth() {
    try {
        if (ai_service_manager_ && auth_manager_) {
            auto scope =
                performance_monitor(logger_, "AI Service Update After Auth", LogCategory::AI);
            ai_service_manager_->set_auth_manager(auth_manager_);
            // May report missing credentials again, in which case the credentials dialog opens
            // from inside this call.
            if (ai_service_manager_->initialize()) {
                log_info(logger_, "AI service updated with new API key", LogCategory::AI);
            } else {
                log_error(logger_, "Failed to reinitialize AI service with new API key",
                          LogCategory::AI);
            }
        }
        if (system_tray_) {
            system_tray_->update_auth_status();
            // The gateway's models have credentials now: the "Switch Model" menu shows them.
            system_tray_->refresh_model_menu();
            log_info(logger_, "System tray auth status updated", LogCategory::UI);
        }
        // The dialog and its login page may not exist; there is nothing to update then.
        if (settings_dialog_ && settings_dialog_->auth_page != nullptr) {
            settings_dialog_->auth_page->refresh_auth_status();
            log_info(logger_, "Settings dialog auth status updated", LogCategory::UI);
        }
    } catch (const std::exception& e) {
        log_error(logger_,
                  fmt::format("Error updating components after authentication: {}", e.what()), {},
                  e);
    }
}

// Called directly from AIServiceManager::initialize(), which waits until the dialog is closed. The
// dialog's event loop still serves the quit signal, and _on_quit_signal() closes the dialog.
void DorvellaApp::_on_credentials_error(const ValueMap& missing_info) {
    log_info(logger_, "Showing credentials error dialog", LogCategory::UI);
    try {
        // The dialog lives on the stack, so its connections end with this block and no request
        // from it can arrive later.
        ui::CredentialsErrorDialog dialog(missing_info);
        connect(&dialog, &ui::CredentialsErrorDialog::login_requested, this,
                &DorvellaApp::_on_login_requested);
        connect(&dialog, &ui::CredentialsErrorDialog::settings_requested, this,
                &DorvellaApp::_on_settings_requested);
        connect(&dialog, &ui::CredentialsErrorDialog::local_server_chosen, this,
                &DorvellaApp::_use_local_server);
        connect(&dialog, &ui::CredentialsErrorDialog::local_server_not_found, this,
                &DorvellaApp::_on_local_server_not_found);
        // Centred on the screen with its title bar: without a parent, Qt's own placement
        // subtracts a frame estimate taken from this program's frameless windows, and the
        // window manager then puts the title bar above the screen's top edge.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // Example: in an area of 1920 x 1040 at 0,0 the centre is 959,519; a dialog of 500 x
            // 300 is moved to 709,369.
            dialog.move(area.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
        }
        // A function given in the options takes the place of the modal loop, so the dialog can be
        // answered without a user.
        if (options_.run_credentials_dialog) {
            options_.run_credentials_dialog(dialog);
        } else {
            dialog.exec();
        }
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error showing credentials dialog: {}", e.what()), {}, e);
    }
}

void DorvellaApp::_on_login_requested() {
    try {
        log_info(logger_, "Login requested from credentials dialog", LogCategory::SECURITY);
        if (!auth_manager_) {
            throw std::runtime_error("no login manager");
        }
        auth_manager_->login();
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error handling login request: {}", e.what()), {}, e);
    }
}

void DorvellaApp::_on_login_ignored() {
    // The message shown next takes the place of a hotkey message; without the reset a click on it
    // would open the hotkey settings.
    hotkey_message_shown_ = false;
    if (system_tray_) {
        system_tray_->show_login_ignored_notification();
    }
}

// Tells the user by one of three ways: before run() has finished the report is stored, without a
// tray it becomes a desktop notification, otherwise a tray message that opens the settings when
// clicked.
void DorvellaApp::_on_hotkey_unavailable(const QString& hotkey_string, const QString& reason) {
    log_warning(
        logger_,
        fmt::format("Hotkey {} is unavailable; telling the user", hotkey_string.toStdString()),
        LogCategory::HOTKEY);
    if (!is_running_) {
        // run() hands the stored pairs back to this function once the tray is shown.
        unavailable_before_tray_.emplace_back(hotkey_string, reason);
        return;
    }
    if (!tray_available_) {
        // This notification is not connected to the settings dialog, so the text names the command
        // that opens it.
        _notify_user(tr(HOTKEY_UNAVAILABLE_TITLE),
                     tr("%1 Run \"dorvella --settings\" to change it.").arg(shown_message(reason)),
                     HOTKEY_MESSAGE_DURATION_MS);
        return;
    }
    if (system_tray_) {
        system_tray_->show_notification(
            tr(HOTKEY_UNAVAILABLE_TITLE),
            tr("%1 Click here to open the settings.").arg(shown_message(reason)),
            HOTKEY_MESSAGE_DURATION_MS);
        // Remembered for _on_tray_message_clicked(), which is told of a click but not of which
        // message it was on.
        hotkey_message_shown_ = true;
    }
}

// With a tray the message goes through the tray and is dropped if the tray has not been built;
// there is no second attempt as a desktop notification. Without a tray the notifier is created on
// first use and kept.
void DorvellaApp::_notify_user(const QString& title, const QString& message, int duration_ms) {
    if (tray_available_) {
        if (system_tray_) {
            system_tray_->show_notification(title, message, duration_ms);
        }
        return;
    }
    if (!notifier_) {
        notifier_ = std::make_unique<ui::DesktopNotifier>();
    }
    notifier_->notify(title, message, duration_ms);
}

void DorvellaApp::_announce_without_tray() {
    const Value hotkey = config_manager_->get(
        "hotkeys.show_floating_window",
        Value(DEFAULT_HOTKEYS.at(HotkeyAction::SHOW_FLOATING_WINDOW).hotkey_string));
    // A value that is not a string, or is empty, means that there is no shortcut to name; the text
    // then mentions only the commands.
    const QString shortcut = hotkey.as_string() && !hotkey.as_string()->empty()
                                 ? QString::fromStdString(*hotkey.as_string())
                                 : QString();
    QString body = shortcut.isEmpty()
                       ? tr("This desktop shows no tray icon. Run \"dorvella --show\" to open "
                            "the window and \"dorvella --settings\" for the settings.")
                       : tr("This desktop shows no tray icon. Press %1 (or run \"dorvella "
                            "--show\") to open the window, and run \"dorvella --settings\" for "
                            "the settings.")
                             .arg(shortcut);
    log_info(logger_, "No tray icon on this desktop: telling the user how to reach the program",
             LogCategory::UI);
    _notify_user(tr("Dorvella is running"), body, -1);
}

// Offers the two main shortcuts to the desktop's portal. The answer comes later through the
// signals, so they are connected before start() is called.
void DorvellaApp::_start_portal_shortcuts() {
    portal_shortcuts_ = std::make_unique<PortalGlobalShortcuts>();
    connect(portal_shortcuts_.get(), &PortalGlobalShortcuts::bound, this,
            [this](const QList<PortalGlobalShortcuts::Bound>& bound) {
                // The signal brings the complete list, so the old one is replaced and not added
                // to.
                portal_bound_.clear();
                for (const PortalGlobalShortcuts::Bound& shortcut : bound) {
                    const QString name = shortcut.id == QLatin1String("dictate")
                                             ? tr("Dictation")
                                             : tr("Show the window");
                    // The result reads, for example, "Dictation: Ctrl+Alt+D" or, for a shortcut
                    // without a trigger, "Dictation: not set in the desktop yet".
                    portal_bound_ << (shortcut.trigger.isEmpty()
                                          ? tr("%1: not set in the desktop yet").arg(name)
                                          : QStringLiteral("%1: %2").arg(name, shortcut.trigger));
                }
                _show_session_note();
            });
    connect(portal_shortcuts_.get(), &PortalGlobalShortcuts::unavailable, this,
            [this](const QString& reason) {
                portal_unavailable_ = reason;
                _show_session_note();
            });
    connect(portal_shortcuts_.get(), &PortalGlobalShortcuts::activated, this,
            [this](const QString& id) {
                // Goes through perform() like a command line, so an activation before the start is
                // complete is ignored. Any id but "dictate" shows the window, which fits the two
                // ids registered below.
                perform(InstanceAction{id == QLatin1String("dictate") ? InstanceActionKind::Dictate
                                                                      : InstanceActionKind::Show,
                                       {}});
            });
    const auto text_of = [this](const char* key, std::string_view fallback) {
        const Value value = config_manager_->get(key, Value(std::string(fallback)));
        // A setting of another type gives an empty text instead of an error.
        return value.as_string() ? QString::fromStdString(*value.as_string()) : QString();
    };
    // The ids are matched by the handlers above: "dictate" has to stay the same in all three
    // places, or dictation would open the window instead.
    std::vector<PortalGlobalShortcuts::Shortcut> shortcuts = {
        {QStringLiteral("show_floating_window"), tr("Show the Dorvella window"),
         PortalGlobalShortcuts::preferred_trigger_of(
             text_of("hotkeys.show_floating_window",
                     DEFAULT_HOTKEYS.at(HotkeyAction::SHOW_FLOATING_WINDOW).hotkey_string))},
        {QStringLiteral("dictate"), tr("Start or stop dictation in Dorvella"),
         PortalGlobalShortcuts::preferred_trigger_of(
             text_of("voice.hotkey", DEFAULT_VOICE_HOTKEY))},
    };
    portal_shortcuts_->start(std::move(shortcuts));
}

// Replaces the input synthesis in os_ by one that wraps it and adds the portal. The floating
// window's system service is created from os_ on first use, after this, and so types through the
// portal without knowing of it.
void DorvellaApp::_start_portal_keyboard() {
    if (!os_.input_synthesis || os_.input_synthesis->reach().wayland_windows) {
        return;  // the compositor's virtual keyboard types into Wayland windows
    }
    // Without a virtual keyboard, the desktop's portal types into Wayland windows where it
    // offers a keyboard; the typing of the answers goes through it from now on.
    portal_keyboard_ =
        std::make_shared<PortalKeyboard>(os_.input_synthesis, std::make_shared<EventLoopWaiter>());
    // The old synthesis has been handed to the new one above, which keeps it alive after this
    // assignment.
    os_.input_synthesis = portal_keyboard_;
    connect(portal_keyboard_.get(), &PortalKeyboard::offer_known, this,
            [this] { _show_session_note(); });
    // Last, so that the answer finds its connection; it comes through offer_known and renews the
    // note in the settings.
    portal_keyboard_->probe();
}

// Puts together the text for the hotkey settings page from what the portals have answered so far:
// one line on hotkeys, one on typing. Empty outside a Wayland session.
QString DorvellaApp::_session_note() const {
    if (!wayland_session_) {
        return {};
    }
    QString hotkeys;
    // Bound shortcuts are looked at first, then the reason for a refusal; with neither, the
    // desktop has not answered yet.
    if (!portal_bound_.isEmpty()) {
        hotkeys = tr("Wayland session: the desktop runs the hotkeys through its global "
                     "shortcuts (%1); change them in the desktop's own shortcut settings.")
                      .arg(portal_bound_.join(QStringLiteral(", ")));
    } else if (!portal_unavailable_.isEmpty()) {
        hotkeys = tr("Wayland session: this desktop offers programs no global hotkeys (%1). The "
                     "hotkeys below work only while a window of an X11 program has the focus: "
                     "bind a key to the command \"dorvella --show\" (and \"dorvella "
                     "--dictate\") in the desktop's keyboard settings.")
                      .arg(portal_unavailable_);
    } else {
        hotkeys = tr("Wayland session: asking the desktop for global shortcuts...");
    }
    QString typing;
    // Asks what is in os_ now, which may be the portal keyboard put there by
    // _start_portal_keyboard().
    if (os_.input_synthesis && os_.input_synthesis->reach().wayland_windows) {
        typing =
            tr("Typing: into Wayland windows through the compositor's virtual keyboard, "
               "into X11 windows as on X11.");
    } else if (portal_keyboard_ && portal_keyboard_->offered()) {
        typing =
            tr("Typing: into Wayland windows by portal (the desktop asks you once to allow "
               "it), into X11 windows as on X11.");
    } else {
        typing =
            tr("Typing: this desktop lets no program type into Wayland windows; an answer "
               "for one is put on the clipboard for you to paste with Ctrl+V. X11 windows "
               "are typed into as on X11.");
    }
    return hotkeys + QStringLiteral("\n") + typing;
}

void DorvellaApp::_show_session_note() {
    // With no dialog open nothing is lost: the answers are kept in members, and _session_note()
    // builds the text from them whenever it is called.
    if (settings_dialog_ && settings_dialog_->hotkey_page != nullptr) {
        settings_dialog_->hotkey_page->set_session_note(_session_note());
    }
}

// Carries out a command on the main thread, whether it came from another launch or from a portal
// shortcut. Exceptions are logged here and do not reach the event loop.
void DorvellaApp::perform(const InstanceAction& action) {
    try {
        log_info(logger_, fmt::format("Performing command: {}", action_name(action.kind)),
                 LogCategory::SYSTEM);
        // Covers both ends of the run: commands that arrive during the start and commands still
        // queued when shutdown() has begun are dropped.
        if (!is_running_) {
            return;
        }
        switch (action.kind) {
            case InstanceActionKind::Toggle:
                // Only a visible window is hidden. One that was never built or is hidden falls
                // through to Show, so two toggles in a row show the window and hide it again.
                if (floating_window_ && floating_window_->isVisible()) {
                    floating_window_->hide_window();
                    return;
                }
                [[fallthrough]];
            case InstanceActionKind::Show:
                // The target is captured first, while the other application is still in front;
                // show_at_cursor(true) may then read its selection.
                capture_window_context();
                show_at_cursor(true);
                return;
            case InstanceActionKind::Agent: {
                const std::vector<std::string> agents =
                    ai_service_manager_ ? ai_service_manager_->get_available_agents()
                                        : std::vector<std::string>{};
                // The key comes from a command line and may be misspelt, and show_for_agent() does
                // not check it. Without AI services the list is empty and every key is refused.
                if (std::find(agents.begin(), agents.end(), action.agent) == agents.end()) {
                    log_warning(logger_,
                                fmt::format("No agent {} for --agent; known: {}",
                                            escape_for_log(action.agent), fmt::join(agents, ", ")),
                                LogCategory::SYSTEM);
                    return;
                }
                // As the agent's own hotkey: the window (or the direct rewrite) on the selection.
                show_for_agent(action.agent);
                return;
            }
            case InstanceActionKind::Dictate:
                toggle_dictation();
                return;
            case InstanceActionKind::Settings:
                _show_settings_dialog();
                return;
            case InstanceActionKind::Quit:
                // As the tray's Exit: the event loop ends and shutdown() runs.
                QCoreApplication::quit();
                return;
        }
    } catch (const std::exception& e) {
        log_error(
            logger_,
            fmt::format("Error performing command {}: {}", action_name(action.kind), e.what()), {},
            e);
    }
}

void DorvellaApp::_on_tray_message_clicked() {
    // Reads and clears the flag in one step, so one hotkey message leads to the settings once and
    // clicks on later messages do not.
    if (std::exchange(hotkey_message_shown_, false)) {
        _show_settings_page(ui::SettingsPage::HOTKEYS);
    }
}

// Turns quit signals into ordinary events: the descriptor becomes readable when a signal arrives,
// and the slot then runs in the event loop, where Qt calls are allowed, unlike in a signal
// handler. A second call does nothing.
void DorvellaApp::_watch_quit_signals() {
    if (!os_.quit_signals || quit_notifier_ != nullptr) {
        return;
    }
    platform::Result<int> descriptor = os_.quit_signals->install();
    if (!descriptor) {
        // A platform without this facility is an expected case and is passed over without a
        // warning.
        if (descriptor.error().code != platform::ERROR_CODE_NOT_SUPPORTED) {
            log_warning(logger_, "Cannot watch for quit signals: " +
                                     platform::to_string(descriptor.error()));
        }
        return;
    }
    quit_notifier_ = new QSocketNotifier(*descriptor, QSocketNotifier::Read, this);
    connect(quit_notifier_, &QSocketNotifier::activated, this, &DorvellaApp::_on_quit_signal);
}

void DorvellaApp::_on_quit_signal() {
    // Taken before the checks, so the descriptor is emptied even when the signal is then ignored;
    // otherwise the notifier would keep firing.
    const std::vector<int> received = os_.quit_signals->take();
    if (received.empty() || shut_down_) {
        return;
    }
    // Several signals may have come at once; one quit answers them all, and only the first is
    // named in the log.
    log_info(logger_, fmt::format("Received {}, quitting", signal_name(received.front())));
    if (is_running_) {
        // The same way as the tray's "Exit": the event loop ends, and the application's
        // about-to-quit runs shutdown().
        QCoreApplication::quit();
        return;
    }
    // Still starting: the start-up ends as soon as it can (run() sees the request), and an
    // open modal dialog (the credentials dialog) is closed so that it does not wait for the
    // user.
    quit_requested_ = true;
    // The cast gives null when no modal widget is open or when it is no dialog. reject() ends the
    // dialog's own event loop, so the start-up that waits for it can go on.
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->reject();
    }
}

}  // namespace dorvella
