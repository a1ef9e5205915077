#pragma once

// The one place where the program acts on other applications: it types a text into the
// application that has the keyboard focus (synthesised Unicode key input, else the clipboard
// and Ctrl+V), copies that application's selection, tells which window is in the foreground
// and sends key chords for the floating window.
//
// Everything that touches the system goes through the OS layer (top-level windows, input
// synthesis), the clipboard access and the waiter it is given, so the order of methods, the
// verification, the waits and the restore rules run unchanged against fakes.
//
// All operations run on the calling thread (the Qt main thread in the program). Their waits
// go through the waiter, which lets the event loop run; so another request can arrive while
// one is in flight, and is refused (the re-entrancy guard) rather than interleaved with it.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform_integration/injection_waiter.h"
#include "platform_integration/windows_utils.h"
#include "utils/logging.h"

namespace dorvella {

enum class TextInjectionMethod { SEND_INPUT, CLIPBOARD };

// "send_input", "clipboard".
std::string_view to_string(TextInjectionMethod method);

struct WindowInfo {
    platform::WindowId hwnd = 0;
    std::string title;
    std::string class_name;
    std::uint32_t process_id = 0;
    std::string process_name;
    bool is_active = false;

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

struct InjectionResult {
    bool success = false;
    TextInjectionMethod method_used = TextInjectionMethod::SEND_INPUT;
    std::optional<std::string> error_message;
    double injection_time = 0.0;
    // False for a paste whose keys were sent but whose target was not seen reading the
    // clipboard within the time-out (it may not have pasted).
    bool confirmed = true;
};

// The error message of an injection that typed nothing because the captured target window
// was no longer in front; the text was put on the clipboard instead.
inline constexpr std::string_view TARGET_NOT_IN_FRONT =
    "The window you started from is no longer in front";

// Whether reading a selection may copy it through the clipboard (a synthesized Ctrl+C, every
// format saved and put back) where the system offers no direct reading: only when the user
// asked for the selection (an agent's hotkey), never on every show of the window.
enum class SelectionCopy { ALLOWED, NEVER };
// The error message of an injection that typed nothing because the desktop lets no program
// type into the window in front (a Wayland compositor without a virtual keyboard, a display
// without XTest); the text was put on the clipboard for the user to paste.
inline constexpr std::string_view CANNOT_TYPE_HERE =
    "This desktop does not let programs type into the window in front";

// Whether a window class is a terminal's, which pastes with Shift+Insert.
bool is_terminal_class(std::string_view class_name);
// The paste keys for a window of `class_name`: Shift+Insert for a terminal, else Ctrl+V.
std::vector<std::uint16_t> paste_keys_for(std::string_view class_name);
// `text` without C0 and C1 control characters (and DEL) other than newline and tab; `dropped`
// is set to how many were removed.
std::string text_without_controls(std::string_view text, std::size_t& dropped);

// The optional cursor tracker: the control with the keyboard focus in the foreground
// application and its selection. This build has none.
class CursorTracker {
public:
    virtual ~CursorTracker() = default;
    // 0 when no control has the focus.
    virtual platform::WindowId get_focused_control() = 0;
    // (start, end) of the selection; nothing when it cannot be read.
    virtual std::optional<std::pair<int, int>> get_text_selection(platform::WindowId hwnd) = 0;
};

struct SystemIntegrationBackends {
    std::shared_ptr<platform::TopLevelWindows> windows;
    std::shared_ptr<platform::InputSynthesis> input;
    std::shared_ptr<windows_utils::ClipboardAccess> clipboard;
    std::shared_ptr<InjectionWaiter> waiter;
    std::shared_ptr<CursorTracker> cursor_tracker;  // optional
    // Reads the selection without the clipboard; null or not supported: the clipboard copy.
    std::shared_ptr<platform::SelectionReader> selection;

    // The program's set: the OS facilities of `os`, the Qt clipboard and the event-loop waiter.
    static SystemIntegrationBackends of(const platform::Os& os);
};

// What delivering an answer asks of the system: the window in front, typing a text into a
// target, and a key chord. SystemIntegrationService is the program's; tests give a fake.
class TextInjector {
public:
    virtual ~TextInjector() = default;
    virtual std::optional<WindowInfo> get_active_window_info() = 0;
    // Types `text` into `target` (the foreground window when none), else pastes it; a target
    // that is no longer in front gets nothing and the text is left on the clipboard, marked
    // to be kept out of clipboard histories (error TARGET_NOT_IN_FRONT).
    virtual InjectionResult inject_text(const std::string& text,
                                        const std::optional<WindowInfo>& target) = 0;
    // The key chord through keybd_event: presses `keys` in order, releases them in reverse.
    virtual bool _send_key_combination(const std::vector<std::uint16_t>& keys) = 0;
    // The text selected in `front` (the window in front), or nothing.
    virtual std::optional<std::string> read_selection(const WindowInfo& front,
                                                      SelectionCopy copy) = 0;
};

class SystemIntegrationService : public QObject, public TextInjector {
    Q_OBJECT

public:
    // How long after typing the keyboard mapping that typing borrowed is put back (Linux): by
    // then the target has read the typed events, which it decodes with the mapping in force.
    static constexpr std::chrono::milliseconds KEYBOARD_RESTORE_DELAY{2000};
    // How long a captured target may take to come back in front after the focus request, and
    // how often that is checked.
    static constexpr std::chrono::milliseconds FOCUS_TIMEOUT{500};
    static constexpr std::chrono::milliseconds FOCUS_POLL{10};
    // How long a paste may take before the target asks for the clipboard's text; the user's
    // clipboard is put back then at the latest.
    static constexpr std::chrono::milliseconds PASTE_CONFIRM_TIMEOUT{2000};
    static constexpr std::chrono::milliseconds PASTE_POLL{10};
    // How long the owner of a selection may take to hand its text over.
    static constexpr std::chrono::milliseconds SELECTION_TIMEOUT{250};

