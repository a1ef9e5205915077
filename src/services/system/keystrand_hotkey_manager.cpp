#include "services/system/keystrand_hotkey_manager.h"

#include "config/hotkey_config.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cctype>
#include <exception>
#include <utility>

#include "config/settings_store.h"
#include "platform/error_codes.h"
#include "platform_integration/hotkey.h"
#include "platform_integration/key_definitions.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

// Serializes creation and release. The pointer itself is atomic, so existing() and the hook
// procedure can read it without this lock.
std::mutex instance_mutex;
std::atomic<KeystrandHotkeyManager*> the_instance{nullptr};

// Qt timers and socket notifiers may only be started, stopped or created for the thread they live
// in, so callers check this before touching them directly.
bool on_thread_of(const QObject& object) {
    return QThread::currentThread() == object.thread();
}

}  // namespace

std::string_view hook_state_text(HookState state) {
    switch (state) {
        case HookState::DISABLED:
            return "disabled";
        case HookState::INSTALLING:
            return "installing";
        case HookState::ACTIVE:
            return "active";
        case HookState::ERROR:
            return "error";
        case HookState::UNINSTALLING:
            return "uninstalling";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

// --- the single instance ---

KeystrandHotkeyManager& KeystrandHotkeyManager::instance(
    const SettingsReader* settings, IHotkeyWindow* floating_window,
    std::shared_ptr<platform::KeyboardHook> hook, std::shared_ptr<platform::KeyState> key_state) {
    std::lock_guard lock(instance_mutex);
    if (KeystrandHotkeyManager* existing = the_instance.load()) {
        return *existing;
    }
    auto* created = new KeystrandHotkeyManager(settings, floating_window, std::move(hook),
                                               std::move(key_state));
    the_instance.store(created);
    return *created;
}

// Null before the first instance() call and after release_instance(). The pointer does not keep
// the manager alive.
KeystrandHotkeyManager* KeystrandHotkeyManager::existing() {
    return the_instance.load();
}

void KeystrandHotkeyManager::release_instance() {
    KeystrandHotkeyManager* instance = nullptr;
    {
        std::lock_guard lock(instance_mutex);
        // Once the pointer is swapped out, _hook_procedure() no longer finds itself to be the
        // instance and passes keys on, even before cleanup() has removed the hook. The lock is not
        // held during cleanup and deletion.
        instance = the_instance.exchange(nullptr);
    }
    if (instance) {
        instance->cleanup();
        delete instance;
    }
}

KeystrandHotkeyManager::KeystrandHotkeyManager(const SettingsReader* settings,
                                               IHotkeyWindow* floating_window,
                                               std::shared_ptr<platform::KeyboardHook> hook,
                                               std::shared_ptr<platform::KeyState> key_state)
    : logger_(setup_logger("KeystrandHotkeyManager")),
      settings_(settings),
      floating_window_(floating_window),
      hook_(std::move(hook)),
      key_state_(std::move(key_state)),
      health_timer_(this) {
    health_timer_.setInterval(HEALTH_CHECK_INTERVAL_MS);
    connect(&health_timer_, &QTimer::timeout, this, [this] { _perform_health_check(); });
    logger_.info("Keystrand hotkey manager initialized");
}

void KeystrandHotkeyManager::follow(const SettingsStore& store) {
    connect(&store, &SettingsStore::changed, this, [this](SettingsSection section) {
        if (section == SettingsSection::HOTKEYS || section == SettingsSection::VOICE) {
            // A hotkey that cannot be registered is announced with hotkey_unavailable.
            reload_hotkeys();
        } else if (section == SettingsSection::AGENTS &&
                   _agent_hotkeys() != registered_agent_hotkeys_) {
            // The agents' own hotkeys changed (not just a prompt edited).
            reload_hotkeys();
        }
    });
}

KeystrandHotkeyManager::~KeystrandHotkeyManager() {
    pending_timers_.cancel_all();
    _detach_event_source();
    if (hook_handle_ && hook_) {
        (void)hook_->uninstall(*hook_handle_);
    }
}

// --- enable / disable ---

bool KeystrandHotkeyManager::enable() {
    {
        // The check and the move to INSTALLING happen under one lock, so of two simultaneous calls
        // one installs and the other gets false. The lock ends before the installation, because
        // _install_hook() takes the same mutex to store the handle.
        std::lock_guard lock(state_mutex_);
        if (state_ == HookState::ACTIVE) {
            logger_.debug("Hook already active");
            return true;
        }
        if (state_ == HookState::INSTALLING) {
            logger_.warning("Hook installation already in progress");
            return false;
        }
        // ERROR does not block this path: after a failed attempt, enable() can simply be called
        // again.
        state_ = HookState::INSTALLING;
    }
    try {
        if (_install_hook()) {
            {
                std::lock_guard lock(state_mutex_);
                // Until this store the hook is installed but _hook_procedure() passes all keys on,
                // since it acts only in ACTIVE.
                state_ = HookState::ACTIVE;
                consecutive_failures_ = 0;
            }
            _start_health_timer();
            logger_.info("Keystrand hotkey manager enabled successfully");
            return true;
        }
        {
            std::lock_guard lock(state_mutex_);
            state_ = HookState::ERROR;
        }
        logger_.error("Failed to enable Keystrand hotkey manager");
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(state_mutex_);
            state_ = HookState::ERROR;
        }
        logger_.error(std::string("Exception during hook installation: ") + e.what());
    }
    return false;
}

// Also the way out of ERROR: when no handle is left, _uninstall_hook() counts as successful and
// the state becomes DISABLED.
bool KeystrandHotkeyManager::disable() {
    {
        std::lock_guard lock(state_mutex_);
        if (state_ == HookState::DISABLED) {
            logger_.debug("Hook already disabled");
            return true;
        }
        if (state_ == HookState::UNINSTALLING) {
            logger_.warning("Hook uninstallation already in progress");
            return false;
        }
        // Leaving ACTIVE before the hook is removed already stops matching, and makes a health
        // check or a delayed reinstallation that runs now return without doing anything.
        state_ = HookState::UNINSTALLING;
    }
    try {
        _stop_health_timer();
        bool removed = _uninstall_hook();
        {
            std::lock_guard lock(state_mutex_);
            // After a failed removal the handle is kept, so another disable() tries the same hook
            // again.
            state_ = removed ? HookState::DISABLED : HookState::ERROR;
        }
        if (removed) {
            logger_.info("Keystrand hotkey manager disabled successfully");
        } else {
            logger_.error("Failed to disable Keystrand hotkey manager");
        }
        return removed;
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(state_mutex_);
            state_ = HookState::ERROR;
        }
        logger_.error(std::string("Exception during hook uninstallation: ") + e.what());
        return false;
    }
}

