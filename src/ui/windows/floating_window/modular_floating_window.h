#pragma once

// The program's one working window: frameless, always on top, 581 pixels wide, shown beside
// the mouse cursor. Typing runs the text through the selected agent in the background after a
// pause and shows the answer, or the failure, under it; Enter types the answer shown into the
// application that had the focus (waiting for it, or asking for it, when the answer shown is
// not for the text, agent and model on screen); Escape hides the window.
//
// The behaviour lives in FloatingWindowModel; this class carries out its commands (timers,
// background calls, typing) and renders it. Three states (initial 120, input 184, complete 232
// pixels high, growing with a long answer). The window reaches the rest of the program only
// through the services it is given.

#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ui/background_call.h"
#include "ui/windows/floating_window/floating_window_model.h"
#include "ui/windows/floating_window/window_manager.h"
#include "ui/windows/floating_window/window_positioning.h"
#include "utils/value.h"

class QComboBox;
class QPlainTextEdit;
class QTextEdit;

namespace dorvella {

class ConfigManager;
class Logger;

namespace platform {
class Compositor;
class NativeRenderer;
}  // namespace platform

namespace ui {

class AgentTextService;
class EventHandler;
class InputBuffer;
class TextInjectionService;
class UIComponentManager;
class VoiceServiceHandle;
class WindowRenderer;

// What the window is built with. Pointers are not owned and may be null (each absence is
// handled as "not available"); the voice service is handed over and released by cleanup.
struct FloatingWindowServices {
    const ConfigManager* config = nullptr;
    AgentTextService* agents = nullptr;
    TextInjectionService* system_service = nullptr;
    std::unique_ptr<VoiceServiceHandle> voice_service;
    platform::NativeRenderer* native_renderer = nullptr;
    // Asked at every show whether a compositor runs; null: the translucent background.
    platform::Compositor* compositor = nullptr;
    // Null: the real cursor and screens.
    std::unique_ptr<ScreenEnvironment> screens;
};

class ModularFloatingWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int WINDOW_WIDTH = 581;

    // Throws when the components or the widgets cannot be built.
    explicit ModularFloatingWindow(FloatingWindowServices services, QWidget* parent = nullptr);
    ~ModularFloatingWindow() override;

    void show_at_cursor(bool clear_content = false);
    void show_window();
    void hide_window();
    void clear_content();
    void set_result_text(const QString& text);
    void set_text(const QString& text);
    void set_agent_type(const QString& agent_key);
    QString get_input_text() const;
    QString capture_selected_text();
    void capture_window_context();
    void update_settings(const ValueMap& settings);
    // Fills the agent selector again from the running agents (after applied agent settings),
    // keeping the selected agent when it is still offered.
    void refresh_agent_selector();
    // Starts or stops dictation into the input box (the microphone button; the voice hotkey,
    // which shows the window first when it is hidden).
    void toggle_dictation();
    // The voice settings changed: the next dictation reads them again.
    void voice_settings_changed();
    void cleanup();

    WindowState state() const { return model_.state(); }
    const QString& current_agent() const { return model_.current().agent; }
    // The text the result area shows: the answer, the failure's text, or the progress line.
    QString processed_text() const;
    bool is_enter_in_flight() const { return model_.enter_waiting(); }
    const FloatingWindowModel& model() const { return model_; }
    // The height the window has or is animating to.
    int target_height() const { return target_height_; }
    UIComponentManager* components() const { return components_.get(); }
    WindowRenderer* renderer() const { return renderer_.get(); }
    WindowPositioning* positioning() const { return positioning_.get(); }
    int tracked_timer_count() const { return static_cast<int>(active_timers_.size()); }

protected:
    // Paints the window's own style-sheet background (rounded, translucent): a translucent
    // top-level widget draws none by itself. Without a compositor, an opaque fill in the
    // theme's colour instead.
    void paintEvent(QPaintEvent* event) override;
    // However the window is hidden (Escape, the program), what is in flight is cancelled.
    void hideEvent(QHideEvent* event) override;

signals:
    void text_processed(const QString& text);
    void window_closed();

private:
    void _init_components(FloatingWindowServices& services);
    void _setup_window();
    void _setup_buffers_and_processors();
    void _connect_signals();

    // Carries out what the model asks after an event, then renders it.
    void _apply(const WindowCommands& commands);
    void _start_call(quint64 generation, const TextRequest& request);
    void _type_answer(const QString& answer);
    void _start_dictation(quint64 generation);
    void _stop_dictation(quint64 generation);
    void _insert_dictation(const QString& text);
    void _render_voice_button();
    // Shows the model: visibility of the parts, the result area, the height.
    void _render();
    void _render_result();
    void _update_height();
    // The model's view of the current model id, read from the facade.
    void _sync_model_id();

    void _on_text_changed(const QString& text);
    void _on_agent_changed(int index);
    void _on_enter_pressed();
    void _on_ctrl_enter_pressed();
    void _on_escape_pressed();
    void _inject_via_system_service(const QString& text);
    void _fallback_clipboard_injection(const QString& text);
    void _clear_window_content();
    void _update_positioning();
    // Asks whether a compositor runs and sets the background's path accordingly.
    void _follow_compositor();
    // A single-shot timer that forgets itself when it fires; cleanup stops what is pending.
    QTimer* _create_tracked_timer(int ms, std::function<void()> callback);
    int _state_height(WindowState state) const;
    Value _setting(std::string_view key, Value fallback) const;

    Logger& logger_;
    const ConfigManager* config_;
    AgentTextService* agents_;
    TextInjectionService* system_service_;
    std::unique_ptr<VoiceServiceHandle> voice_service_;
    platform::Compositor* compositor_;

    FloatingWindowModel model_;
    QSet<QTimer*> active_timers_;
    QTimer debounce_timer_;   // the pause after typing before a text is processed
    QTimer progress_timer_;   // the dots of the progress line
    QTimer dictation_limit_;  // voice.max_recording_time: ends a recording
    // Where the dictated text goes in the input box and how much of it is there now.
    int dictation_anchor_ = 0;
    int dictation_length_ = 0;
    QString dictation_prefix_;
    QString idle_placeholder_;  // the input box's placeholder when not listening
    int progress_dots_ = 0;
    int target_height_ = 120;
    // Whether the last capture found the window the next Enter types into.
    bool has_target_ = false;

    std::unique_ptr<WindowManager> window_manager_;
    std::unique_ptr<EventHandler> event_handler_;
    std::unique_ptr<UIComponentManager> components_;
    std::unique_ptr<WindowRenderer> renderer_;
    std::unique_ptr<WindowPositioning> positioning_;
    std::unique_ptr<InputBuffer> input_buffer_;
    QTextEdit* input_ = nullptr;
    QPlainTextEdit* result_ = nullptr;
    // The model calls of this window; declared last so that they are destroyed first.
    std::unique_ptr<BackgroundCalls> calls_;
    bool cleaned_up_ = false;
};

using FloatingWindow = ModularFloatingWindow;

}  // namespace ui
}  // namespace dorvella
