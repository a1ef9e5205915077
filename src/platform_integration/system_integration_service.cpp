/*
 * Puts text into the window in front, reads what is selected there, and answers small questions
 * about windows, cursor and clipboard. Injection first types the text as Unicode key events and
 * falls back to a paste through the clipboard, with focus checks in between; selection reading
 * asks the system directly and falls back to Ctrl+C. The flag busy_ turns away a second sequence
 * while one is running, and a timer restores the keyboard some time after the last keys were sent.
 * Operating system access and waiting go through the backends given to the constructor.
 */
#include "platform_integration/system_integration_service.h"

#include "platform/error_codes.h"

#include <QCoreApplication>
#include <QMetaType>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "utils/ascii.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

constexpr std::uint16_t VK_CONTROL_KEY = platform::VIRTUAL_KEY_CONTROL;
constexpr std::uint16_t VK_V_KEY = platform::VIRTUAL_KEY_V;
constexpr std::uint16_t VK_C_KEY = platform::VIRTUAL_KEY_C;

// Counts code points, not bytes, so that a log line never ends in the middle of a UTF-8 character.
std::string first_50(std::string_view text) {
    return std::string(utf8::first_code_points(text, 50));
}

// "Ctrl+V"; used only in logs.
std::string combination_name(const std::vector<std::uint16_t>& keys) {
    std::string name;
    for (std::uint16_t key : keys) {
        if (!name.empty()) {
            name += "+";
        }
        if (key == VK_CONTROL_KEY) {
            name += "Ctrl";
        } else if (key == platform::VIRTUAL_KEY_SHIFT) {
            name += "Shift";
        } else if (key == platform::VIRTUAL_KEY_INSERT) {
            name += "Insert";
        } else if (key == VK_V_KEY) {
            name += "V";
        } else if (key == VK_C_KEY) {
            name += "C";
        } else {
            // Any other key shows its number, so 65 becomes "Key(65)".
            name += "Key(" + std::to_string(key) + ")";
        }
    }
    return name;
}

// Converts UTF-8 to UTF-16 code units and copies them out of the temporary QString. A character
// above U+FFFF becomes two units, a surrogate pair.
std::u16string utf16_of(const std::string& text) {
    QString converted = QString::fromStdString(text);
    return std::u16string(reinterpret_cast<const char16_t*>(converted.utf16()),
                          static_cast<std::size_t>(converted.size()));
}

// Window classes of terminals, compared without case. A terminal pastes with Shift+Insert
// (Ctrl+V is a control character there); on X11 most take the primary selection for it.
constexpr std::string_view TERMINAL_CLASSES[] = {"xterm",
                                                 "uxterm",
                                                 "urxvt",
                                                 "rxvt",
                                                 "gnome-terminal",
                                                 "gnome-terminal-server",
                                                 "konsole",
                                                 "xfce4-terminal",
                                                 "alacritty",
                                                 "kitty",
                                                 "st",
                                                 "st-256color",
                                                 "terminator",
                                                 "tilix",
                                                 "lxterminal",
                                                 "mate-terminal",
                                                 "qterminal",
                                                 "sakura",
                                                 "termite",
                                                 "foot",
                                                 "wezterm",
                                                 "org.wezfurlong.wezterm",
                                                 "eterm",
                                                 "terminology",
                                                 "consolewindowclass",
                                                 "cascadia_hosting_window_class",
                                                 "mintty"};

}  // namespace

// Compares whole names. A substring search would not do, since a short entry such as "st" occurs
// inside many other class names.
bool is_terminal_class(std::string_view class_name) {
    return std::any_of(
        std::begin(TERMINAL_CLASSES), std::end(TERMINAL_CLASSES),
        [&](std::string_view terminal) { return ascii_equal_ignoring_case(terminal, class_name); });
}

// The modifier comes first because the senders press the keys in this order and release them in
// reverse. _inject_via_clipboard() also looks at the first key to tell a terminal paste from an
// ordinary one.
std::vector<std::uint16_t> paste_keys_for(std::string_view class_name) {
    if (is_terminal_class(class_name)) {
        return {platform::VIRTUAL_KEY_SHIFT, platform::VIRTUAL_KEY_INSERT};
    }
    return {VK_CONTROL_KEY, VK_V_KEY};
}

// Copies the text without control characters, keeping line feed and tab, and counts what it leaves
// out. The count is in characters, not bytes. A carriage return is dropped as well, so "a\r\nb"
// becomes "a\nb" with `dropped` at 1.
std::string text_without_controls(std::string_view text, std::size_t& dropped) {
    dropped = 0;
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the UTF-8 sequence: 0xC3 gives 2, 0xE2 gives 3, 0xF0
        // gives 4.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // substr() stops at the end of the text, so a sequence cut short there gives a shorter
        // unit instead of reading past the end.
        const std::string_view unit = text.substr(i, length);
        i += length;
        bool control = false;
        if (length == 1) {
            control = (lead < 0x20 && lead != '\n' && lead != '\t') || lead == 0x7F;
        } else if (length == 2 && unit.size() == 2) {
            // U+0080..U+009F: C2 80..C2 9F.
            const auto second = static_cast<unsigned char>(unit[1]);
            // C2 85 is dropped, while C2 A0, the no-break space, is kept.
            control = lead == 0xC2 && second >= 0x80 && second <= 0x9F;
        }
        if (control) {
            ++dropped;
        } else {
            kept += unit;
        }
    }
    return kept;
}

std::string_view to_string(TextInjectionMethod method) {
    return method == TextInjectionMethod::CLIPBOARD ? "clipboard" : "send_input";
}

SystemIntegrationBackends SystemIntegrationBackends::of(const platform::Os& os) {
    return SystemIntegrationBackends{
        os.top_level_windows,
        os.input_synthesis,
        std::make_shared<windows_utils::QtClipboardAccess>(os.clipboard_formats),
        std::make_shared<EventLoopWaiter>(),
        nullptr,
        os.selection_reader};
}