// Shared by enable() and the delayed reinstallation. It leaves state_ alone, because the first
// moves from INSTALLING to ACTIVE while the second stays ACTIVE throughout.
bool KeystrandHotkeyManager::_install_hook() {
    if (!hook_) {
        logger_.error("Failed to install keyboard hook, error code: " +
                      std::to_string(platform::ERROR_CODE_NOT_SUPPORTED));
        return false;
    }
    // The procedure object lives inside the hook for as long as it is installed.
    platform::HookCallbacks callbacks;
    callbacks.procedure = [this](const platform::KeyboardEvent& event) {
        return _hook_procedure(event);
    };
    callbacks.unavailable = [this](const std::vector<platform::UnavailableCombination>& list) {
        _on_unavailable(list);
    };
    platform::Result<platform::HookHandle> installed = hook_->install(std::move(callbacks));
    if (!installed) {
        // The name of the failed system function tells a failed module lookup from a refused hook,
        // which is logged with its error code.
        if (installed.error().function == "GetModuleHandleW") {
            logger_.error("Failed to get module handle");
        } else {
            logger_.error("Failed to install keyboard hook, error code: " +
                          std::to_string(installed.error().code));
        }
        return false;
    }
    {
        std::lock_guard lock(state_mutex_);
        hook_handle_ = *installed;
    }
    _attach_event_source();
    logger_.debug("Keyboard hook installed successfully, handle: " + std::to_string(*installed));
    return true;
}

// Having no handle counts as success, so disable() and the error handling can call this without
// knowing whether a hook is installed.
bool KeystrandHotkeyManager::_uninstall_hook() {
    std::optional<platform::HookHandle> handle;
    {
        std::lock_guard lock(state_mutex_);
        handle = hook_handle_;
    }
    if (!handle) {
        logger_.debug("No hook to uninstall");
        return true;
    }
    // Called without the lock on a copy of the handle. hook_ needs no check here, because a handle
    // is only stored after an installation through it.
    platform::Result<void> removed = hook_->uninstall(*handle);
    if (!removed) {
        logger_.error("Failed to uninstall keyboard hook, error code: " +
                      std::to_string(removed.error().code));
        return false;
    }
    logger_.debug("Keyboard hook uninstalled successfully");
    std::lock_guard lock(state_mutex_);
    // Cleared only after the removal succeeded; clearing it earlier would lose the handle needed
    // for another try.
    hook_handle_.reset();
    return true;
}

