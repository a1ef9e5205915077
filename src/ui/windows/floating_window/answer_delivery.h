#pragma once

// Delivers an answer the user accepted in the floating window into the application they
// started from. It captures that window at the hotkey (or the tray), and when the window says
// "accepted: this answer" it hides the window, types the answer into the captured window (the
// foreground window when none was captured), falls back to a paste, and leaves the answer on
// the clipboard with a notice when neither works. It types only into the window the user
// started from: when another application is in front by then, nothing is typed or pasted
// there. Every answer it leaves on the clipboard is marked to be kept out of clipboard
// histories, as a pasted one is.
//
// Main thread only; the typing waits as the system integration service's steps do.

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "platform_integration/system_integration_service.h"
#include "platform_integration/windows_utils.h"
#include "services/user_messages.h"

namespace dorvella {

class Logger;

namespace ui {

class ModularFloatingWindow;

// What the tray is told when the user had moved on and the answer went to the clipboard.
inline constexpr const char* ANSWER_ON_CLIPBOARD_MESSAGE = QT_TRANSLATE_NOOP(
    "dorvella::UserMessages",
    "The answer is on the clipboard: the window you started from is no longer in front");
// Where the desktop lets no program type (GNOME and KDE Plasma on Wayland without the
// RemoteDesktop portal's keyboard).
inline constexpr const char* PASTE_IT_MESSAGE = QT_TRANSLATE_NOOP(
    "dorvella::UserMessages",
    "The answer is on the clipboard: this desktop does not let programs type into that window. "
    "Press Ctrl+V to paste.");

// What the floating window shows when the selection the answer was for cannot be replaced
// there (a terminal): Enter put the answer on the clipboard instead.
inline constexpr const char* SELECTION_NOT_REPLACEABLE_NOTICE = QT_TRANSLATE_NOOP(
    "dorvella::UserMessages",
    "This application cannot replace its selection: the answer is on the clipboard");

// What the floating window shows when the answer could not be typed or pasted.
inline constexpr const char* ANSWER_NOT_TYPED_NOTICE = QT_TRANSLATE_NOOP(
    "dorvella::UserMessages",
    "The answer could not be typed for you: it is on the clipboard, paste it with Ctrl+V");

class AnswerDelivery : public QObject {
    Q_OBJECT

public:
    // Paste attempts after typing failed.
    static constexpr int PASTE_ATTEMPTS = 3;
    // Without a captured window the answer goes to whatever is in front once the floating
    // window has handed the activation back; this is how long that is given.
    static constexpr int SETTLE_MS = 100;

    // `typist` (not owned, may be null: nothing can type, answers go to the clipboard) and the
    // clipboard the answers are left on.
    AnswerDelivery(TextInjector* typist, std::shared_ptr<windows_utils::ClipboardAccess> clipboard,
                   QObject* parent = nullptr);
    ~AnswerDelivery() override;

    // The window in front becomes the target of the next answer; its title, or nothing. The
    // program's own window in front (the hotkey pressed over the floating window) keeps the
    // target; the Windows taskbar (a tray click took the focus) is never one, and leaves none.
    std::optional<std::string> capture_target();

    // The text selected in the window just captured (as selected, white space included), read
    // while that window is still in front (`copy`: whether it may be copied through the
    // clipboard where it cannot be read directly); nothing when none is selected, when no window
    // was captured from the front, or the selection could not be read. A selection read makes the
    // next answer replace it: the answer is typed over it (keeping the white space around the
    // selected words), or, where typing cannot replace a selection (a terminal), left on the
    // clipboard with SELECTION_NOT_REPLACEABLE_NOTICE. The next capture forgets it.
    std::optional<QString> read_selection(SelectionCopy copy);

    // Serves `window`: its accepted answers are delivered, it hides when typing starts and
    // comes back with a notice when the answer stays on the clipboard.
    void serve(ModularFloatingWindow& window);

    // Delivers `answer` (once; a captured target serves one answer).
    void deliver(const QString& answer);

signals:
    // Typing starts: the floating window hides and hands the activation back.
    void typing_started();
    // Nothing could type or paste the answer: it is on the clipboard; `notice` says so.
    void left_on_clipboard(const QString& notice);
    // The user moved on to another window: the answer is on the clipboard; `message` says so.
    void user_moved_on(const QString& message);

private:
    void _type(const std::string& answer, const std::optional<WindowInfo>& target);
    // The answer on the clipboard and the paste keys, only into `target` when there is one.
    bool _paste(const std::string& answer, const std::optional<WindowInfo>& target);
    void _leave_on_clipboard(const std::string& answer);

    Logger& logger_;
    TextInjector* typist_;
    std::shared_ptr<windows_utils::ClipboardAccess> clipboard_;
    std::optional<WindowInfo> target_;
    // The target was the window in front at the capture (not kept from an earlier one).
    bool captured_from_front_ = false;
    // The selection the next answer replaces, and whether typing over it replaces it.
    std::optional<std::string> selection_;
    bool replaces_selection_ = false;
    // The answer waiting for the window to hand the activation back, and its target.
    QTimer settle_;
    std::string pending_;
    std::optional<WindowInfo> pending_target_;
};

}  // namespace ui
}  // namespace dorvella
