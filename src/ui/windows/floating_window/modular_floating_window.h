#pragma once

// The program's one working window: frameless, always on top, 581 pixels wide, shown beside
// the mouse cursor. Typing runs the text through the selected agent in the background after a
// pause and shows the answer, or the failure, under it; Enter types the answer shown into the
// application that had the focus (waiting for it, or asking for it, when the answer shown is
// not for the text, agent and model on screen); Escape hides the window.
//
// The behaviour lives in FloatingWindowModel; this class forwards the events to it (keys,
// edits, clicks, timers, the answers of background calls), carries out its commands and
// renders it through its widgets. Three states (initial 120, input 184, complete 232 pixels
// high, growing with a long answer). An answer the user accepts is announced with
// answer_accepted; AnswerDelivery types it. The window reaches the rest of the program only
// through the services it is given; it reads its settings from the settings store and follows
// the store's committed changes itself.

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ui/background_call.h"
#include "ui/windows/floating_window/floating_window_model.h"
#include "ui/windows/floating_window/floating_window_widgets.h"
#include "ui/windows/floating_window/window_positioning.h"
#include "utils/one_shot_timers.h"
#include "utils/value.h"

class QComboBox;
class QPlainTextEdit;
class QTextEdit;

namespace dorvella {

class Logger;
class SettingsStore;
enum class SettingsSection;

namespace platform {
class Compositor;
class NativeRenderer;
}  // namespace platform

namespace ui {

class AgentTextService;
class RecentAnswers;
class VoiceServiceHandle;
class WindowRenderer;

// What the window is built with. Pointers are not owned and may be null (each absence is
// handled as "not available"); the voice service is handed over and released by cleanup.
struct FloatingWindowServices {
    // The settings read and followed; null: the defaults of every key.
    const SettingsStore* settings = nullptr;
    AgentTextService* agents = nullptr;
    std::unique_ptr<VoiceServiceHandle> voice_service;
    platform::NativeRenderer* native_renderer = nullptr;
    // Asked at every show whether a compositor runs; null: the translucent background.
    platform::Compositor* compositor = nullptr;
    // Null: the real cursor and screens.
    std::unique_ptr<ScreenEnvironment> screens;
    // Where accepted answers are kept, and stepped through with Ctrl+Up and Ctrl+Down; null:
    // none are kept.
    RecentAnswers* recent = nullptr;
};

class ModularFloatingWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int WINDOW_WIDTH = 581;
    // How long after the last edit a text is processed, beyond processing.debounce_ms: the
    // pause the input box itself takes to settle.
    static constexpr int INPUT_PAUSE_MS = 100;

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
    // Shown as a new session at the cursor with `agent_key` chosen (the current agent when
    // empty) and `selection` (the text the user selected in the application in front) as the
    // input, processed at once without the typing pause. Without a selection the window opens
    // empty, as at the hotkey.
    void show_on_selection(const QString& agent_key, const QString& selection);
    // The accepted answer could not be typed: the window shows `text` (shown again when it
    // was hidden).
    void show_notice(const QString& text);
    // Fills the agent selector again from the running agents (after applied agent settings),
    // keeping the selected agent when it is still offered.
    void refresh_agent_selector();
    // Starts or stops dictation into the input box (the microphone button; the voice hotkey,
    // which shows the window as a new session first when it is hidden).
    void toggle_dictation();
    void cleanup();

    WindowState state() const { return model_.state(); }
    const QString& current_agent() const { return model_.current().agent; }
    // The text the result area shows: the answer, the failure's text, or the progress line.
    QString processed_text() const;
    bool is_enter_in_flight() const { return model_.enter_waiting(); }
    const FloatingWindowModel& model() const { return model_; }
    // The height the window has or is animating to.
    int target_height() const { return target_height_; }
    const FloatingWindowWidgets& widgets() const { return widgets_; }
    WindowRenderer* renderer() const { return renderer_.get(); }
    WindowPositioning* positioning() const { return positioning_.get(); }
    int tracked_timer_count() const { return static_cast<int>(active_timers_.pending()); }

protected:
    // Paints the window's own style-sheet background (rounded, translucent): a translucent
    // top-level widget draws none by itself. Without a compositor, an opaque fill in the
    // theme's colour instead.
    void paintEvent(QPaintEvent* event) override;
    // However the window is hidden (Escape, the program), what is in flight is cancelled.
    void hideEvent(QHideEvent* event) override;
    // A change of the interface's language: every text of the window, the one shown included,
    // in the new language.
    void changeEvent(QEvent* event) override;
    // The input box's keys: Escape, Enter and Ctrl+Enter are the window's and never reach the
    // box (so it never gets a line break from the keyboard); so are Ctrl+Up and Ctrl+Down, which
    // step to an older and a newer recent answer (past the newest: an empty window).
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A background answer was shown, or Ctrl+Enter handed the shown answer on.
    void text_processed(const QString& text);
    // The user accepted this answer to be typed (Enter).
    void answer_accepted(const QString& answer);
    void window_closed();

private:
    void _init_components(FloatingWindowServices& services);
    void _setup_window();
    void _setup_timers();
    void _connect_signals();