void KeystrandHotkeyManager::_attach_event_source() {
    // Only where the hook delivers through a descriptor (the X connection); and only on the
    // manager's own thread, whose event loop then runs the procedure.
    if (event_notifier_ || !hook_ || !on_thread_of(*this)) {
        return;
    }
    int descriptor = hook_->event_descriptor();
    // A negative descriptor means the hook delivers its events in some other way and nothing has
    // to be watched.
    if (descriptor < 0) {
        return;
    }
    event_notifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(event_notifier_, &QSocketNotifier::activated, this, [this] { hook_->serve_events(); });
    // A reply read by another request may have pulled events into the client's queue without
    // the descriptor becoming readable again; they are served before the loop sleeps.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        about_to_block_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                  [this] { hook_->serve_events(); });
    }
}

// The destructor calls this while hook_ still exists. Left to QObject, the connection and the
// child notifier would go only after the members that their lambdas use.
void KeystrandHotkeyManager::_detach_event_source() {
    if (about_to_block_) {
        disconnect(about_to_block_);
        about_to_block_ = {};
    }
    delete event_notifier_;
    event_notifier_ = nullptr;
}

// --- the hook procedure and what follows it ---

platform::HookVerdict KeystrandHotkeyManager::_hook_procedure(
    const platform::KeyboardEvent& event) {
    try {
        // Both reads are atomic and take no lock, so keys typed while another thread holds
        // state_mutex_ are not held up by it here.
        if (the_instance.load() != this || state_.load() != HookState::ACTIVE) {
            return platform::HookVerdict::PASS_ON;
        }
        // Windows reports a key pressed while Alt is held as WM_SYSKEYDOWN, so both messages are
        // needed for combinations with Alt. Key releases are passed on.
        if (event.code == keys::HC_ACTION &&
            (event.message == keys::WM_KEYDOWN || event.message == keys::WM_SYSKEYDOWN)) {
            int vk_code = static_cast<int>(event.vk_code);
            // Counts key presses seen while active, matched or not. Relaxed order is enough
            // because no other data depends on the counter.
            hook_calls_.fetch_add(1, std::memory_order_relaxed);
            if (_check_hotkey_match(vk_code)) {
                // The work is put off to the event loop, because delivery of the key waits for the
                // verdict returned here. The modifiers are not handed over;
                // _process_hotkey_event() reads them again.
                _schedule(0, [this, vk_code] { _process_hotkey_event(vk_code); });
                return platform::HookVerdict::SWALLOW;
            }
        }
    } catch (const std::exception& e) {
        logger_.error(std::string("Exception in hook procedure: ") + e.what());
    }
    // Reached for unmatched keys and after an exception, so an error in matching never swallows a
    // key.
    return platform::HookVerdict::PASS_ON;
}

// The modifiers must be equal, not merely contain the registered ones: with a current state of 3,
// a registration with modifiers 1 does not match even when the key is the same.
bool KeystrandHotkeyManager::_check_hotkey_match(int vk_code) {
    try {
        int modifiers = keys::get_current_modifier_state(*key_state_);
        std::lock_guard lock(registry_mutex_);
        for (const HotkeyRegistration& registration : registry_) {
            if (registration.vk_code == vk_code && registration.modifiers == modifiers) {
                return true;
            }
        }
    } catch (const std::exception& e) {
        logger_.error(std::string("Exception in hotkey match check: ") + e.what());
    }
    return false;
}

void KeystrandHotkeyManager::_process_hotkey_event(int vk_code) {
    try {
        int modifiers = keys::get_current_modifier_state(*key_state_);
        std::string hotkey_string;
        std::function<void()> callback;
        {
            std::lock_guard lock(registry_mutex_);
            for (const HotkeyRegistration& registration : registry_) {
                if (registration.vk_code == vk_code && registration.modifiers == modifiers) {
                    hotkey_string = registration.hotkey_string;
                    callback = registration.callback;
                    break;
                }
            }
        }
        // Modifiers released before this ran: the press stays swallowed and nothing runs.
        if (hotkey_string.empty()) {
            return;
        }
        _execute_hotkey(hotkey_string, callback);
    } catch (const std::exception& e) {
        logger_.error(std::string("Exception in hotkey event processing: ") + e.what());
    }
}