    // Throws std::runtime_error("Windows platform required") when the window or input
    // facility is missing; a missing clipboard or waiter is a programming error and throws too.
    explicit SystemIntegrationService(SystemIntegrationBackends backends,
                                      QObject* parent = nullptr);
    ~SystemIntegrationService() override;

    InjectionResult inject_text(const std::string& text,
                                const std::optional<WindowInfo>& target = std::nullopt) override;
    // Copies the selection of the window in front with Ctrl+C, every clipboard format saved
    // before and put back after. Where the system counts clipboard changes, the clipboard is
    // not touched unless the count shows that the target copied; elsewhere it is emptied first.
    std::optional<std::string> capture_selected_text(double timeout = 0.5);
    // The selection of `front` as it is, white space included, read without touching the
    // clipboard where the system allows (X11's PRIMARY selection, the TextPattern of UI
    // Automation on Windows); else, when `copy` allows it and `front` is no terminal (where
    // Ctrl+C interrupts), capture_selected_text. Nothing when none is selected, or it could not
    // be read in time.
    std::optional<std::string> read_selection(const WindowInfo& front, SelectionCopy copy) override;
    std::optional<WindowInfo> get_active_window_info() override;
    bool focus_window(const std::optional<WindowInfo>& window);
    bool is_window_responsive(const std::optional<WindowInfo>& window, double timeout = 1.0);
    std::pair<int, int> get_cursor_position();
    bool monitor_clipboard_changes(const std::function<void(const std::string&)>& callback = {});

    bool _send_key_combination(const std::vector<std::uint16_t>& keys) override;

    bool _inject_via_send_input(const std::string& text, const std::optional<WindowInfo>& target);
    bool _inject_via_clipboard(const std::string& text, const std::optional<WindowInfo>& target);
    bool _send_key_combination_sendinput(const std::vector<std::uint16_t>& keys);
    bool _check_text_selection();
    std::optional<std::string> _get_clipboard_text();
    bool _set_clipboard_text(const std::string& text);
    bool _clear_clipboard();

    const std::optional<WindowInfo>& current_window() const { return current_window_; }
    const std::string& clipboard_content() const { return clipboard_content_; }
    const std::vector<TextInjectionMethod>& injection_methods() const { return methods_; }
    // True while an injection or capture is in flight.
    bool busy() const { return busy_; }

signals:
    void text_injected(const QString& text, bool success);
    void window_changed(const dorvella::WindowInfo& window);
    void clipboard_changed(const QString& text);

private:
    class BusyScope;

    bool send_key_combination(const std::vector<std::uint16_t>& keys);
    // The clipboard's change count where the system keeps one.
    std::optional<std::uint32_t> clipboard_sequence();
    bool paste_by_keyboard_synthesis(const std::vector<std::uint16_t>& keys);
    // Whether `target` is the foreground window, after asking for it when the foreground was
    // this program's own window or none.
    bool target_in_front(const WindowInfo& target);
    InjectionResult target_not_in_front(const std::string& text, const WindowInfo& target);
    void wait(int milliseconds);
    void wait(std::chrono::milliseconds duration) { backends_.waiter->wait(duration); }
    void keyboard_was_changed();
    void _verify_api_permissions();

    Logger& logger_;
    SystemIntegrationBackends backends_;
    windows_utils::ClipboardManager clipboard_manager_;
    std::vector<TextInjectionMethod> methods_{TextInjectionMethod::SEND_INPUT,
                                              TextInjectionMethod::CLIPBOARD};
    std::optional<WindowInfo> current_window_;
    std::string clipboard_content_;
    bool busy_ = false;
    bool last_paste_confirmed_ = false;
    // The code of the last typing failure the input backend reported (0 for none).
    int last_input_error_ = 0;
    QTimer keyboard_restore_;
};

// A new service over the program's backends, or null (logged) when it cannot be built.
std::unique_ptr<SystemIntegrationService> create_system_integration_service(const platform::Os& os);

}  // namespace dorvella

Q_DECLARE_METATYPE(dorvella::WindowInfo)