// Marks a sequence in flight for as long as it lives.
class SystemIntegrationService::BusyScope {
public:
    explicit BusyScope(SystemIntegrationService& service) : service_(service) {
        service_.busy_ = true;
    }
    // Clears the flag unconditionally, so scopes must not be nested: the inner one would end the
    // protection of the outer one. Code that already runs inside a sequence therefore calls
    // send_key_combination() and not _send_key_combination(), which opens a scope of its own.
    ~BusyScope() { service_.busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    SystemIntegrationService& service_;
};

namespace {

// A free function because checked() and the factory have to log when there is no service object.
Logger& service_logger() {
    return setup_logger("system_integration", LogCategory::SYSTEM);
}

// Checked before the members are built from them.
SystemIntegrationBackends checked(SystemIntegrationBackends backends) {
    // A missing window or input backend is reported as an unsupported platform; a missing
    // clipboard or waiter counts as a wrong argument. The selection reader and the cursor tracker
    // may be null and are tested where they are used.
    if (!backends.windows || !backends.input) {
        log_error(service_logger(), " Platform not supported", LogCategory::SYSTEM);
        throw std::runtime_error("Windows platform required");
    }
    if (!backends.clipboard || !backends.waiter) {
        throw std::invalid_argument("SystemIntegrationService needs a clipboard and a waiter");
    }
    return backends;
}

}  // namespace

// checked() throws while the members are being initialised, so no service exists with a required
// backend missing. The clipboard manager is built from backends_ and so relies on being declared
// after it.
SystemIntegrationService::SystemIntegrationService(SystemIntegrationBackends backends,
                                                   QObject* parent)
    : QObject(parent),
      logger_(service_logger()),
      backends_(checked(std::move(backends))),
      clipboard_manager_(backends_.clipboard) {
    // Signals that carry a WindowInfo need the type registered by name to pass through a queued
    // connection.
    qRegisterMetaType<WindowInfo>("dorvella::WindowInfo");
    keyboard_restore_.setSingleShot(true);
    connect(&keyboard_restore_, &QTimer::timeout, this, [this] {
        if (busy_) {
            keyboard_restore_.start(KEYBOARD_RESTORE_DELAY);  // never under a sequence in flight
            return;
        }
        backends_.input->restore_keyboard();
    });
    _verify_api_permissions();
    log_info(logger_, " SystemIntegrationService initialized", LogCategory::SYSTEM);
}

SystemIntegrationService::~SystemIntegrationService() {
    // The pending time-out will not fire once the timer is destroyed, so a restore that is still
    // due is done now.
    if (keyboard_restore_.isActive()) {
        backends_.input->restore_keyboard();
    }
}

void SystemIntegrationService::wait(int milliseconds) {
    backends_.waiter->wait(std::chrono::milliseconds(milliseconds));
}

void SystemIntegrationService::keyboard_was_changed() {
    // Starting a running timer begins its delay anew, so the restore follows the last batch of
    // keys and not the first.
    keyboard_restore_.start(KEYBOARD_RESTORE_DELAY);
}

// A. The order of methods.
InjectionResult SystemIntegrationService::inject_text(const std::string& text,
                                                      const std::optional<WindowInfo>& target) {
    // Neither an empty text nor a request turned away as busy emits text_injected; the caller
    // learns of them from the result alone.
    if (text.empty()) {
        return InjectionResult{false, TextInjectionMethod::SEND_INPUT, "Empty text"};
    }
    if (busy_) {
        log_warning(logger_, " Injection already in progress, request ignored",
                    LogCategory::SYSTEM);
        return InjectionResult{false, TextInjectionMethod::SEND_INPUT,
                               "Injection already in progress"};
    }
    // Set for the whole sequence, fallback included. Every return below clears it through the
    // destructor.
    BusyScope busy(*this);
    auto timing = performance_monitor(logger_, "Text Injection");

    // Text only: a control character would be a key press in the target (ESC in a terminal).
    std::size_t dropped = 0;
    const std::string clean = text_without_controls(text, dropped);
    if (dropped > 0) {
        log_warning(logger_,
                    " Dropped " + std::to_string(dropped) + " control characters from the text",
                    LogCategory::SYSTEM);
    }
    if (clean.empty()) {
        // The signal carries the original text here, since nothing is left of the cleaned one.
        emit text_injected(QString::fromStdString(text), false);
        return InjectionResult{false, TextInjectionMethod::SEND_INPUT, "Empty text"};
    }

    // Without a target the window now in front takes its place. Its class later decides which
    // paste keys are used.
    std::optional<WindowInfo> destination = target ? target : get_active_window_info();
    log_info(logger_,
             " Injecting text: '" + first_50(clean) + "...' to " +
                 (destination ? destination->title : std::string("active window")),
             LogCategory::SYSTEM, {{"text_length", static_cast<long long>(clean.size())}});

    // Only a caller that named a target gets this check; otherwise the text goes to whatever
    // window is in front.
    if (target && !target_in_front(*target)) {
        return target_not_in_front(clean, *target);
    }

    try {
        // No target is passed, because the focus has just been checked where one was asked for.
        if (_inject_via_send_input(clean, std::nullopt)) {
            log_info(logger_, " Text injection successful using SendInput", LogCategory::SYSTEM);
            emit text_injected(QString::fromStdString(clean), true);
            return InjectionResult{true, TextInjectionMethod::SEND_INPUT, std::nullopt};
        }
    } catch (const std::exception& e) {
        log_error(logger_, std::string(" SendInput failed: ") + e.what(), LogCategory::SYSTEM);
    }
    // Set by the typing attempt above, which resets it on entry, so the value belongs to this
    // request.
    if (last_input_error_ == platform::ERROR_CODE_NOT_SUPPORTED) {
        // No key reaches that window, so neither would the paste keys: the text waits on the
        // clipboard and the user pastes it.
        log_warning(logger_,
                    " This desktop lets no program type into the window in front; the text is "
                    "on the clipboard",
                    LogCategory::SYSTEM);
        // Offered as a paste is: marked to be kept out of clipboard histories.
        try {
            backends_.clipboard->offer_for_paste(windows_utils::Selection::CLIPBOARD, clean);
        } catch (const std::exception& e) {
            log_error(logger_, std::string("Failed to set text to clipboard: ") + e.what(),
                      LogCategory::SYSTEM);
        }
        emit text_injected(QString::fromStdString(clean), false);
        // Reports a failure, since the text did not reach the window. The method CLIPBOARD tells
        // this case apart from the other failures, which name SEND_INPUT.
        return InjectionResult{false, TextInjectionMethod::CLIPBOARD,
                               std::string(CANNOT_TYPE_HERE)};
    }

    // Checked again because the user may have changed windows during the typing attempt, and the
    // paste keys would go to the new one.
    if (target && !target_in_front(*target)) {
        return target_not_in_front(clean, *target);
    }
    try {
        // Receives `destination` and not `target`, so even without a named target the paste goes
        // only to the window that was in front at the start.
        if (_inject_via_clipboard(clean, destination)) {
            if (last_paste_confirmed_) {
                log_info(logger_, " Text injection successful using clipboard fallback",
                         LogCategory::SYSTEM);
            } else {
                log_warning(logger_,
                            " Text injection by clipboard: paste keys sent, the target was not "
                            "seen reading the clipboard",
                            LogCategory::SYSTEM);
            }
            emit text_injected(QString::fromStdString(clean), true);
            // A paste that was not seen being read still counts as a success. The last field
            // passes the doubt on to the caller.
            return InjectionResult{true, TextInjectionMethod::CLIPBOARD, std::nullopt, 0.0,
                                   last_paste_confirmed_};
        }
    } catch (const std::exception& e) {
        log_error(logger_, std::string(" Clipboard fallback failed: ") + e.what(),
                  LogCategory::SYSTEM);
    }

    log_error(logger_, " Both SendInput and clipboard injection failed", LogCategory::SYSTEM);
    emit text_injected(QString::fromStdString(clean), false);
    return InjectionResult{false, TextInjectionMethod::SEND_INPUT,
                           "Both SendInput and clipboard injection failed"};
}

// More than a query: where the rules below allow it, it brings the target back to the front, and
// it may then take up to about FOCUS_TIMEOUT to answer.
bool SystemIntegrationService::target_in_front(const WindowInfo& target) {
    platform::TopLevelWindows& windows = *backends_.windows;
    const platform::WindowId front = windows.foreground();
    if (front == target.hwnd) {
        return true;
    }
    // The focus is taken back only from this program's own window (the floating window that
    // was just hidden) or from no window at all: another application in front means the user
    // has moved on, and that application is theirs.
    const auto own = static_cast<std::uint32_t>(QCoreApplication::applicationPid());
    if (front != 0 && windows.process_id(front) != own) {
        return false;
    }
    try {
        // The return value is not used. What counts is which window the system reports in front
        // during the polling below.
        focus_window(target);
    } catch (const std::exception& e) {
        log_error(logger_, std::string("Failed to focus target window: ") + e.what(),
                  LogCategory::SYSTEM);
    }
    const auto start = backends_.waiter->now();
    // The change of focus may take effect some time after the request, so the foreground window is
    // read repeatedly. The time comes from the waiter, the same object that does the waiting.
    while (backends_.waiter->now() - start < FOCUS_TIMEOUT) {
        wait(FOCUS_POLL);
        if (windows.foreground() == target.hwnd) {
            return true;
        }
    }
    return false;
}

// The common ending of both focus checks in inject_text(). The user's earlier clipboard content is
// not put back, because the text is left there for the user to paste.
InjectionResult SystemIntegrationService::target_not_in_front(const std::string& text,
                                                              const WindowInfo& target) {
    std::optional<WindowInfo> front = get_active_window_info();
    log_warning(logger_,
                " Target window is no longer in front: expected '" + target.title + "', got '" +
                    (front ? front->title : std::string()) +
                    "'; nothing typed, the text is on the clipboard",
                LogCategory::SYSTEM);
    // Offered as a paste is: marked to be kept out of clipboard histories.
    try {
        backends_.clipboard->offer_for_paste(windows_utils::Selection::CLIPBOARD, text);
    } catch (const std::exception& e) {
        log_error(logger_, std::string("Failed to set text to clipboard: ") + e.what(),
                  LogCategory::SYSTEM);
    }
    emit text_injected(QString::fromStdString(text), false);
    return InjectionResult{false, TextInjectionMethod::SEND_INPUT,
                           std::string(TARGET_NOT_IN_FRONT)};
}

// B. Unicode typing: one batch of 2n events for n UTF-16 code units.
bool SystemIntegrationService::_inject_via_send_input(const std::string& text,
                                                      const std::optional<WindowInfo>& target) {
    // Reset on every call, so that inject_text() cannot act on the error of an earlier request.
    last_input_error_ = 0;
    try {
        if (target && !target_in_front(*target)) {
            log_warning(logger_, " Target window is not in front, nothing typed",
                        LogCategory::SYSTEM);
            return false;
        }
        std::vector<platform::KeyEvent> events;
        // "a" gives two events, a press and a release. U+1F600 is the pair D83D DE00 and gives
        // four.
        for (char16_t unit : utf16_of(text)) {
            auto code = static_cast<std::uint16_t>(unit);
            // With the Unicode flag the virtual key is 0 and the character travels in the scan
            // code field.
            events.push_back({0, code, platform::KEY_EVENT_UNICODE});
            events.push_back({0, code, platform::KEY_EVENT_UNICODE | platform::KEY_EVENT_KEYUP});
        }
        // Having nothing to type counts as done, and the backend is not called with an empty
        // batch.
        if (events.empty()) {
            return true;
        }
        if (!backends_.input->types_in_one_batch(events)) {
            // The keyboard layout lacks more of the characters than can be put on spare keys
            // at once: typing would stop and remap keys again and again, slowly and with the
            // risk that the target reads a key under the wrong mapping. A paste is one step.
            log_info(logger_, " The keyboard layout lacks too many of the characters; pasting",
                     LogCategory::SYSTEM);
            return false;
        }
        platform::Result<std::size_t> sent = backends_.input->send_input(events);
        // Called before the result is looked at, so the restore is also scheduled when the send
        // failed.
        keyboard_was_changed();
        if (!sent && sent.error().code == platform::ERROR_CODE_INVALID_STATE) {
            // No key was sent: the target's input method would compose them.
            last_input_error_ = sent.error().code;
            log_info(logger_, " An input method composes the keys of the window in front; pasting",
                     LogCategory::SYSTEM);
            return false;
        }
        if (!sent) {
            last_input_error_ = sent.error().code;
            log_error(logger_, " SendInput injection failed", LogCategory::SYSTEM,
                      {{"error", platform::to_string(sent.error())}});
            return false;
        }
        // Only a full count is a success: three plain letters make six events, and a count of four
        // gives false.
        return *sent == events.size();
    } catch (const std::exception& e) {
        log_error(logger_, " SendInput injection failed", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return false;
    }
}

// C. Clipboard injection: put the text on the clipboard (and the primary selection where the
// paste keys take it from there), verify, paste, wait until the target has read it, put back
// everything the user had.
bool SystemIntegrationService::_inject_via_clipboard(const std::string& text,
                                                     const std::optional<WindowInfo>& target) {
    // Reset first, so that a return before the paste does not leave the answer of an earlier one.
    last_paste_confirmed_ = false;
    try {
        if (target && !target_in_front(*target)) {
            log_warning(logger_, "Focus verification failed: expected '" + target->title + "'",
                        LogCategory::SYSTEM);
            return false;
        }
        windows_utils::ClipboardAccess& clipboard = *backends_.clipboard;
        // Without a target the class name is empty, which matches no terminal and gives Ctrl+V.
        const std::vector<std::uint16_t> paste =
            paste_keys_for(target ? target->class_name : std::string());
        // True only for a Shift+Insert paste on a system that has a primary selection; otherwise
        // the primary selection is neither saved nor changed.
        const bool primary =
            paste.front() == platform::VIRTUAL_KEY_SHIFT && clipboard.has_primary();

        // Has to happen before the text is offered, which replaces what the user had.
        const windows_utils::ClipboardContent saved =
            clipboard.save(windows_utils::Selection::CLIPBOARD);
        windows_utils::ClipboardContent saved_primary;
        if (primary) {
            saved_primary = clipboard.save(windows_utils::Selection::PRIMARY);
        }
        clipboard.offer_for_paste(windows_utils::Selection::CLIPBOARD, text);
        if (primary) {
            clipboard.offer_for_paste(windows_utils::Selection::PRIMARY, text);
        }
        wait(10);
        // Reads the text back before any key is sent, because the paste would otherwise insert
        // whatever the clipboard holds. A clipboard that cannot be read gives no value, which also
        // counts as different. There is one retry.
        if (_get_clipboard_text() != text) {
            // What was read is not logged: it may be anything the user copied.
            log_warning(logger_,
                        "Clipboard verification failed. Expected: '" + first_50(text) + "...'",
                        LogCategory::SYSTEM);
            clipboard.offer_for_paste(windows_utils::Selection::CLIPBOARD, text);
            wait(10);
            if (_get_clipboard_text() != text) {
                log_error(logger_, "❌ Clipboard content verification failed after retry",
                          LogCategory::SYSTEM);
                return false;
            }
        } else {
            log_info(logger_, "Clipboard content verified: '" + first_50(text) + "...'",
                     LogCategory::SYSTEM);
        }

        // Taken right before the keys are sent, so that requests made earlier, during the
        // verification for instance, are not mistaken for the target's.
        const int requests_before = clipboard.paste_requests();
        bool pasted = false;
        try {
            // Three ways to send the keys follow, each tried only when the one before reported a
            // failure or threw. Their exceptions are caught one by one so that the next way still
            // gets its turn.
            if (_send_key_combination_sendinput(paste)) {
                log_info(logger_, "Paste sent via SendInput API", LogCategory::SYSTEM);
                pasted = true;
            } else {
                log_warning(logger_, "SendInput method returned False", LogCategory::SYSTEM);
            }
        } catch (const std::exception& e) {
            log_warning(logger_, std::string("SendInput method failed: ") + e.what(),
                        LogCategory::SYSTEM);
        }
        if (!pasted) {
            try {
                // The variant without a busy check, because inject_text() already holds the flag.
                if (send_key_combination(paste)) {
                    log_info(logger_, "Paste sent via keybd_event", LogCategory::SYSTEM);
                    pasted = true;
                } else {
                    log_warning(logger_, "keybd_event method returned False", LogCategory::SYSTEM);
                }
            } catch (const std::exception& e) {
                log_warning(logger_, std::string("keybd_event method failed: ") + e.what(),
                            LogCategory::SYSTEM);
            }
        }
        if (!pasted) {
            try {
                pasted = paste_by_keyboard_synthesis(paste);
            } catch (const std::exception& e) {
                log_warning(logger_, std::string("Keyboard synthesis paste failed: ") + e.what(),
                            LogCategory::SYSTEM);
            }
        }

        // The user's clipboard comes back once the target has taken the text (its request for
        // the data answered), or when it has not asked within the time-out.
        if (pasted) {
            const auto start = backends_.waiter->now();
            while (clipboard.paste_requests() == requests_before &&
                   backends_.waiter->now() - start < PASTE_CONFIRM_TIMEOUT) {
                wait(PASTE_POLL);
            }
            // Compared once more after the loop, so a request that came in during the last wait
            // still counts.
            last_paste_confirmed_ = clipboard.paste_requests() != requests_before;
            if (last_paste_confirmed_) {
                wait(PASTE_POLL);  // the answer to the request leaves from the event loop
            } else {
                log_warning(logger_, "Paste keys sent; the target did not read the clipboard",
                            LogCategory::SYSTEM);
            }
        }
        // Reached whether or not the keys could be sent, so a failed paste gives the user's
        // content back too.
        if (!saved.empty()) {
            clipboard.restore(windows_utils::Selection::CLIPBOARD, saved);
        }
        if (primary && !saved_primary.empty()) {
            clipboard.restore(windows_utils::Selection::PRIMARY, saved_primary);
        }
        return pasted;
    } catch (const std::exception& e) {
        log_error(logger_, " Clipboard injection failed", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return false;
    }
}

// The third paste method: plain synthesis of the paste keys, without scan codes. Throws when
// the system did not take the keys.
bool SystemIntegrationService::paste_by_keyboard_synthesis(const std::vector<std::uint16_t>& keys) {
    // For Ctrl+V the batch is Ctrl down, V down, V up, Ctrl up. Releasing in reverse keeps the
    // modifier held around the other key.
    std::vector<platform::KeyEvent> events;
    for (std::uint16_t key : keys) {
        events.push_back({key, 0, 0});
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        events.push_back({*it, 0, platform::KEY_EVENT_KEYUP});
    }
    platform::Result<std::size_t> sent = backends_.input->send_input(events);
    keyboard_was_changed();
    if (!sent) {
        throw std::runtime_error(platform::to_string(sent.error()));
    }
    // A partly taken batch is an error as well. The caller catches the exception, logs it and
    // leaves the paste marked as not sent.
    if (*sent != events.size()) {
        throw std::runtime_error(combination_name(keys) + " was not sent (" +
                                 std::to_string(*sent) + " of " + std::to_string(events.size()) +
                                 " events)");
    }
    return true;
}

// D. A key chord through one SendInput batch.
bool SystemIntegrationService::_send_key_combination_sendinput(
    const std::vector<std::uint16_t>& keys) {
    const std::string combo = combination_name(keys);
    try {
        std::vector<platform::KeyEvent> events;
        for (std::uint16_t key : keys) {
            // The scan code goes along with the virtual key, for targets that look at the scan
            // code. A key without one is sent with 0.
            auto scan = static_cast<std::uint16_t>(backends_.input->map_virtual_key(key));
            events.push_back({key, scan, 0});
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            auto scan = static_cast<std::uint16_t>(backends_.input->map_virtual_key(*it));
            events.push_back({*it, scan, platform::KEY_EVENT_KEYUP});
        }
        platform::Result<std::size_t> result = backends_.input->send_input(events);
        keyboard_was_changed();
        // An error is treated as zero events sent, so the one comparison below covers failed and
        // partial batches.
        const std::size_t sent = result ? *result : 0;
        const std::size_t total = events.size();
        if (sent == total) {
            log_info(logger_,
                     "SendInput: Key combination " + combo + " sent successfully (" +
                         std::to_string(sent) + "/" + std::to_string(total) + " events)",
                     LogCategory::SYSTEM);
            // Gives the target time to handle the chord before the caller takes its next step.
            wait(100);
            return true;
        }
        log_error(logger_,
                  "❌ SendInput: Failed to send key combination " + combo + ". Expected " +
                      std::to_string(total) + " events, sent " + std::to_string(sent),
                  LogCategory::SYSTEM);
        if (sent == 0) {
            log_error(logger_,
                      "SendInput: No events were sent - possible permission or security issue",
                      LogCategory::SYSTEM);
        }
        return false;
    } catch (const std::exception& e) {
        log_error(logger_, "❌ SendInput: Key combination sending failed: " + combo,
                  LogCategory::SYSTEM, {{"error", e.what()}}, ExcInfo(e));
        return false;
    }
}

// The entry for callers outside a running sequence: it refuses while busy and then holds the flag
// for the whole chord.
bool SystemIntegrationService::_send_key_combination(const std::vector<std::uint16_t>& keys) {
    if (busy_) {
        log_warning(logger_, " Injection already in progress, request ignored",
                    LogCategory::SYSTEM);
        return false;
    }
    BusyScope busy(*this);
    return send_key_combination(keys);
}

// E. A key chord through keybd_event, 20 ms between keys and a 50 ms hold.
bool SystemIntegrationService::send_key_combination(const std::vector<std::uint16_t>& keys) {
    // Does not look at busy_ itself. Its callers, the paste, the selection capture and
    // _send_key_combination(), already hold the flag.
    const std::string combo = combination_name(keys);
    try {
        log_info(logger_, "Sending key combination via keybd_event: " + combo, LogCategory::SYSTEM);
        std::optional<WindowInfo> target = get_active_window_info();
        log_info(logger_,
                 "Key combination target: " +
                     (target ? "'" + target->title + "' (" + target->process_name + ")"
                             : std::string("none")),
                 LogCategory::SYSTEM);

        std::vector<std::uint16_t> scans;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            unsigned scan = backends_.input->map_virtual_key(keys[i]);
            // When the system knows no scan code, the virtual key code is used in its place, so
            // key 86 without a mapping is sent with scan 86.
            scans.push_back(static_cast<std::uint16_t>(scan != 0 ? scan : keys[i]));
            try {
                backends_.input->keybd_event(keys[i], scans[i], 0);
            } catch (const std::exception& e) {
                log_warning(logger_,
                            "Failed to press key " + std::to_string(keys[i]) + ": " + e.what(),
                            LogCategory::SYSTEM);
                return false;
            }
            // No pause after the last press, since the hold follows. A chord of two keys takes 20
            // + 50 + 20 = 90 ms of waiting.
            if (i + 1 < keys.size()) {
                wait(20);
            }
        }
        wait(50);
        // Counts from the size down to 1 because the index is unsigned: a test for i >= 0 would
        // always be true. The scan codes from the presses are reused, so each release matches its
        // press.
        for (std::size_t n = keys.size(); n > 0; --n) {
            const std::size_t i = n - 1;
            try {
                backends_.input->keybd_event(keys[i], scans[i], platform::KEY_EVENT_KEYUP);
            } catch (const std::exception& e) {
                log_warning(logger_,
                            "Failed to release key " + std::to_string(keys[i]) + ": " + e.what(),
                            LogCategory::SYSTEM);
                return false;
            }
            if (i > 0) {
                wait(20);
            }
        }
        keyboard_was_changed();
        log_info(logger_, " Key combination " + combo + " sent successfully via keybd_event",
                 LogCategory::SYSTEM);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, " Key combination sending failed via keybd_event: " + combo,
                  LogCategory::SYSTEM, {{"error", e.what()}}, ExcInfo(e));
        return false;
    }
}

// F. Selection capture through Ctrl+C and the clipboard.
std::optional<std::string> SystemIntegrationService::read_selection(const WindowInfo& front,
                                                                    SelectionCopy copy) {
    try {
        // The direct way comes first because it needs neither a key press nor the clipboard.
        // Copying is considered only when there is no reader or the reader says it cannot work
        // here.
        if (backends_.selection) {
            auto timing = performance_monitor(logger_, "Selection Read");
            platform::Result<std::optional<std::string>> read =
                backends_.selection->read(front.hwnd, SELECTION_TIMEOUT);
            if (read) {
                // A successful read without text, or with white space only, is a final answer:
                // nothing is selected, and Ctrl+C is not tried.
                if (!*read || utf8::is_blank(**read)) {
                    log_info(logger_, "No text selected in '" + front.title + "'",
                             LogCategory::SYSTEM);
                    return std::nullopt;
                }
                log_info(logger_,
                         "Selection read from '" + front.title + "' (" +
                             std::to_string((*read)->size()) + " bytes)",
                         LogCategory::SYSTEM);
                return *read;
            }
            // Only "not supported" leads on to the copy. After any other error the method gives
            // up, so no keys are sent to a window whose state is unclear.
            if (read.error().code != platform::ERROR_CODE_NOT_SUPPORTED) {
                log_warning(logger_,
                            "Reading the selection failed: " + platform::to_string(read.error()),
                            LogCategory::SYSTEM);
                return std::nullopt;
            }
            log_info(
                logger_,
                "The selection cannot be read directly here: " + platform::to_string(read.error()),
                LogCategory::SYSTEM);
        }
        // In a terminal Ctrl+C usually interrupts the running program instead of copying, so
        // terminals are left out even when the caller allows copying.
        if (copy == SelectionCopy::NEVER || is_terminal_class(front.class_name)) {
            log_info(logger_, "The selection is not copied here", LogCategory::SYSTEM);
            return std::nullopt;
        }
        return capture_selected_text();
    } catch (const std::exception& e) {
        log_error(logger_, "Reading the selection failed", LogCategory::SYSTEM, {}, e);
        return std::nullopt;
    }
}

std::optional<std::string> SystemIntegrationService::capture_selected_text(double timeout) {
    // The capture sends keys and uses the clipboard just as an injection does, so it is refused
    // while one is running.
    if (busy_) {
        log_warning(logger_, " Injection already in progress, request ignored",
                    LogCategory::SYSTEM);
        return std::nullopt;
    }
    BusyScope busy(*this);
    try {
        auto timing = performance_monitor(logger_, "Text Selection Capture");
        std::optional<WindowInfo> window = get_active_window_info();
        log_info(logger_,
                 "Capturing selection from: " +
                     (window ? "'" + window->title + "' (" + window->process_name + ")"
                             : std::string("no foreground window")),
                 LogCategory::SYSTEM);

        // Asked before anything is touched: a "no" leaves both the clipboard and the target alone.
        if (!_check_text_selection()) {
            log_info(logger_, " No text selection detected, skip clipboard capture",
                     LogCategory::SYSTEM);
            return std::nullopt;
        }

        // Where the system counts clipboard changes, the clipboard is left alone until the
        // target has copied: a count that does not move means that nothing was copied (nothing
        // selected, an application that ignores Ctrl+C), and what the clipboard holds is still
        // the user's, never the selection. Elsewhere the clipboard is emptied first, so that
        // the poll cannot take what was on it before.
        const std::optional<std::uint32_t> sequence_before = clipboard_sequence();
        // Everything the user had, not only its text.
        const windows_utils::ClipboardContent saved =
            backends_.clipboard->save(windows_utils::Selection::CLIPBOARD);
        // Emptying may take effect with a delay, so after 100 ms the clipboard is read up to three
        // times, 20 ms apart, until it holds no text.
        if (!sequence_before) {
            (void)_clear_clipboard();
            wait(100);
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (!_get_clipboard_text()) {
                    break;
                }
                wait(20);
            }
        }

        if (!send_key_combination({VK_CONTROL_KEY, VK_C_KEY})) {
            log_error(logger_, " Ctrl+C send failed", LogCategory::SYSTEM);
            // With a change count the clipboard has not been touched yet, so there is nothing to
            // put back.
            if (!sequence_before) {
                backends_.clipboard->restore(windows_utils::Selection::CLIPBOARD, saved);
            }
            return std::nullopt;
        }
        wait(100);

        std::optional<std::string> polled;
        // Without a count the clipboard was emptied beforehand, so any text found there is taken
        // as the copy and polling starts at once. With a count, reading waits until the number has
        // moved.
        bool copied = !sequence_before;
        // `timeout` is in seconds and may be a fraction: 0.5 allows 500 ms of polling, not
        // counting the 100 ms already waited.
        const auto limit = std::chrono::duration<double>(timeout);
        const auto start = backends_.waiter->now();
        while (backends_.waiter->now() - start < limit) {
            if (!copied) {
                // A count that cannot be read now says nothing about a copy.
                const std::optional<std::uint32_t> sequence = clipboard_sequence();
                // Compared for inequality, not for growth, so a counter that wraps round still
                // shows a change. Once true, the flag is not computed again.
                copied = sequence && *sequence != *sequence_before;
            }
            if (copied) {
                polled = _get_clipboard_text();
                // Blank text does not end the polling. The count may move before the text can be
                // read, so the loop keeps trying until the limit.
                if (polled && !utf8::is_blank(*polled)) {
                    break;
                }
            }
            wait(20);
        }

        // Three endings: no copy was seen, so the clipboard is left as it is; the saved state is
        // put back; or, with no count and nothing saved, the copied text is cleared.
        if (!copied) {
            log_info(logger_, " The clipboard did not change: nothing was copied",
                     LogCategory::SYSTEM);
        } else if (!saved.empty() || sequence_before) {
            // Everything as it was, an empty clipboard empty again.
            backends_.clipboard->restore(windows_utils::Selection::CLIPBOARD, saved);
        } else if (polled) {
            wait(100);
            (void)_clear_clipboard();
        }

        if (polled && !utf8::is_blank(*polled)) {
            // White space at both ends is removed, so a selection of " word " comes back as
            // "word".
            std::string captured(utf8::trim(*polled));
            log_info(logger_,
                     " Successfully captured selected text: '" + first_50(captured) +
                         "...' (length: " + std::to_string(utf8::count_code_points(captured)) + ")",
                     LogCategory::SYSTEM);
            return captured;
        }
        log_info(logger_, " No selected text detected", LogCategory::SYSTEM);
        return std::nullopt;
    } catch (const std::exception& e) {
        log_error(logger_, " Exception occurred while capturing selected text", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return std::nullopt;
    }
}

std::optional<std::uint32_t> SystemIntegrationService::clipboard_sequence() {
    // A missing reader and a count that cannot be read give the same answer, no value. At the
    // start of a capture that selects the way that empties the clipboard; during the polling it
    // means that no change has been seen yet.
    if (!backends_.selection) {
        return std::nullopt;
    }
    platform::Result<std::uint32_t> sequence = backends_.selection->clipboard_sequence();
    if (!sequence) {
        return std::nullopt;
    }
    return *sequence;
}

// G. Whether anything is selected; without a cursor tracker the capture always goes on.
bool SystemIntegrationService::_check_text_selection() {
    try {
        if (!backends_.cursor_tracker) {
            log_info(logger_, " Cursor tracking function unavailable, skip text selection check",
                     LogCategory::SYSTEM);
            return true;
        }
        platform::WindowId control = backends_.cursor_tracker->get_focused_control();
        // No focused control, no selection data and an exception all give false, and then the
        // capture sends no Ctrl+C.
        if (control == 0) {
            log_info(logger_, " No focused control found", LogCategory::SYSTEM);
            return false;
        }
        std::optional<std::pair<int, int>> selection =
            backends_.cursor_tracker->get_text_selection(control);
        if (!selection) {
            log_info(logger_, " Unable to get text selection information", LogCategory::SYSTEM);
            return false;
        }
        // Equal ends mean a caret without a selection: (5, 5) gives false and (5, 9) gives true.
        return selection->first != selection->second;
    } catch (const std::exception& e) {
        log_error(logger_, std::string(" Failed to check text selection status: ") + e.what(),
                  LogCategory::SYSTEM);
        return false;
    }
}

// H. The foreground window, and window_changed when it is another one than last time.
std::optional<WindowInfo> SystemIntegrationService::get_active_window_info() {
    try {
        platform::TopLevelWindows& windows = *backends_.windows;
        platform::WindowId hwnd = windows.foreground();
        // A foreground of 0 is an ordinary state, no window in front. It gives no value, and the
        // last known window stays remembered.
        if (hwnd == 0) {
            return std::nullopt;
        }
        WindowInfo info;
        info.hwnd = hwnd;
        info.title = windows.title(hwnd);
        info.class_name = windows.class_name(hwnd);
        info.process_id = windows.process_id(hwnd);
        info.process_name = windows.process_name(info.process_id).value_or("Unknown");
        info.is_active = true;
        // Only the handle is compared, so a new title in the same window is not reported as a
        // change, although the returned info carries it.
        if (!current_window_ || current_window_->hwnd != hwnd) {
            // Stored before the signal, so a slot that calls this method again for the same window
            // does not set off another signal.
            current_window_ = info;
            emit window_changed(info);
            log_info(logger_,
                     " Active window changed: " + info.title + " (" + info.process_name + ")",
                     LogCategory::SYSTEM);
        }
        return info;
    } catch (const std::exception& e) {
        log_error(logger_, " Failed to get active window info", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return std::nullopt;
    }
}

// I. The start-up self-check; it only logs.
void SystemIntegrationService::_verify_api_permissions() {
    const auto category = LogCategory::SYSTEM;
    try {
        log_info(logger_, "Verifying Windows API permissions...", category);
        // Each check has its own try block, so that one failing facility does not keep the others
        // from being checked. None of the results is returned or stored.
        try {
            if (backends_.windows->foreground() != 0) {
                log_info(logger_, "✓ GetForegroundWindow API accessible", category);
            } else {
                log_warning(logger_, "⚠ GetForegroundWindow returned NULL", category);
            }
        } catch (const std::exception& e) {
            log_error(logger_, std::string("✗ GetForegroundWindow API failed: ") + e.what(),
                      category);
        }
        try {
            if (backends_.input->available()) {
                log_info(logger_, "✓ SendInput API accessible", category);
            } else {
                log_warning(logger_, "⚠ SendInput API not accessible", category);
            }
        } catch (const std::exception& e) {
            log_error(logger_, std::string("✗ SendInput API test failed: ") + e.what(), category);
        }
        try {
            // Only looks up the scan code; no key is pressed.
            if (backends_.input->map_virtual_key(platform::VIRTUAL_KEY_A) > 0) {
                log_info(logger_, "✓ keybd_event/MapVirtualKey APIs accessible", category);
            } else {
                log_warning(logger_, "⚠ MapVirtualKey returned 0", category);
            }
        } catch (const std::exception& e) {
            log_error(logger_, std::string("✗ keybd_event API test failed: ") + e.what(), category);
        }
        try {
            // Found without reading or writing the clipboard: it is the user's.
            if (backends_.clipboard->available()) {
                log_info(logger_, "✓ Clipboard APIs accessible", category);
            } else {
                log_warning(logger_, "⚠ Clipboard operations may be restricted", category);
            }
        } catch (const std::exception& e) {
            log_error(logger_, std::string("✗ Clipboard API test failed: ") + e.what(), category);
        }
        // Qt knows the file path only once an application object exists. Without one the log line
        // ends in an empty path.
        const QString executable =
            QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
        log_info(logger_, "Running executable: " + executable.toStdString(), category);
        log_info(logger_, "Windows API permission verification completed", category);
    } catch (const std::exception& e) {
        log_error(logger_, std::string("API permission verification failed: ") + e.what(),
                  category);
    }
}

// J. One poll of the clipboard.
bool SystemIntegrationService::monitor_clipboard_changes(
    const std::function<void(const std::string&)>& callback) {
    try {
        // A clipboard without readable text counts as "". Going from "abc" to such a state is
        // therefore reported as a change to an empty text.
        std::string text = _get_clipboard_text().value_or("");
        if (text != clipboard_content_) {
            // Remembered before the callback runs, so a callback that throws is not called again
            // with the same text at the next poll. In that case the signal is not emitted either.
            clipboard_content_ = text;
            if (callback) {
                callback(text);
            }
            emit clipboard_changed(QString::fromStdString(text));
        }
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, " Failed to monitor clipboard", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return false;
    }
}

// K. The small queries.
bool SystemIntegrationService::focus_window(const std::optional<WindowInfo>& window) {
    // A missing window and a zero handle are answered without a log line, since no focus change
    // was attempted.
    if (!window || window->hwnd == 0) {
        return false;
    }
    try {
        platform::Result<void> focused = backends_.windows->bring_to_front(window->hwnd);
        if (focused) {
            log_info(logger_, " Focused window: " + window->title, LogCategory::SYSTEM);
            return true;
        }
        log_error(logger_, " Failed to focus window: " + window->title, LogCategory::SYSTEM,
                  {{"error", platform::to_string(focused.error())}});
        return false;
    } catch (const std::exception& e) {
        log_error(logger_, " Exception focusing window", LogCategory::SYSTEM, {{"error", e.what()}},
                  ExcInfo(e));
        return false;
    }
}

bool SystemIntegrationService::is_window_responsive(const std::optional<WindowInfo>& window,
                                                    double timeout) {
    if (!window || window->hwnd == 0) {
        return false;
    }
    try {
        // 0.25 s gives 250 ms, and anything under a millisecond gives 0.
        const int milliseconds = static_cast<int>(timeout * 1000);  // fraction dropped
        return backends_.windows->is_responsive(window->hwnd, milliseconds);
    } catch (const std::exception& e) {
        log_error(logger_, " Failed to check window responsiveness", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
        return false;
    }
}

std::pair<int, int> SystemIntegrationService::get_cursor_position() {
    try {
        platform::Result<platform::ScreenPoint> point = backends_.windows->cursor_position();
        if (point) {
            return {point->x, point->y};
        }
        log_error(logger_, " Failed to get cursor position", LogCategory::SYSTEM,
                  {{"error", platform::to_string(point.error())}});
    } catch (const std::exception& e) {
        log_error(logger_, " Failed to get cursor position", LogCategory::SYSTEM,
                  {{"error", e.what()}}, ExcInfo(e));
    }
    // Both kinds of failure end here. The same pair is also a real screen position, so the caller
    // cannot tell a failure from the value; only the log shows it.
    return {0, 0};
}

std::optional<std::string> SystemIntegrationService::_get_clipboard_text() {
    return clipboard_manager_.get_text();
}

bool SystemIntegrationService::_set_clipboard_text(const std::string& text) {
    // Empty text is refused so that a setter call cannot wipe the clipboard; emptying it goes
    // through _clear_clipboard().
    if (text.empty()) {
        return false;
    }
    return clipboard_manager_.set_text(text);
}

bool SystemIntegrationService::_clear_clipboard() {
    log_info(logger_, "Clearing clipboard content", LogCategory::SYSTEM);
    // Goes to the clipboard manager directly, because _set_clipboard_text() would turn the empty
    // string away.
    return clipboard_manager_.set_text("");
}

std::unique_ptr<SystemIntegrationService> create_system_integration_service(
    const platform::Os& os) {
    // Turns the constructor's exceptions, such as the one for an unsupported platform, into a null
    // pointer, which the caller has to check for.
    try {
        return std::make_unique<SystemIntegrationService>(SystemIntegrationBackends::of(os));
    } catch (const std::exception& e) {
        log_error(service_logger(), " Failed to create SystemIntegrationService",
                  LogCategory::SYSTEM, {{"error", e.what()}});
        return nullptr;
    }
}

}  // namespace dorvella