void KeystrandHotkeyManager::_execute_hotkey(const std::string& hotkey_string,
                                             const std::function<void()>& callback) {
    try {
        // The signal comes first and is sent even when there is no callback, which is how actions
        // without a built-in callback reach their listeners.
        emit hotkey_triggered(QString::fromStdString(hotkey_string));
        if (callback) {
            callback();
        }
        logger_.debug("Hotkey triggered: " + hotkey_string);
    } catch (const std::exception& e) {
        logger_.error(std::string("Exception in hotkey callback: ") + e.what());
        // An exception from the callback, or from a directly connected slot that lets one through,
        // ends here and is reported by signal instead of unwinding into the event loop.
        emit error_occurred(
            QString::fromStdString(std::string("Hotkey callback error: ") + e.what()));
    }
}

void KeystrandHotkeyManager::_schedule(int delay_ms, std::function<void()> action) {
    pending_timers_.start(delay_ms, [this, action = std::move(action)] {
        try {
            action();
        } catch (const std::exception& e) {
            logger_.error(std::string("Error in timer callback: ") + e.what());
        }
    });
}

// --- registration ---

std::optional<Hotkey> KeystrandHotkeyManager::_parse_hotkey_string(
    const std::string& hotkey_string) {
    // The parse result holds either the hotkey or a failure, whose part is the piece of the text
    // that was not understood and goes into the log.
    auto parsed = Hotkey::parse(hotkey_string);
    if (const auto* failure = std::get_if<Hotkey::ParseFailure>(&parsed)) {
        logger_.error((failure->error == Hotkey::ParseError::INVALID_MODIFIER ? "Unknown modifier: "
                                                                              : "Unknown key: ") +
                      failure->part);
        return std::nullopt;
    }
    return std::get<Hotkey>(parsed);
}

// Works whether or not the hook is installed, since the registry is independent of the state. A
// text that does not parse leaves the registry unchanged.
bool KeystrandHotkeyManager::register_hotkey(const std::string& hotkey_string,
                                             std::function<void()> callback) {
    try {
        std::optional<Hotkey> parsed = _parse_hotkey_string(hotkey_string);
        if (!parsed) {
            logger_.error("Failed to parse hotkey string: " + hotkey_string);
            return false;
        }
        {
            std::lock_guard lock(registry_mutex_);
            HotkeyRegistration registration{hotkey_string, parsed->modifiers(), parsed->vk_code(),
                                            std::move(callback)};
            // Entries are identified by their text, not by the combination. Registering the same
            // text again replaces the callback in place; a different spelling of the same
            // combination becomes an entry of its own.
            auto same = std::find_if(registry_.begin(), registry_.end(), [&](const auto& r) {
                return r.hotkey_string == hotkey_string;
            });
            if (same != registry_.end()) {
                *same = std::move(registration);
            } else {
                registry_.push_back(std::move(registration));
            }
        }
        logger_.info("Hotkey registered: " + hotkey_string);
        // Called after the lock has ended, because _sync_combinations() takes registry_mutex_
        // itself.
        _sync_combinations();
        return true;
    } catch (const std::exception& e) {
        logger_.error("Exception registering hotkey " + hotkey_string + ": " + e.what());
        return false;
    }
}

// The text must be spelled exactly as it was registered; another spelling of the same combination
// is not found.
bool KeystrandHotkeyManager::unregister_hotkey(const std::string& hotkey_string) {
    bool removed = false;
    {
        std::lock_guard lock(registry_mutex_);
        auto same = std::find_if(registry_.begin(), registry_.end(),
                                 [&](const auto& r) { return r.hotkey_string == hotkey_string; });
        if (same != registry_.end()) {
            registry_.erase(same);
            // Forgotten together with the entry, so that registering the text again later reports
            // the problem anew if it is still there.
            unavailable_.erase(hotkey_string);
            removed = true;
        }
    }
    if (!removed) {
        logger_.warning("Hotkey not found for unregistration: " + hotkey_string);
        return false;
    }
    logger_.info("Hotkey unregistered: " + hotkey_string);
    _sync_combinations();
    return true;
}

void KeystrandHotkeyManager::unregister_all() {
    std::size_t count = 0;
    {
        std::lock_guard lock(registry_mutex_);
        count = registry_.size();
        registry_.clear();
        unavailable_.clear();
    }
    logger_.info("All " + std::to_string(count) + " hotkeys unregistered");
    _sync_combinations();
}

