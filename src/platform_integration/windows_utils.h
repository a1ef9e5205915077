#pragma once

// The small window and clipboard utilities under the system integration service: text
// clipboard access (ClipboardManager) and foreground-window, rectangle and visibility queries
// (WindowManager; not the floating window's state manager of the same name, hence the
// namespace).

#include <memory>
#include <optional>
#include <string>

#include "platform/top_level_windows.h"
#include "utils/logging.h"
#include "utils/value.h"

namespace dorvella::windows_utils {

// Where clipboard text lives. read() gives "" when the clipboard holds no text; both calls
// throw on failure.
class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    virtual std::string read() = 0;
    virtual void write(const std::string& text) = 0;
};

// The application clipboard through QClipboard (needs a QGuiApplication). On X11 this process
// then owns the CLIPBOARD selection and answers paste requests from its event loop.
class QtClipboardAccess final : public ClipboardAccess {
public:
    std::string read() override;
    void write(const std::string& text) override;
};

class ClipboardManager {
public:
    explicit ClipboardManager(std::shared_ptr<ClipboardAccess> access);

    // The clipboard's text; nothing when it holds no text or the empty text, or reading fails.
    std::optional<std::string> get_text();
    // Puts `text` on the clipboard (the empty text empties it). True when written.
    bool set_text(const std::string& text);

private:
    Logger& logger_;
    std::shared_ptr<ClipboardAccess> access_;
};

class WindowManager {
public:
    explicit WindowManager(std::shared_ptr<platform::TopLevelWindows> windows);

    // {"hwnd", "title", "class_name"} of the foreground window; nothing without one.
    std::optional<ValueMap> get_active_window_info();
    // {"left", "top", "right", "bottom", "width", "height"}; nothing on failure.
    std::optional<ValueMap> get_window_rect(platform::WindowId hwnd);
    bool is_window_visible(platform::WindowId hwnd);

private:
    Logger& logger_;
    std::shared_ptr<platform::TopLevelWindows> windows_;
};

}  // namespace dorvella::windows_utils