    // Carries out what the model asks after an event, then renders it.
    void _apply(const WindowCommands& commands);
    void _start_call(quint64 generation, const TextRequest& request);
    void _start_dictation(quint64 generation);
    void _stop_dictation(quint64 generation);
    void _insert_dictation(const InputEdit& edit);
    void _render_voice_button();
    // Shows the model: the parts, the result area, the height.
    void _render();
    void _render_result();
    // The streamed answer so far: appends what is new since the last render.
    void _render_partial();
    void _update_height();
    // The height the model and the shown text ask for, and the most the window grows to.
    int _needed_height() const;
    int _max_height() const;
    QRect _available_geometry() const;
    // Sets the height (animated while visible), keeping the window on the screen.
    void _set_height(int height);
    // The model's view of the current model id, read from the facade.
    void _sync_model_id();

    void _on_text_changed();
    void _on_agent_changed(int index);
    void _on_enter_pressed();
    void _on_ctrl_enter_pressed();
    void _on_escape_pressed();
    // Shows the recent answer `steps` older (negative: newer) than the one shown.
    void _step_recent(int steps);
    void _keep_recent(const QString& answer);
    void _clear_window_content();
    void _update_positioning();
    // Asks whether a compositor runs and sets the background's path accordingly.
    void _follow_compositor();
    // A committed change of the settings: the look and the placement (ui), the debounce
    // (processing), the next dictation (voice, and the provider keys it may use), the
    // translation's languages (agents).
    void _on_settings_changed(SettingsSection section);
    void _apply_styling();
    // The translation agent's language pair and prompt, for the target language selector.
    void _read_translation_settings();
    void _update_debounce();
    // The value in effect of a settings key (its default without a settings store).
    template <typename K>
    typename K::Type _setting() const;

    Logger& logger_;
    const SettingsStore* settings_;
    AgentTextService* agents_;
    std::unique_ptr<VoiceServiceHandle> voice_service_;
    platform::Compositor* compositor_;
    RecentAnswers* recent_;
    int recent_index_ = -1;  // the recent answer shown; -1: none

    FloatingWindowModel model_;
    OneShotTimers active_timers_;
    QTimer debounce_timer_;        // the pause after the last edit before a text is processed
    QTimer progress_timer_;        // the dots of the progress line
    QTimer dictation_limit_;       // voice.max_recording_time: ends a recording
    QTimer height_timer_;          // measures a streamed answer's height, once per frame at most
    QTimer partial_timer_;         // shows the pieces that came within a frame of the last ones
    QElapsedTimer partial_clock_;  // since the result area last took pieces
    QString idle_placeholder_;     // the input box's placeholder when not listening
    // What the microphone button shows (none before it is first rendered).
    struct RenderedVoiceButton {
        DictationState state;
        QString hotkey;
        QString error;
        bool operator==(const RenderedVoiceButton&) const = default;
    };
    std::optional<RenderedVoiceButton> rendered_voice_;
    int progress_dots_ = 0;
    int target_height_ = FloatingWindowModel::INITIAL_HEIGHT;
    WindowState shown_state_ = WindowState::INITIAL;  // the state last rendered
    // How much of which call's streamed answer the result area shows (none: length 0).
    struct ShownPartial {
        quint64 generation = 0;
        qsizetype length = 0;
    };
    ShownPartial shown_partial_;
    quint64 measured_partial_ = 0;  // the call whose streamed answer's height is followed

    FloatingWindowWidgets widgets_;
    std::unique_ptr<WindowRenderer> renderer_;
    std::unique_ptr<WindowPositioning> positioning_;
    // The model calls of this window; declared last so that they are destroyed first.
    std::unique_ptr<BackgroundCalls> calls_;
    bool cleaned_up_ = false;
};

using FloatingWindow = ModularFloatingWindow;

}  // namespace ui
}  // namespace dorvella
