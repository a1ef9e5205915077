#pragma once

// The global hotkeys: a system-wide keyboard hook that compares every key press with the
// hotkeys registered from the settings' `hotkeys` table, the voice hotkey and each enabled
// agent's own (`agents.<key>.hotkey`), swallows a matching press so the foreground application
// never sees it, and runs the bound action from the Qt event loop: "show_floating_window"
// shows the floating window at the cursor as a new session, the voice hotkey starts or stops
// dictation, an agent's hotkey opens the window on the selection with that agent. A setting
// whose combination an earlier one already holds (main, then voice, then the agents in file
// order) is not registered, and announced naming both. A health check every 5 s reinstalls a lost
// hook, up to three times in a row, and then gives up.
//
// One instance per process (instance()). Everything runs on the Qt main thread: enable() there
// installs the hook, so the OS calls the hook procedure there, from the event loop (Linux: a
// socket notifier on the X connection, see platform/keyboard_hook.h). The procedure only reads
// the modifier keys, looks through the registry and starts a 0 ms timer; the action runs later.
// Two mutexes guard the hook state (with the failure count) and the registry against callers on
// other threads; when both are needed the state mutex comes first. The hook procedure reads the
// state without a lock.
//
// A combination that another application already holds (Linux: another X client's grab) is not
// a registration failure: it is logged, announced with hotkey_unavailable, and the program runs
// without it. A text of the settings that is no hotkey is a failure of register_hotkeys(), and is
// announced the same way, so that the user learns which hotkey does not work and why.

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform_integration/hotkey.h"
#include "utils/one_shot_timers.h"
#include "utils/value.h"

class QSocketNotifier;

namespace dorvella {

class SettingsReader;
class SettingsStore;
class Logger;

enum class HookState { DISABLED, INSTALLING, ACTIVE, ERROR, UNINSTALLING };

// "disabled", "installing", "active", "error", "uninstalling".
std::string_view hook_state_text(HookState state);

struct HotkeyRegistration {
    std::string hotkey_string;  // as registered, not normalised
    int modifiers = 0;          // flags of keys::MODIFIERS
    int vk_code = 0;
    std::function<void()> callback;  // may be empty
};

// What the hotkey manager asks of the floating window.
class IHotkeyWindow {
public:
    virtual ~IHotkeyWindow() = default;
    // Remember the application that has the focus now, so the result can be typed into it.
    virtual void capture_window_context() = 0;
    virtual void show_at_cursor(bool clear_content) = 0;
    // Start or stop dictation (showing the window when it is hidden).
    virtual void toggle_dictation() = 0;
    // An agent's own hotkey: the window on the selection of the application in front, with
    // that agent.
    virtual void show_for_agent(const std::string& agent_key) = 0;
};

class KeystrandHotkeyManager : public QObject {
    Q_OBJECT

public:
    static constexpr int HEALTH_CHECK_INTERVAL_MS = 5000;
    static constexpr int REINSTALL_DELAY_MS = 100;
    static constexpr int MAX_CONSECUTIVE_FAILURES = 3;
    static constexpr std::chrono::seconds PERFORMANCE_LOG_INTERVAL{60};

    // The single instance. The first call builds it from these arguments (all may be null:
    // without a hook every installation fails) and logs "Keystrand hotkey manager
    // initialized"; later calls return the same instance and ignore their arguments.
    // `settings` and `floating_window` must outlive the instance.
    static KeystrandHotkeyManager& instance(const SettingsReader* settings,
                                            IHotkeyWindow* floating_window,
                                            std::shared_ptr<platform::KeyboardHook> hook,
                                            std::shared_ptr<platform::KeyState> key_state);
    // The instance, or null before the first instance() and after release_instance().
    static KeystrandHotkeyManager* existing();
    // Cleans up and destroys the instance; the next instance() builds a new one. Main thread.
    static void release_instance();

    bool enable();
    bool disable();

    bool register_hotkey(const std::string& hotkey_string, std::function<void()> callback = {});
    bool unregister_hotkey(const std::string& hotkey_string);
    void unregister_all();
    bool is_registered(const std::string& hotkey_string) const;

