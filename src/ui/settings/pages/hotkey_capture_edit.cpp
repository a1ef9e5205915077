/*
 * Turns a key press with modifiers into the text of a hotkey and puts it into the line edit.
 * keyPressEvent() first leaves the platform's editing shortcuts to QLineEdit, then asks
 * hotkey_text() for a hotkey, and passes on whatever is none. hotkey_text() joins the modifiers
 * with the name from key_name() and accepts only keys that the hotkey table knows. event() steps
 * in earlier for Tab, which Qt may use to move the focus.
 */
#include "ui/settings/pages/hotkey_capture_edit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>

#include <map>

#include "platform_integration/key_definitions.h"

namespace dorvella::ui {

namespace {

// Qt keys -> names of the hotkey table, for the keys that have no letter, digit or F-number.
const std::map<int, const char*>& named_keys() {
    // Built once, on the first call. Two keys may share a name: Return and the keypad's Enter are
    // both "enter", and Qt reports Shift+Tab as Backtab, so that is "tab" as well. A name unknown
    // to string_to_vk_code() would make hotkey_text() refuse the key.
    static const std::map<int, const char*> keys = {
        {Qt::Key_Space, "space"},
        {Qt::Key_Return, "enter"},
        {Qt::Key_Enter, "enter"},
        {Qt::Key_Tab, "tab"},
        {Qt::Key_Backtab, "tab"},
        {Qt::Key_Escape, "escape"},
        {Qt::Key_Backspace, "backspace"},
        {Qt::Key_Delete, "delete"},
        {Qt::Key_Insert, "insert"},
        {Qt::Key_Home, "home"},
        {Qt::Key_End, "end"},
        {Qt::Key_PageUp, "pageup"},
        {Qt::Key_PageDown, "pagedown"},
        {Qt::Key_Up, "up"},
        {Qt::Key_Down, "down"},
        {Qt::Key_Left, "left"},
        {Qt::Key_Right, "right"},
        {Qt::Key_Semicolon, "semicolon"},
        {Qt::Key_Equal, "equals"},
        {Qt::Key_Comma, "comma"},
        {Qt::Key_Minus, "minus"},
        {Qt::Key_Period, "period"},
        {Qt::Key_Slash, "slash"},
        {Qt::Key_QuoteLeft, "grave"},
        {Qt::Key_BracketLeft, "lbracket"},
        {Qt::Key_Backslash, "backslash"},
        {Qt::Key_BracketRight, "rbracket"},
        {Qt::Key_Apostrophe, "quote"},
    };
    return keys;
}

std::optional<std::string> key_name(int qt_key) {
    // Qt numbers letters, digits and function keys in sequence, so the distance from the first
    // gives the name: Key_C is 2 after Key_A, hence "c", and Key_F12 is 11 after Key_F1, hence
    // "f12".
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) {
        return std::string(1, static_cast<char>('a' + (qt_key - Qt::Key_A)));
    }
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) {
        return std::string(1, static_cast<char>('0' + (qt_key - Qt::Key_0)));
    }
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) {
        return "f" + std::to_string(qt_key - Qt::Key_F1 + 1);
    }
    if (auto found = named_keys().find(qt_key); found != named_keys().end()) {
        return std::string(found->second);
    }
    // Ends here for a modifier pressed alone and for F13 and above.
    return std::nullopt;
}

}  // namespace

HotkeyCaptureEdit::HotkeyCaptureEdit(QWidget* parent) : QLineEdit(parent) {
    own_tooltip_ = tr("Press the combination (for example Win+Alt+O), or type it");
    setToolTip(own_tooltip_);
}

void HotkeyCaptureEdit::changeEvent(QEvent* event) {
    // An equal text means the tooltip is still the field's own. One set by a page differs and is
    // left for that page to translate.
    if (event->type() == QEvent::LanguageChange && toolTip() == own_tooltip_) {
        own_tooltip_ = tr("Press the combination (for example Win+Alt+O), or type it");
        setToolTip(own_tooltip_);
    }
    QLineEdit::changeEvent(event);
}

std::optional<QString> HotkeyCaptureEdit::hotkey_text(int qt_key, Qt::KeyboardModifiers modifiers) {
    // Shift alone does not count, since Shift with a letter is ordinary typing.
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        return std::nullopt;
    }
    const std::optional<std::string> key = key_name(qt_key);
    if (!key || !keys::string_to_vk_code(*key)) {
        return std::nullopt;
    }
    // The modifiers are written in a fixed order, so one combination has one spelling whichever
    // key went down first: Alt, Meta and O give "win+alt+o".
    std::string text;
    if (modifiers & Qt::MetaModifier) {
        text += "win+";
    }
    if (modifiers & Qt::ControlModifier) {
        text += "ctrl+";
    }
    if (modifiers & Qt::AltModifier) {
        text += "alt+";
    }
    if (modifiers & Qt::ShiftModifier) {
        text += "shift+";
    }
    return QString::fromStdString(text + *key);
}

bool HotkeyCaptureEdit::is_editing_shortcut(const QKeyEvent* event) {
    static constexpr QKeySequence::StandardKey EDITING[] = {
        QKeySequence::SelectAll,
        QKeySequence::Copy,
        QKeySequence::Cut,
        QKeySequence::Paste,
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::MoveToNextWord,
        QKeySequence::MoveToPreviousWord,
        QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousWord,
    };
    for (QKeySequence::StandardKey key : EDITING) {
        if (event->matches(key)) {
            return true;
        }
    }
    return false;
}

void HotkeyCaptureEdit::keyPressEvent(QKeyEvent* event) {
    // Must come before the capture: Ctrl+C would otherwise become the text "ctrl+c" instead of
    // copying. Such a combination can still be entered by typing it.
    if (is_editing_shortcut(event)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (auto text = hotkey_text(event->key(), event->modifiers())) {
        setText(*text);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool HotkeyCaptureEdit::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // QWidget::event() can spend Tab on a focus change before keyPressEvent() sees it, so a
        // Tab that forms a hotkey is delivered directly and reported as handled. A plain Tab falls
        // through and still moves the focus.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            hotkey_text(key->key(), key->modifiers())) {
            keyPressEvent(key);
            return true;
        }
    }
    return QLineEdit::event(event);
}

}  // namespace dorvella::ui