bool KeystrandHotkeyManager::is_registered(const std::string& hotkey_string) const {
    std::lock_guard lock(registry_mutex_);
    return std::any_of(registry_.begin(), registry_.end(),
                       [&](const auto& r) { return r.hotkey_string == hotkey_string; });
}

// Other actions get an empty function. They are still registered, and a press then only emits
// hotkey_triggered.
std::function<void()> KeystrandHotkeyManager::_callback_for_action(const std::string& action) {
    if (action == "show_floating_window" || action == "SHOW_FLOATING_WINDOW") {
        return [this] { _show_floating_window(); };
    }
    return {};
}

void KeystrandHotkeyManager::_show_floating_window() {
    if (floating_window_) {
        // The context is captured before the window appears, because showing it can change which
        // window is in front.
        floating_window_->capture_window_context();
        floating_window_->show_at_cursor(true);
    }
}

// Parses the text again to word the message for the user. A text that parses failed for another
// reason and gets the general sentence; a failure with an empty part is worded as a missing key.
std::string KeystrandHotkeyManager::_unusable_reason(const std::string& hotkey_string) {
    auto parsed = Hotkey::parse(hotkey_string);
    const auto* failure = std::get_if<Hotkey::ParseFailure>(&parsed);
    if (failure == nullptr) {
        return "The hotkey " + hotkey_string + " could not be registered.";
    }
    const std::string what = failure->error == Hotkey::ParseError::INVALID_MODIFIER
                                 ? "\"" + failure->part + "\" is not a modifier"
                             : failure->part.empty()
                                 ? "it names no key"
                                 : "\"" + failure->part + "\" is not a key name";
    return "The hotkey " + hotkey_string + " cannot be used: " + what +
           ". Choose another in Settings > Hotkeys.";
}

bool KeystrandHotkeyManager::register_hotkeys() {
    try {
        if (!settings_) {
            logger_.warning("No config manager available for hotkey registration");
            return false;
        }
        ValueMap table = settings_->get<keys::HotkeyTable>();
        if (table.empty()) {
            logger_.warning("No hotkey configuration found");
        }
        int total = 0;
        int registered = 0;
        // What is registered so far, by setting, so that a second setting of the same
        // combination is refused with both named (the first keeps it).
        std::vector<NamedHotkey> taken;
        const auto conflict = [&](const std::string& setting, const std::string& hotkey_string) {
            for (const auto& [other, text] : taken) {
                if (same_hotkey(text, hotkey_string)) {
                    logger_.error("Hotkey conflict: " + hotkey_string + " of " + setting +
                                  " is already the hotkey of " + other);
                    emit hotkey_unavailable(
                        QString::fromStdString(hotkey_string),
                        QString::fromStdString(
                            "The hotkey " + hotkey_string + " is used by both " +
                            hotkey_owner(other) + " and " + hotkey_owner(setting) + "; " +
                            hotkey_owner(setting) + " does not work. Choose another in Settings."));
                    return true;
                }
            }
            return false;
        };
        for (const auto& [action, value] : table) {
            if (value.is_null() || (value.is_string() && value.as_string()->empty())) {
                continue;
            }
            ++total;
            // A value that is not text cannot be a hotkey; it counts as a failed entry.
            if (!value.is_string()) {
                logger_.error("Failed to register hotkey for action " + action + ": " +
                              "(not a text)");
                const std::string shown = to_display_string(value);
                emit hotkey_unavailable(
                    QString::fromStdString(shown),
                    QString::fromStdString("The hotkey setting of " + action + " (" + shown +
                                           ") is not a hotkey text; choose one in Settings > "
                                           "Hotkeys."));
                continue;
            }
            const std::string& hotkey_string = *value.as_string();
            if (conflict("hotkeys." + action, hotkey_string)) {
                continue;
            }
            if (register_hotkey(hotkey_string, _callback_for_action(action))) {
                ++registered;
                taken.emplace_back("hotkeys." + action, hotkey_string);
            } else {
                logger_.error("Failed to register hotkey for action " + action + ": " +
                              hotkey_string);
                emit hotkey_unavailable(QString::fromStdString(hotkey_string),
                                        QString::fromStdString(_unusable_reason(hotkey_string)));
            }
        }
        // The hotkeys of the settings' other sections, which need a modifier and a key (a bare
        // key, such as the old voice default F4, would be taken from every application).
        const auto register_with_modifier = [&](const std::string& setting, const std::string& name,
                                                const std::string& hotkey_string,
                                                const std::string& page,
                                                std::function<void()> callback) {
            ++total;
            if (!KeystrandHotkeyConfig().validate_hotkey_string(Value(hotkey_string))) {
                logger_.error("Failed to register hotkey for action " + name + ": " +
                              hotkey_string);
                std::string owner = hotkey_owner(setting);
                owner[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(owner[0])));
                emit hotkey_unavailable(
                    QString::fromStdString(hotkey_string),
                    QString::fromStdString(owner + " " + hotkey_string +
                                           " cannot be used: it needs a modifier and a key "
                                           "(such as win+alt+v). Choose another in Settings > " +
                                           page + "."));
            } else if (conflict(setting, hotkey_string)) {
            } else if (register_hotkey(hotkey_string, std::move(callback))) {
                ++registered;
                taken.emplace_back(setting, hotkey_string);
            } else {
                logger_.error("Failed to register hotkey for action " + name + ": " +
                              hotkey_string);
                emit hotkey_unavailable(QString::fromStdString(hotkey_string),
                                        QString::fromStdString(_unusable_reason(hotkey_string)));
            }
        };
        // The voice hotkey (dictation), unless voice is turned off.
        if (settings_->get<keys::VoiceEnabled>()) {
            // The stored text as it is: one that is no hotkey is reported, not replaced.
            const std::string voice_hotkey = settings_->stored(keys::VoiceHotkey::name)
                                                 .to_string_or(settings_->get<keys::VoiceHotkey>());
            if (!voice_hotkey.empty()) {
                register_with_modifier(std::string(keys::VoiceHotkey::name), "voice", voice_hotkey,
                                       "Hotkeys", [this] {
                                           if (floating_window_) {
                                               floating_window_->toggle_dictation();
                                           }
                                       });
            }
        }
        // Each enabled agent's own hotkey, in file order: the window on the selection with that
        // agent.
        registered_agent_hotkeys_ = _agent_hotkeys();
        for (const auto& [key, hotkey] : registered_agent_hotkeys_) {
            register_with_modifier("agents." + key + ".hotkey", "agent " + key, hotkey, "Agents",
                                   [this, agent_key = key] {
                                       if (floating_window_) {
                                           floating_window_->show_for_agent(agent_key);
                                       }
                                   });
        }
        logger_.info("Registered " + std::to_string(registered) + "/" + std::to_string(total) +
                     " hotkeys from configuration");
        return registered == total;
    } catch (const std::exception& e) {
        logger_.error(std::string("Exception registering hotkeys from config: ") + e.what());
        return false;
    }
}

