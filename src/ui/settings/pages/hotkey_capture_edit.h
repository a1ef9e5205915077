#pragma once

// A hotkey field that takes the combination the user presses: a key pressed together with Ctrl,
// Alt or the Windows (Super) key replaces the text with that hotkey ("win+alt+o"), spelled as
// the hotkey table spells it. Without one of those modifiers a key edits the text as in any
// field, so the hotkey can still be typed; the platform's editing shortcuts (select all, copy,
// paste, undo, word moves) keep editing too.

#include <QLineEdit>
#include <QString>

#include <optional>

class QKeyEvent;

namespace dorvella::ui {

class HotkeyCaptureEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit HotkeyCaptureEdit(QWidget* parent = nullptr);

    // The hotkey text of a key press, or nothing when it is no hotkey (no Ctrl, Alt or Windows
    // key held, a modifier key alone, or a key the hotkey table has no name for).
    static std::optional<QString> hotkey_text(int qt_key, Qt::KeyboardModifiers modifiers);

protected:
    // Select all, copy, paste, undo and the word moves of the platform.
    static bool is_editing_shortcut(const QKeyEvent* event);
    void keyPressEvent(QKeyEvent* event) override;
    // Tab with a modifier is a hotkey here, not a focus change.
    bool event(QEvent* event) override;
    // The field's own tooltip in the new language, unless its page gave it another.
    void changeEvent(QEvent* event) override;

private:
    QString own_tooltip_;
};

}  // namespace dorvella::ui