    bool register_hotkeys();
    bool reload_hotkeys();

    // Registers again whenever committed settings change the hotkeys or the voice section
    // (voice turned on or off, another voice hotkey). `store` must outlive the manager.
    void follow(const SettingsStore& store);

    void cleanup();

    HookState hook_state() const;
    bool is_enabled() const;
    // Hotkey text -> the same text, in registration order.
    ValueMap registered_hotkeys() const;
    // enabled, hook_state, registered_hotkeys (count), consecutive_failures, hook_calls.
    ValueMap get_status() const;
    // The registered hotkey texts that the hook cannot see now (held by another application,
    // or without a key in the layout), in registration order.
    std::vector<std::string> unavailable_hotkeys() const;

    // The timer handlers, callable directly (tests drive them without waiting 5 s).
    void _perform_health_check();

signals:
    void hotkey_triggered(const QString& hotkey_string);
    void error_occurred(const QString& message);
    // A registered hotkey that cannot work now; `reason` is a sentence for the user.
    void hotkey_unavailable(const QString& hotkey_string, const QString& reason);

private:
    // The enabled agents' hotkeys as the settings hold them now, in file order.
    std::vector<std::pair<std::string, std::string>> _agent_hotkeys() const;
    KeystrandHotkeyManager(const SettingsReader* settings, IHotkeyWindow* floating_window,
                           std::shared_ptr<platform::KeyboardHook> hook,
                           std::shared_ptr<platform::KeyState> key_state);
    ~KeystrandHotkeyManager() override;

    std::optional<Hotkey> _parse_hotkey_string(const std::string& hotkey_string);
    // Why a hotkey text of the settings cannot be registered, as a sentence for the user.
    static std::string _unusable_reason(const std::string& hotkey_string);

    bool _install_hook();
    bool _uninstall_hook();
    void _attach_event_source();
    void _detach_event_source();

    platform::HookVerdict _hook_procedure(const platform::KeyboardEvent& event);
    bool _check_hotkey_match(int vk_code);
    void _process_hotkey_event(int vk_code);
    void _execute_hotkey(const std::string& hotkey_string, const std::function<void()>& callback);
    void _handle_hook_error();
    void _reinstall_after_delay();
    std::function<void()> _callback_for_action(const std::string& action);
    void _show_floating_window();

    // Hands the registered combinations to the hook (which grabs them where the OS needs it).
    void _sync_combinations();
    void _on_unavailable(const std::vector<platform::UnavailableCombination>& unavailable);

    void _schedule(int delay_ms, std::function<void()> action);
    void _start_health_timer();
    void _stop_health_timer();

    Logger& logger_;
    const SettingsReader* const settings_;
    // The enabled agents' hotkeys (agent key, text) as last registered, in file order: an
    // agents change that leaves them alone (a prompt edited) registers nothing again.
    std::vector<std::pair<std::string, std::string>> registered_agent_hotkeys_;
    IHotkeyWindow* const floating_window_;
    const std::shared_ptr<platform::KeyboardHook> hook_;
    const std::shared_ptr<platform::KeyState> key_state_;

    // State mutex: the state's transitions, the hook handle, the failure count and the time of
    // the last performance line. The hook procedure reads state_ without it.
    mutable std::mutex state_mutex_;
    std::atomic<HookState> state_{HookState::DISABLED};
    std::optional<platform::HookHandle> hook_handle_;
    int consecutive_failures_ = 0;
    std::chrono::steady_clock::time_point last_performance_log_{};
    std::atomic<long long> hook_calls_{0};

    // Registry mutex: the registrations and which of them are unavailable.
    mutable std::mutex registry_mutex_;
    std::vector<HotkeyRegistration> registry_;
    std::set<std::string> unavailable_;

    // Serialises handing the combinations to the hook, so that the last registry change is the
    // one the hook ends up with. Taken before the registry mutex, never inside it.
    std::mutex grabs_mutex_;

    QTimer health_timer_;
    // Pending tracked timers; main thread only.
    OneShotTimers pending_timers_;
    QSocketNotifier* event_notifier_ = nullptr;
    QMetaObject::Connection about_to_block_;
};

}  // namespace dorvella