std::vector<std::pair<std::string, std::string>> KeystrandHotkeyManager::_agent_hotkeys() const {
    std::vector<std::pair<std::string, std::string>> hotkeys;
    if (settings_ == nullptr) {
        return hotkeys;
    }
    for (const auto& [key, entry] : settings_->get<keys::AgentTable>()) {
        std::string hotkey = settings_->get<keys::AgentHotkey>(key);
        if (!utf8::is_blank(hotkey) && settings_->get<keys::AgentEnabled>(key)) {
            hotkeys.emplace_back(key, std::move(hotkey));
        }
    }
    return hotkeys;
}

bool KeystrandHotkeyManager::reload_hotkeys() {
    try {
        logger_.info("Reloading hotkeys from configuration...");
        // Empties the whole registry, including hotkeys that did not come from the configuration.
        // The unavailable texts go too, so a hotkey that is still blocked counts as new when the
        // hook next reports it.
        unregister_all();
        bool all = register_hotkeys();
        if (all) {
            logger_.info("Hotkeys reloaded successfully");
        } else {
            logger_.warning("Some hotkeys failed to reload");
        }
        return all;
    } catch (const std::exception& e) {
        logger_.error(std::string("Exception reloading hotkeys: ") + e.what());
        return false;
    }
}

void KeystrandHotkeyManager::_sync_combinations() {
    if (!hook_) {
        return;
    }
    // Held from the snapshot to the hand-over, so that of two concurrent changes the older list
    // cannot reach the hook last. It is taken before registry_mutex_, and that order has to stay.
    std::lock_guard grabs(grabs_mutex_);
    std::vector<platform::KeyCombination> combinations;
    {
        std::lock_guard lock(registry_mutex_);
        for (const HotkeyRegistration& registration : registry_) {
            platform::KeyCombination combination{registration.modifiers, registration.vk_code};
            // Several texts can stand for one combination; the hook gets it once.
            if (std::find(combinations.begin(), combinations.end(), combination) ==
                combinations.end()) {
                combinations.push_back(combination);
            }
        }
    }
    // registry_mutex_ is free again at this point, since a hook that answers through
    // _on_unavailable() during the call would need it.
    hook_->set_combinations(combinations);
}

