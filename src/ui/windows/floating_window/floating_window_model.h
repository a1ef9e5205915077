#pragma once

// The floating window's behaviour without widgets: what is on screen (the text, the agent, the
// model), what the window shows under it (nothing, progress, the answer or a failure), which
// call is in flight and whether Enter waits for it. Every event is a method; each answers the
// commands the view carries out (start or cancel a call, arm the typing pause, type an answer
// and hide). Every call carries a generation; an answer of any other generation than the call
// in flight is dropped, and an answer to a text, agent, model or translation target other than
// the one on screen is never shown nor typed. A streamed call shows its answer as it grows;
// newer text, another agent or model cancels a streamed call at once, as there is no point in
// reading on.
//
// It also holds what the window shows: whether it is visible, the input box's text (the one
// copy; the box is the user's editor), which of the three heights and which parts of the
// window are open, where dictated text goes in the input box, and the language the translation
// asks for (picked from its language pair for the text, or chosen by the user for the run).

#include <QString>

#include <optional>
#include <string_view>

#include "services/ai/translation_target.h"

namespace dorvella::ui {

// The window's three states, each with its height: nothing typed (120), text without an
// answer yet (184), an answer or a message in the result area (232, growing with a long one).
enum class WindowState { INITIAL, INPUT, COMPLETE };

// "initial", "input", "complete".
std::string_view state_value(WindowState state);

// What one call answers: the text (without white space at the ends), the agent, the model, and
// the language the translation is asked for (empty: none is named, as for other agents).
struct TextRequest {
    QString text;
    QString agent;
    QString model;
    QString target;

    bool operator==(const TextRequest&) const = default;
};

// What the result area shows: nothing, progress, the answer, a failure, a notice (the answer
// could not be typed and is on the clipboard), or the part of a streamed answer received so far.
enum class ResultKind { NONE, PROCESSING, ANSWER, ERROR, NOTICE, PARTIAL };

// Dictation into the input box: off, connecting to the speech service, recording, waiting for
// the transcript, or failed (the result area says why).
enum class DictationState { IDLE, CONNECTING, RECORDING, PROCESSING, ERROR };

// Replace `length` characters of the input box's text at `start` with `text`.
struct InputEdit {
    int start = 0;
    int length = 0;
    QString text;

    bool operator==(const InputEdit&) const = default;
};

// Which parts of the window are shown besides the toolbar and the input box.
struct WindowParts {
    bool separator = false;  // the line under the input box
    bool result = false;     // the result area
    bool clear = false;      // the clear button
    bool upload = false;     // the button that does what Enter does

    bool operator==(const WindowParts&) const = default;
};

// What the view does after an event, in this order: cancel, stop or arm the pause, start a
// call, type and hide.
struct WindowCommands {
    bool cancel_calls = false;           // cancel the call in flight (its answer is dropped anyway)
    bool stop_debounce = false;          // forget a pending typing pause
    bool arm_debounce = false;           // (re)start the typing pause
    std::optional<quint64> start_call;   // run call_request() under this generation
    std::optional<QString> type_text;    // hide the window (clearing it) and type this answer
    std::optional<QString> accept_text;  // Ctrl+Enter: hide (clearing) and hand this answer on
    // Dictation: start a recording under this generation; stop it (its transcript follows);
    // cancel it (nothing is inserted); arm the recording's time limit; put the dictated text
    // at the dictation's place in the input box (replacing what the same recording put there).
    std::optional<quint64> start_dictation;
    bool stop_dictation = false;
    bool cancel_dictation = false;
    bool arm_dictation_limit = false;
    std::optional<InputEdit> insert_dictation;
};

class FloatingWindowModel {
public:
    // The heights of the three states.
    static constexpr int INITIAL_HEIGHT = 120;
    static constexpr int INPUT_HEIGHT = 184;
    static constexpr int COMPLETE_HEIGHT = 232;

    // --- events ---
    // The input box now holds `text` (every edit, by the user or the program).
    WindowCommands text_changed(const QString& text);
    // The input method opened a composition in the input box (pre-edit text, which is not the
    // box's text until committed) or closed it. While one is open, Enter and Escape belong to
    // the input method, which commits or cancels it; the window acts on neither.
    void composition_changed(bool open) { composing_ = open; }
    bool composing() const { return composing_; }
    WindowCommands agent_changed(const QString& agent);
    WindowCommands model_changed(const QString& model);
    // The typing pause has passed since the last edit.
    WindowCommands debounce_elapsed();
    // The call of `generation` ended: the answer, or the failure's text for the user. `note` is
    // shown under an answer (it was cut off) and never typed.
    WindowCommands call_finished(quint64 generation, bool ok, const QString& text,
                                 const QString& note = {});
    // The streamed call of `generation` has received this next piece of its answer (pieces
    // arrive in order; each is added to the answer so far).
    WindowCommands call_piece(quint64 generation, const QString& piece);
    WindowCommands enter();
    WindowCommands ctrl_enter();
    // Hidden with the content kept (Escape).
    WindowCommands escape();
    // Shown; with `clear`, as a new session.
    WindowCommands show(bool clear);
    // Hidden and emptied (after typing an answer, Ctrl+Enter, or by the program).
    WindowCommands hide_and_clear();
    // Emptied, staying visible (the clear button).
    WindowCommands clear();
    // An answer for the text on screen given by the program rather than by a call.
    WindowCommands show_result(const QString& text);
    // A notice in the result area (the answer could not be typed: it is on the clipboard).
    WindowCommands notice(const QString& text);

