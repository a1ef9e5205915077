#pragma once

// The program's one working window: frameless, always on top, 581 pixels wide, shown beside
// the mouse cursor. Typing runs the text through the selected agent in the background after a
// pause; Enter runs it once more, hides the window and types the answer into the application
// that had the focus; Escape hides the window.
//
// Three states (initial 120, input 184, complete 232 pixels high). The window reaches the rest
// of the program only through the services it is given.

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ui/windows/floating_window/async_processor.h"
#include "ui/windows/floating_window/window_manager.h"
#include "ui/windows/floating_window/window_positioning.h"
#include "utils/value.h"

class QComboBox;
class QLabel;
class QTextEdit;

namespace dorvella {

class ConfigManager;
class Logger;

namespace platform {
class NativeRenderer;
}

namespace ui {

class AgentTextService;
class EventHandler;
class InputBuffer;
class OutputBuffer;
class TextInjectionService;
class TriggerManager;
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
    void cleanup();

    WindowState state() const;
    const QString& current_agent() const { return current_agent_; }
    const QString& processed_text() const { return processed_text_; }
    bool is_enter_in_flight() const { return is_processing_; }
    UIComponentManager* components() const { return components_.get(); }
    WindowRenderer* renderer() const { return renderer_.get(); }
    WindowPositioning* positioning() const { return positioning_.get(); }
    int tracked_timer_count() const { return static_cast<int>(active_timers_.size()); }

protected:
    // Paints the window's own style-sheet background (rounded, translucent): a translucent
    // top-level widget draws none by itself.
    void paintEvent(QPaintEvent* event) override;

signals:
    void text_processed(const QString& text);
    void window_closed();

private:
    void _init_components(FloatingWindowServices& services);
    void _setup_window();
    void _setup_buffers_and_processors();
    void _connect_signals();

    void _on_text_changed(const QString& text);
    void _on_processing_triggered(const QString& trigger_type, const QString& text,
                                  const QString& agent_name);
    void _on_trigger_cancelled(const QString& trigger_type);
    void _on_processing_started(int request_id, const QString& agent_name);
    void _on_processing_completed(int request_id, const QString& agent_name, const QString& result);
    void _on_processing_failed(int request_id, const QString& agent_name, const QString& error);
    void _on_processing_cancelled(int request_id, const QString& agent_name);
    void _on_output_content_updated(const QString& text);
    void _on_output_state_changed(const QString& state);
    void _on_state_changed(WindowState state);
    void _on_agent_changed(int index);
    void _on_enter_pressed();
    void _on_enter_processed(quint64 generation, const QString& result, bool failed,
                             const QString& error);
    void _on_ctrl_enter_pressed();
    void _on_escape_pressed();
    void _inject_via_system_service(const QString& text);
    void _fallback_clipboard_injection(const QString& text);
    void _clear_window_content();
    void _update_positioning();
    void _finish_enter();
    // A single-shot timer that forgets itself when it fires; cleanup stops what is pending.
    QTimer* _create_tracked_timer(int ms, std::function<void()> callback);
    int _state_height(WindowState state) const;
    Value _setting(std::string_view key, Value fallback) const;

    Logger& logger_;
    const ConfigManager* config_;
    AgentTextService* agents_;
    TextInjectionService* system_service_;
    std::unique_ptr<VoiceServiceHandle> voice_service_;

    QString current_agent_ = QStringLiteral("translation");
    QString processed_text_;
    bool is_processing_ = false;    // an Enter is in flight
    quint64 enter_generation_ = 0;  // answers of older generations are discarded
    // Threads of Enters still running, cancelled ones included (each deletes itself when done).
    QList<QPointer<QThread>> enter_workers_;
    QSet<QTimer*> active_timers_;

    std::unique_ptr<WindowManager> window_manager_;
    std::unique_ptr<EventHandler> event_handler_;
    std::unique_ptr<UIComponentManager> components_;
    std::unique_ptr<WindowRenderer> renderer_;
    std::unique_ptr<WindowPositioning> positioning_;

    std::unique_ptr<InputBuffer> input_buffer_;
    std::unique_ptr<OutputBuffer> output_buffer_;
    std::unique_ptr<TriggerManager> trigger_manager_;
    std::unique_ptr<AsyncProcessor> async_processor_;
    bool cleaned_up_ = false;
};

using FloatingWindow = ModularFloatingWindow;

}  // namespace ui
}  // namespace dorvella