// Treats the list as the complete current state, not as a change. If A and B were unavailable and
// the list now gives B and C, then C is announced, A is logged as available again, and B is not
// repeated.
void KeystrandHotkeyManager::_on_unavailable(
    const std::vector<platform::UnavailableCombination>& unavailable) {
    struct Newly {
        std::string hotkey_string;
        platform::OsError error;
    };
    std::vector<Newly> newly;
    std::vector<std::string> recovered;
    {
        std::lock_guard lock(registry_mutex_);
        std::set<std::string> now;
        // The hook knows only combinations, so each one is mapped back to all the texts registered
        // for it.
        for (const HotkeyRegistration& registration : registry_) {
            for (const platform::UnavailableCombination& item : unavailable) {
                if (item.combination.modifiers == registration.modifiers &&
                    item.combination.vk_code == registration.vk_code) {
                    now.insert(registration.hotkey_string);
                    if (!unavailable_.contains(registration.hotkey_string)) {
                        newly.push_back({registration.hotkey_string, item.error});
                    }
                }
            }
        }
        for (const std::string& before : unavailable_) {
            if (!now.contains(before)) {
                recovered.push_back(before);
            }
        }
        // The new set is stored before the lock ends, and the signals follow after it, so a
        // directly connected slot can call back into the manager.
        unavailable_ = std::move(now);
    }
    for (const Newly& item : newly) {
        std::string reason =
            item.error.code == platform::ERROR_CODE_ACCESS_DENIED
                ? "Another application already uses " + item.hotkey_string +
                      "; the hotkey does not work until that application releases it."
                : "The keyboard layout has no key for " + item.hotkey_string +
                      "; the hotkey does not work with this layout.";
        logger_.error("Hotkey unavailable: " + item.hotkey_string + ": " + reason + " (" +
                      to_string(item.error) + ")");
        emit hotkey_unavailable(QString::fromStdString(item.hotkey_string),
                                QString::fromStdString(reason));
    }
    for (const std::string& hotkey_string : recovered) {
        logger_.info("Hotkey available again: " + hotkey_string);
    }
}

// --- health ---

void KeystrandHotkeyManager::_perform_health_check() {
    try {
        bool lost = false;
        std::optional<long long> calls;
        std::optional<platform::HookHandle> dropped;
        {
            // The lock covers the decision only. Releasing and reinstalling happen after it,
            // because _handle_hook_error() and what it calls take the same mutex.
            std::lock_guard lock(state_mutex_);
            if (state_ != HookState::ACTIVE) {
                return;
            }
            // A hook the system dropped behind our back counts as lost, like a missing handle.
            if (hook_handle_ && hook_ && !hook_->alive(*hook_handle_)) {
                // Clears the stored handle and keeps a copy for the release below, so the check
                // that follows treats a dropped hook and a missing handle alike.
                dropped = std::exchange(hook_handle_, std::nullopt);
            }
            if (!hook_handle_) {
                lost = true;
            } else {
                auto now = std::chrono::steady_clock::now();
                if (now - last_performance_log_ > PERFORMANCE_LOG_INTERVAL) {
                    // Reading and resetting in one step loses no press counted at the same moment;
                    // each log line covers the time since the one before.
                    calls = hook_calls_.exchange(0);
                    last_performance_log_ = now;
                }
            }
        }
        if (dropped) {
            // Releases what is left of the installation, so that a new one can be made.
            (void)hook_->uninstall(*dropped);
        }
        if (lost) {
            logger_.warning("Hook handle is null, attempting reinstallation");
            _handle_hook_error();
        } else if (calls) {
            logger_.debug("Hook performance: " + std::to_string(*calls) + " calls in last minute");
        }
    } catch (const std::exception& e) {
        logger_.error(std::string("Exception in hook health check: ") + e.what());
    }
}

