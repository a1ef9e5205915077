#pragma once

// Event filter on the floating window's input box: Escape, Enter and Ctrl+Enter become signals
// and never reach the box (so it never gets a line break from the keyboard); other keys are
// reported and passed on; presses on the box itself (outside its viewport) are reported.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

namespace dorvella {

class Logger;

namespace ui {

class EventHandler : public QObject {
    Q_OBJECT

public:
    explicit EventHandler(QWidget* window, QObject* parent = nullptr);

    void install_event_filter(QWidget* widget);
    void install_on_widget(QWidget* widget) { install_event_filter(widget); }
    void remove_event_filter(QWidget* widget);
    QList<QWidget*> get_monitored_widgets() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

    void set_enter_callback(std::function<void(const QString&)> callback);
    void set_ctrl_enter_callback(std::function<void()> callback);
    bool is_mouse_pressed() const { return mouse_pressed_; }
    Qt::KeyboardModifiers get_current_modifiers() const { return last_modifiers_; }
    void cleanup();

    // "Ctrl", "Alt", "Shift" as held, then the key's name ("A", "Space", "F4", "Key_48"),
    // joined with "+".
    static QString _get_key_name(int key, Qt::KeyboardModifiers modifiers);

signals:
    void key_pressed(const QString& key_name);
    void mouse_clicked(int x, int y);
    void escape_pressed();
    void enter_pressed();
    void ctrl_enter_pressed();

private:
    bool _handle_key(QObject* watched, QEvent* event);

    Logger& logger_;
    QPointer<QWidget> window_;
    Qt::KeyboardModifiers last_modifiers_ = Qt::NoModifier;
    bool mouse_pressed_ = false;
    QSet<QWidget*> watched_;
    std::function<void(const QString&)> enter_callback_;
    std::function<void()> ctrl_enter_callback_;
};

}  // namespace ui
}  // namespace dorvella
