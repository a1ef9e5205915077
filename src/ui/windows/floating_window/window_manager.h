#pragma once

// The floating window's three-state model and its window set-up (flags, attributes, title,
// icon). Holds the state only; the window decides what each state looks like.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string_view>

namespace dorvella {

class ConfigManager;
class Logger;

namespace ui {

enum class WindowState { INITIAL, INPUT, COMPLETE };

// "initial", "input", "complete".
std::string_view state_value(WindowState state);

class WindowManager : public QObject {
    Q_OBJECT

public:
    // `window` and `config` are not owned; `config` is kept for the window and may be null.
    WindowManager(QWidget* window, const ConfigManager* config, QObject* parent = nullptr);

    // Frameless, always on top, tool window; translucent; activates when shown; title and the
    // icon beside the executable when it exists. False after logging a failure.
    bool setup_window_flags();

    void set_state(WindowState state);
    WindowState get_state() const { return current_state; }
    void show_window();
    void hide_window();
    void cleanup();

    // The window may assign this directly, which emits nothing.
    WindowState current_state = WindowState::INITIAL;

signals:
    void state_changed(dorvella::ui::WindowState state);

private:
    Logger& logger_;
    QPointer<QWidget> window_;
    const ConfigManager* config_;
};

}  // namespace ui
}  // namespace dorvella