// Each failure up to the limit schedules one reinstallation and the next one disables the hook:
// with a limit of 3, the first three calls retry and the fourth gives up. The count returns to
// zero only after a successful installation.
void KeystrandHotkeyManager::_handle_hook_error() {
    try {
        int count = 0;
        {
            std::lock_guard lock(state_mutex_);
            count = ++consecutive_failures_;
        }
        logger_.warning("Hook error detected, failure count: " + std::to_string(count));
        if (count <= MAX_CONSECUTIVE_FAILURES) {
            logger_.info("Attempting hook reinstallation");
            // Finds nothing to remove when the health check has already cleared the handle. The
            // state stays ACTIVE, which the delayed reinstallation requires.
            _uninstall_hook();
            _reinstall_after_delay();
            return;
        }
        logger_.error("Maximum consecutive failures reached, disabling hook");
        // Comes before the signal, so listeners already see the hook switched off. From here on
        // only a new enable() starts it again.
        disable();
        emit error_occurred(QStringLiteral("Hook failed multiple times, disabled for safety"));
    } catch (const std::exception& e) {
        logger_.error(std::string("Exception in hook error handling: ") + e.what());
    }
}

void KeystrandHotkeyManager::_reinstall_after_delay() {
    _schedule(REINSTALL_DELAY_MS, [this] {
        // Disabled or cleaned up in the meantime: the hook stays off.
        if (state_.load() != HookState::ACTIVE) {
            return;
        }
        // A failure needs no handling here: the state is still ACTIVE without a handle, so the
        // next health check finds the hook lost and counts another failure.
        if (_install_hook()) {
            {
                std::lock_guard lock(state_mutex_);
                consecutive_failures_ = 0;
            }
            logger_.info("Hook reinstallation successful");
        } else {
            logger_.error("Hook reinstallation failed");
        }
    });
}

// A call from another thread is queued to the thread the timer lives in. qOverload<>() picks the
// start() without an interval, which keeps the one set in the constructor.
void KeystrandHotkeyManager::_start_health_timer() {
    if (on_thread_of(*this)) {
        health_timer_.start();
    } else {
        QMetaObject::invokeMethod(&health_timer_, qOverload<>(&QTimer::start),
                                  Qt::QueuedConnection);
    }
}

void KeystrandHotkeyManager::_stop_health_timer() {
    if (on_thread_of(*this)) {
        health_timer_.stop();
    } else {
        // The queued stop takes effect only when that thread's loop reaches it; a check that fires
        // before then returns early once the state has left ACTIVE.
        QMetaObject::invokeMethod(&health_timer_, &QTimer::stop, Qt::QueuedConnection);
    }
}

// --- status and cleanup ---

HookState KeystrandHotkeyManager::hook_state() const {
    return state_.load();
}

bool KeystrandHotkeyManager::is_enabled() const {
    return state_.load() == HookState::ACTIVE;
}

ValueMap KeystrandHotkeyManager::registered_hotkeys() const {
    std::lock_guard lock(registry_mutex_);
    ValueMap copy;
    for (const HotkeyRegistration& registration : registry_) {
        // The text is both key and value; callbacks and parsed codes are not part of the copy.
        copy.insert_or_assign(registration.hotkey_string, registration.hotkey_string);
    }
    return copy;
}

// Walks the registry rather than the set, so the texts come in the order of registration.
std::vector<std::string> KeystrandHotkeyManager::unavailable_hotkeys() const {
    std::lock_guard lock(registry_mutex_);
    std::vector<std::string> texts;
    for (const HotkeyRegistration& registration : registry_) {
        if (unavailable_.contains(registration.hotkey_string)) {
            texts.push_back(registration.hotkey_string);
        }
    }
    return texts;
}

// Holds both locks so that state, failure count and registry size belong together. This is the one
// place that nests them, state before registry; code that needs both must keep this order.
// hook_calls is the count since the last performance log, which resets it.
ValueMap KeystrandHotkeyManager::get_status() const {
    std::lock_guard state_lock(state_mutex_);
    std::lock_guard registry_lock(registry_mutex_);
    HookState state = state_.load();
    return ValueMap{
        {"enabled", state == HookState::ACTIVE},
        {"hook_state", std::string(hook_state_text(state))},
        {"registered_hotkeys", static_cast<long long>(registry_.size())},
        {"consecutive_failures", consecutive_failures_},
        {"hook_calls", hook_calls_.load()},
    };
}

void KeystrandHotkeyManager::cleanup() {
    try {
        logger_.info("Cleaning up Keystrand hotkey manager");
        if (QCoreApplication::instance() &&
            QThread::currentThread() == QCoreApplication::instance()->thread()) {
            pending_timers_.cancel_all();
        }
        _stop_health_timer();
        unregister_all();
        disable();
        logger_.info("Keystrand hotkey manager cleanup complete");
    } catch (const std::exception& e) {
        logger_.error(std::string("Exception during cleanup: ") + e.what());
    }
}

}  // namespace dorvella