    // --- the translation's target language ---
    // The translation agent's settings as they are now (at the start and after each change).
    WindowCommands translation_settings_changed(const ai::TranslationSettings& settings);
    // The user chose the language to translate into for the rest of the run (empty: the
    // automatic choice again). A new target has the text on screen translated into it at once.
    WindowCommands target_chosen(const QString& language);
    // Whether the window offers the choice: the translation agent is current and no prompt of
    // the user's own decides its language.
    bool target_offered() const;
    // The user's choice (empty: automatic).
    const QString& target_choice() const { return target_choice_; }
    // The language the next call asks for while the choice is offered: the user's, else the
    // one picked for the text on screen; empty when the model applies the pair's rule.
    const QString& target() const { return current_.target; }
    const std::optional<ai::LanguagePair>& language_pair() const { return translation_.pair; }

    // Whether calls started from now on stream their answer.
    void set_streaming(bool streaming) { streaming_ = streaming; }
    bool streaming() const { return streaming_; }
    // --- dictation ---
    // The microphone button or the voice hotkey: start, stop (and insert), or cancel while
    // connecting. A start puts the text at `cursor` in the input box (its end when negative),
    // after a space when it follows a word.
    WindowCommands dictation_toggle(int cursor = -1);
    // Escape while dictating: the recording ends and nothing is inserted.
    WindowCommands dictation_cancel();
    // The recording's time limit has passed: it stops as if toggled.
    WindowCommands dictation_limit_elapsed();
    // The start of `generation` ended: recording, or the failure's text for the user.
    WindowCommands dictation_started(quint64 generation, std::optional<QString> error);
    // The transcript so far of the recording in progress.
    WindowCommands dictation_partial(const QString& text);
    // The stop of `generation` ended: the whole transcript, or the failure's text.
    WindowCommands dictation_finished(quint64 generation, bool ok, const QString& text);
    // The speech service failed during the recording (or gave up).
    WindowCommands dictation_failed(const QString& error);

    // --- what the view renders ---
    bool visible() const { return visible_; }
    WindowState state() const { return state_; }
    // The state's height (the least; a long answer grows the window beyond it).
    int base_height() const;
    WindowParts parts() const;
    // What the input box holds, as it holds it.
    const QString& input_text() const { return input_; }
    ResultKind result_kind() const;
    // The answer or the failure's text for ANSWER and ERROR, the agent for PROCESSING, the
    // answer so far for PARTIAL.
    QString result_text() const;
    // The note shown under the answer (ANSWER only); empty when there is none.
    QString result_note() const;
    // The streamed answer so far (empty when none is shown), and which call it belongs to:
    // it only grows at its end while that call lasts.
    const QString& partial_text() const;
    quint64 partial_generation() const { return in_flight_ ? in_flight_->generation : 0; }
    const TextRequest& current() const { return current_; }
    // The request of the call started last by start_call.
    const TextRequest& call_request() const { return call_request_; }
    bool call_in_flight() const { return in_flight_.has_value(); }
    bool enter_waiting() const { return enter_waiting_; }
    // True when the shown answer answers the text, agent and model on screen.
    bool answer_is_current() const;
    DictationState dictation_state() const { return dictation_; }
    bool dictating() const {
        return dictation_ == DictationState::CONNECTING ||
               dictation_ == DictationState::RECORDING || dictation_ == DictationState::PROCESSING;
    }
    quint64 dictation_generation() const { return dictation_generation_; }
    // Why the last dictation failed (shown while dictation_state() is ERROR).
    const QString& dictation_error() const { return dictation_error_; }

private:
    struct Result {
        TextRequest request;
        bool ok = false;
        QString text;
        bool notice = false;
        QString note;
    };
    struct InFlight {
        quint64 generation = 0;
        TextRequest request;
        bool streaming = false;
        QString partial;  // a streamed answer so far, without white space at its start
    };

    WindowCommands _input_changed();
    WindowCommands _start(WindowCommands commands);
    WindowCommands _cancel(WindowCommands commands);
    void _reset_content();
    // Sets the target the current text, agent, settings and choice ask for.
    void _update_target();
    WindowCommands _end_dictation(WindowCommands commands);
    WindowCommands _dictation_error(const QString& error);

    bool visible_ = false;
    WindowState state_ = WindowState::INITIAL;
    QString input_;
    TextRequest current_{QString(), QStringLiteral("translation"), QString(),
                         QStringLiteral("English")};
    TextRequest call_request_;
    std::optional<Result> result_;
    std::optional<InFlight> in_flight_;
    bool enter_waiting_ = false;
    quint64 generation_ = 0;
    bool streaming_ = false;
    bool composing_ = false;
    ai::TranslationSettings translation_;  // until told: no pair, into English
    QString target_choice_;
    DictationState dictation_ = DictationState::IDLE;
    quint64 dictation_generation_ = 0;
    QString dictation_error_;
    // Where the dictated text goes in the input box, what it follows, and how much of it is
    // there now.
    int dictation_anchor_ = 0;
    QString dictation_prefix_;
    int dictation_length_ = 0;
    WindowCommands _insert_dictation(const QString& text);
};

}  // namespace dorvella::ui
