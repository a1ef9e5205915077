/*
 * Decides what the floating window shows and does, without touching a widget: an event changes the
 * state here and returns a WindowCommands record that the caller carries out (timer, calls,
 * typing, dictation, edits of the input). Text, agent, target and model form current_, and a
 * stored answer can be typed by Enter only while its request still equals that. _input_changed(),
 * _start() and _cancel() are the shared steps; the last two add to the commands handed to them, so
 * one event can cancel a call and start the next. Generation numbers tell a late call or recording
 * from the newest one.
 */
#include "ui/windows/floating_window/floating_window_model.h"

#include <algorithm>

#include "services/user_messages.h"
#include "ui/windows/floating_window/floating_window_text.h"

namespace dorvella::ui {

namespace {

// Only marked for translation here: the result stores the source text.
const QString kEmptyAnswer = QString::fromUtf8(
    QT_TRANSLATE_NOOP("dorvella::UserMessages", "The model gave an empty answer"));

}  // namespace

std::string_view state_value(WindowState state) {
    switch (state) {
        case WindowState::INITIAL:
            return "initial";
        case WindowState::INPUT:
            return "input";
        case WindowState::COMPLETE:
            return "complete";
    }
    return "initial";
}

int FloatingWindowModel::base_height() const {
    switch (state_) {
        case WindowState::INPUT:
            return INPUT_HEIGHT;
        case WindowState::COMPLETE:
            return COMPLETE_HEIGHT;
        case WindowState::INITIAL:
            break;
    }
    return INITIAL_HEIGHT;
}

WindowParts FloatingWindowModel::parts() const {
    const bool complete = state_ == WindowState::COMPLETE;
    const bool opened = state_ != WindowState::INITIAL;
    const ResultKind kind = result_kind();
    WindowParts parts;
    parts.separator = opened;
    parts.result = complete;
    // The clear button is offered when there is something to clear.
    parts.clear = complete || (opened && !current_.text.isEmpty());
    // Enter's button, when there is something Enter would type (not while it waits, not over
    // the notice that the answer is on the clipboard).
    parts.upload = complete && kind != ResultKind::PROCESSING && kind != ResultKind::NOTICE;
    return parts;
}

// The order of the tests is the order of precedence: a dictation error covers everything else,
// streamed text replaces the waiting display, and a call in flight hides the result of an earlier
// one. The stored result is not compared with current_, so an older answer stays on show during
// the typing pause.
ResultKind FloatingWindowModel::result_kind() const {
    if (state_ != WindowState::COMPLETE) {
        return ResultKind::NONE;
    }
    if (dictation_ == DictationState::ERROR) {
        return ResultKind::ERROR;
    }
    if (in_flight_ && !in_flight_->partial.isEmpty()) {
        return ResultKind::PARTIAL;
    }
    if (enter_waiting_ || in_flight_) {
        return ResultKind::PROCESSING;
    }
    if (result_) {
        if (result_->notice) {
            return ResultKind::NOTICE;
        }
        return result_->ok ? ResultKind::ANSWER : ResultKind::ERROR;
    }
    return ResultKind::NONE;
}

// The dereferences rely on result_kind(): PARTIAL implies a call in flight, ANSWER and NOTICE
// imply a result, and ERROR has a result unless dictation failed. While waiting, the text is the
// agent's name, taken from the call itself because current_ may have moved on.
QString FloatingWindowModel::result_text() const {
    switch (result_kind()) {
        case ResultKind::PROCESSING:
            return in_flight_ ? in_flight_->request.agent : current_.agent;
        case ResultKind::PARTIAL:
            return in_flight_->partial;
        case ResultKind::ERROR:
            if (dictation_ == DictationState::ERROR) {
                return dictation_error_;
            }
            return result_->text;
        case ResultKind::ANSWER:
        case ResultKind::NOTICE:
            return result_->text;
        case ResultKind::NONE:
            break;
    }
    return {};
}

QString FloatingWindowModel::result_note() const {
    return result_kind() == ResultKind::ANSWER ? result_->note : QString();
}

// Returns a reference, so the empty case needs a string that outlives the function.
const QString& FloatingWindowModel::partial_text() const {
    static const QString kNone;
    return in_flight_ ? in_flight_->partial : kNone;
}

// Whether Enter can type at once. A notice is stored with ok = false and so does not count.
bool FloatingWindowModel::answer_is_current() const {
    return result_ && result_->ok && result_->request == current_ && !current_.text.isEmpty();
}

// The raw text is stored even when nothing else happens, since dictation positions count in it.
// Requests use the trimmed text: going from "abc" to "abc " updates input_ but starts no new pause
// and keeps the answer current.
WindowCommands FloatingWindowModel::text_changed(const QString& text) {
    input_ = text;
    const QString cleaned = trimmed(text);
    if (cleaned == current_.text) {
        return {};
    }
    current_.text = cleaned;
    _update_target();
    if (dictation_ == DictationState::ERROR) {
        // The user goes on by typing: the failure has been seen.
        dictation_ = DictationState::IDLE;
        dictation_error_.clear();
    }
    if (!cleaned.isEmpty() && state_ == WindowState::INITIAL) {
        state_ = WindowState::INPUT;
    } else if (cleaned.isEmpty() && state_ == WindowState::INPUT) {
        state_ = WindowState::INITIAL;
    }
    return _input_changed();
}

WindowCommands FloatingWindowModel::agent_changed(const QString& agent) {
    if (agent == current_.agent) {
        return {};
    }
    current_.agent = agent;
    _update_target();
    return _input_changed();
}

bool FloatingWindowModel::target_offered() const {
    return current_.agent == QLatin1String("translation") && !translation_.own_prompt;
}

// Keeps current_.target in step with agent, text, choice and settings, so it has to run after a
// change of one of them and before requests are compared. An explicit choice wins over the
// automatic pick; where no target is offered it is empty, so that a leftover language does not
// make two equal requests differ.
void FloatingWindowModel::_update_target() {
    if (!target_offered()) {
        current_.target.clear();
    } else if (!target_choice_.isEmpty()) {
        current_.target = target_choice_;
    } else {
        const std::optional<std::string> picked =
            ai::automatic_target(current_.text.toStdString(), translation_.pair);
        current_.target = picked ? QString::fromStdString(*picked) : QString();
    }
}

// Only a change of the effective target counts as new input: another language pair makes no
// difference while an explicit choice is in force.
WindowCommands FloatingWindowModel::translation_settings_changed(
    const ai::TranslationSettings& settings) {
    translation_ = settings;
    const QString before = current_.target;
    _update_target();
    return current_.target == before ? WindowCommands{} : _input_changed();
}

// An empty `language` returns to the automatic pick. The choice is remembered even while no target
// is offered, and applies once one is.
WindowCommands FloatingWindowModel::target_chosen(const QString& language) {
    target_choice_ = language.trimmed();
    const QString before = current_.target;
    _update_target();
    if (current_.target == before) {
        return {};
    }
    WindowCommands commands = _input_changed();
    if (current_.text.isEmpty()) {
        return commands;
    }
    // A deliberate choice, not typing: no pause to wait for. A call for the old target is of no
    // use any more.
    commands.arm_debounce = false;
    commands = _cancel(commands);
    if (result_ && result_->request == current_) {
        // Back to a target whose answer is still shown: nothing to ask.
        commands.stop_debounce = true;
        return commands;
    }
    return _start(commands);
}

WindowCommands FloatingWindowModel::model_changed(const QString& model) {
    if (model == current_.model) {
        return {};
    }
    current_.model = model;
    return _input_changed();
}

WindowCommands FloatingWindowModel::_input_changed() {
    // What Enter was waiting for is no longer what is on screen: the call goes on as a preview;
    // a streamed one is given up at once.
    enter_waiting_ = false;
    WindowCommands commands;
    if (in_flight_ && in_flight_->streaming) {
        commands = _cancel(commands);
        if (state_ == WindowState::COMPLETE && !result_) {
            // It showed the part of an answer only: the window is not left tall and empty.
            state_ = current_.text.isEmpty() ? WindowState::INITIAL : WindowState::INPUT;
        }
    }
    if (current_.text.isEmpty()) {
        commands.stop_debounce = true;
    } else {
        commands.arm_debounce = true;
    }
    return commands;
}

WindowCommands FloatingWindowModel::debounce_elapsed() {
    if (current_.text.isEmpty() || in_flight_) {
        // A call in flight is followed by one for the newest text when it ends.
        return {};
    }
    // A failed result or a notice for the same request also ends here, so an error is not retried
    // by itself; Enter does retry it.
    if (result_ && result_->request == current_) {
        return {};
    }
    return _start({});
}

// Callers make sure that no call is in flight, as in_flight_ is simply overwritten. The request
// and the streaming flag are copied, so later edits do not alter what this call is known by.
WindowCommands FloatingWindowModel::_start(WindowCommands commands) {
    ++generation_;
    in_flight_ = InFlight{generation_, current_, streaming_, QString()};
    call_request_ = current_;
    commands.stop_debounce = true;
    commands.start_call = generation_;
    return commands;
}

// Resetting in_flight_ is what makes call_finished() and call_piece() drop whatever the cancelled
// call still delivers. When _start() follows, the record holds both cancel_calls and start_call;
// the caller has to cancel first, or the new call would go too.
WindowCommands FloatingWindowModel::_cancel(WindowCommands commands) {
    if (in_flight_) {
        in_flight_.reset();
        commands.cancel_calls = true;
    }
    enter_waiting_ = false;
    return commands;
}

WindowCommands FloatingWindowModel::call_finished(quint64 generation, bool ok, const QString& text,
                                                  const QString& note) {
    if (!in_flight_ || in_flight_->generation != generation) {
        return {};
    }
    // A copy, because the reset on the next line destroys the original.
    const TextRequest request = in_flight_->request;
    in_flight_.reset();
    // A blank answer is stored as a failure, so Enter cannot replace the user's text with nothing.
    if (ok && is_blank(text)) {
        result_ = Result{request, false, kEmptyAnswer, false, {}};
    } else {
        result_ = Result{request, ok, text, false, ok ? note : QString()};
    }
    WindowCommands commands;
    if (!(request == current_)) {
        // The text, agent or model changed meanwhile: this answer is never shown; the newest
        // text is processed now.
        if (!current_.text.isEmpty()) {
            commands = _start(commands);
        }
        return commands;
    }
    // A waiting Enter types a good answer straight away; after a failure it falls through and the
    // error is shown instead.
    if (enter_waiting_) {
        enter_waiting_ = false;
        if (result_->ok) {
            commands.type_text = result_->text;
            return commands;
        }
    }
    state_ = WindowState::COMPLETE;
    return commands;
}

// Pieces for a request that is no longer current are dropped. The window opens its result area
// only once there is something visible: "\n " leaves the partial empty and the state unchanged,
// then " Hi" makes it "Hi".
WindowCommands FloatingWindowModel::call_piece(quint64 generation, const QString& piece) {
    if (!in_flight_ || in_flight_->generation != generation || !(in_flight_->request == current_)) {
        return {};
    }
    QString& partial = in_flight_->partial;
    qsizetype start = 0;
    if (partial.isEmpty()) {
        // White space at the answer's start is not shown.
        while (start < piece.size() && piece.at(start).isSpace()) {
            ++start;
        }
        if (start == piece.size()) {
            return {};
        }
    }
    partial.append(QStringView(piece).sliced(start));
    state_ = WindowState::COMPLETE;
    return {};
}

// Three cases: a current answer is typed at once; a call already running for this very request is
// waited for instead of being started again; otherwise a call for other input is cancelled and a
// new one started without the typing pause.
WindowCommands FloatingWindowModel::enter() {
    if (current_.text.isEmpty()) {
        return {};
    }
    if (answer_is_current()) {
        WindowCommands commands;
        commands.type_text = result_->text;
        return commands;
    }
    state_ = WindowState::COMPLETE;
    if (in_flight_ && in_flight_->request == current_) {
        enter_waiting_ = true;
        return {};
    }
    WindowCommands commands = _cancel({});
    // Set after _cancel(), which clears it.
    enter_waiting_ = true;
    return _start(commands);
}

// Accepts the finished answer on show, even when the input has been edited since; Enter insists on
// an answer to the current input.
WindowCommands FloatingWindowModel::ctrl_enter() {
    WindowCommands commands;
    if (result_kind() == ResultKind::ANSWER) {
        commands.accept_text = result_->text;
    }
    return commands;
}

// Text and result are kept, unlike in hide_and_clear(), so show(false) can go on from here.
WindowCommands FloatingWindowModel::escape() {
    visible_ = false;
    WindowCommands commands = _end_dictation(_cancel({}));
    commands.stop_debounce = true;
    if (state_ == WindowState::COMPLETE && !result_) {
        // It was waiting for a first answer: shown again it is not left tall and empty.
        state_ = current_.text.isEmpty() ? WindowState::INITIAL : WindowState::INPUT;
    }
    return commands;
}

WindowCommands FloatingWindowModel::show(bool clear) {
    visible_ = true;
    if (clear) {
        WindowCommands commands = _end_dictation(_cancel({}));
        commands.stop_debounce = true;
        _reset_content();
        return commands;
    }
    WindowCommands commands;
    // Hiding stopped the timer, so text that has neither an answer nor a call gets its pause
    // again.
    if (!current_.text.isEmpty() && !(result_ && result_->request == current_) && !in_flight_) {
        commands.arm_debounce = true;
    }
    return commands;
}

WindowCommands FloatingWindowModel::hide_and_clear() {
    visible_ = false;
    return clear();
}

WindowCommands FloatingWindowModel::clear() {
    WindowCommands commands = _end_dictation(_cancel({}));
    commands.stop_debounce = true;
    _reset_content();
    return commands;
}

// Stored as a good answer to current_: while the input stays the same the debounce asks nothing
// and Enter types this text.
WindowCommands FloatingWindowModel::show_result(const QString& text) {
    WindowCommands commands = _cancel({});
    commands.stop_debounce = true;
    result_ = Result{current_, true, text, false, {}};
    if (!is_blank(text)) {
        state_ = WindowState::COMPLETE;
    }
    return commands;
}

// Tied to current_ as well, so the debounce does not replace the notice with a new call; Enter
// does start one.
WindowCommands FloatingWindowModel::notice(const QString& text) {
    WindowCommands commands = _cancel({});
    commands.stop_debounce = true;
    result_ = Result{current_, false, text, true, {}};
    state_ = WindowState::COMPLETE;
    return commands;
}

// dictating() has to be asked before the state is reset, or the recording would get no cancel
// command.
WindowCommands FloatingWindowModel::_end_dictation(WindowCommands commands) {
    if (dictating()) {
        commands.cancel_dictation = true;
    }
    dictation_ = DictationState::IDLE;
    dictation_error_.clear();
    return commands;
}

WindowCommands FloatingWindowModel::_dictation_error(const QString& error) {
    WindowCommands commands;
    if (dictating()) {
        commands.cancel_dictation = true;  // the microphone is closed
    }
    dictation_ = DictationState::ERROR;
    dictation_error_ = error;
    // result_kind() reports errors in this state only.
    state_ = WindowState::COMPLETE;
    return commands;
}

// One key drives the whole recording: the first press starts it, a press while connecting cancels,
// a press while recording stops it and waits for the final text, and a press during that wait does
// nothing.
WindowCommands FloatingWindowModel::dictation_toggle(int cursor) {
    WindowCommands commands;
    switch (dictation_) {
        case DictationState::IDLE:
        case DictationState::ERROR: {
            dictation_ = DictationState::CONNECTING;
            dictation_error_.clear();
            const int end = static_cast<int>(input_.size());
            // A negative cursor means the end of the text, and one beyond it is cut back: 9 in a
            // text of 5 gives 5.
            dictation_anchor_ = cursor < 0 ? end : std::min(cursor, end);
            dictation_length_ = 0;
            // Dictated words are set off from a word just before them: in "Hello" at 5 the prefix
            // is a space, in "Hello " at 6 it is empty.
            const bool after_word =
                dictation_anchor_ > 0 && !input_.at(dictation_anchor_ - 1).isSpace();
            dictation_prefix_ = after_word ? QStringLiteral(" ") : QString();
            commands.start_dictation = ++dictation_generation_;
            return commands;
        }
        case DictationState::CONNECTING:
            return dictation_cancel();
        case DictationState::RECORDING:
            dictation_ = DictationState::PROCESSING;
            commands.stop_dictation = true;
            return commands;
        case DictationState::PROCESSING:
            break;
    }
    return commands;
}

WindowCommands FloatingWindowModel::dictation_cancel() {
    if (!dictating()) {
        return {};
    }
    ++dictation_generation_;  // whatever the cancelled recording still delivers is dropped
    return _end_dictation({});
}

// The timer may fire after the recording has ended, hence the check. The toggle then stops the
// recording as the key would, so its text still arrives.
WindowCommands FloatingWindowModel::dictation_limit_elapsed() {
    if (dictation_ != DictationState::RECORDING) {
        return {};
    }
    return dictation_toggle();
}

WindowCommands FloatingWindowModel::dictation_started(quint64 generation,
                                                      std::optional<QString> error) {
    if (generation != dictation_generation_ || dictation_ != DictationState::CONNECTING) {
        return {};
    }
    if (error) {
        return _dictation_error(*error);
    }
    dictation_ = DictationState::RECORDING;
    WindowCommands commands;
    // The limit is armed only now, so the time spent connecting does not count.
    commands.arm_dictation_limit = true;
    return commands;
}

WindowCommands FloatingWindowModel::dictation_partial(const QString& text) {
    // Partial text may still come in after the stop, while the final text is awaited.
    if (dictation_ != DictationState::RECORDING && dictation_ != DictationState::PROCESSING) {
        return {};
    }
    return _insert_dictation(text);
}

// Returns the edit but leaves input_ alone; text_changed() has to report the edited text before
// the next one. With "Hello", anchor 5 and a space as prefix, "world" gives {5, 0, " world"} and
// length 6; "world peace" then gives {5, 6, " world peace"}. The clamps keep the range inside the
// text if the user shortened it meanwhile. Empty text removes the earlier partial together with
// its prefix.
WindowCommands FloatingWindowModel::_insert_dictation(const QString& text) {
    // Replaces what this recording put there before (its partial text).
    const int end_of_text = static_cast<int>(input_.size());
    const int start = std::clamp(dictation_anchor_, 0, end_of_text);
    const int end = std::clamp(start + dictation_length_, start, end_of_text);
    const QString inserted = text.isEmpty() ? QString() : dictation_prefix_ + text;
    dictation_length_ = static_cast<int>(inserted.size());
    WindowCommands commands;
    commands.insert_dictation = InputEdit{start, end - start, inserted};
    return commands;
}

// On failure `text` is the error message; on success it is the final text, which takes the place
// of the last partial one.
WindowCommands FloatingWindowModel::dictation_finished(quint64 generation, bool ok,
                                                       const QString& text) {
    if (generation != dictation_generation_ || dictation_ != DictationState::PROCESSING) {
        return {};
    }
    if (!ok) {
        return _dictation_error(text);
    }
    dictation_ = DictationState::IDLE;
    return _insert_dictation(text);
}

WindowCommands FloatingWindowModel::dictation_failed(const QString& error) {
    if (!dictating()) {
        return {};
    }
    // A result this recording still delivers no longer matches and cannot overwrite the error.
    ++dictation_generation_;
    return _dictation_error(error);
}

// Agent, model and the chosen target survive. The target is worked out again because the automatic
// pick depends on the text just cleared.
void FloatingWindowModel::_reset_content() {
    input_.clear();
    current_.text.clear();
    _update_target();
    result_.reset();
    enter_waiting_ = false;
    state_ = WindowState::INITIAL;
}

}  // namespace dorvella::ui
