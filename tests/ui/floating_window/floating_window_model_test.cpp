// The floating window's model, driven by sequences of events as the window delivers them: the
// typing pause fires only when armed, and calls end in any order the table says.

#include "ui/windows/floating_window/floating_window_model.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace dorvella::ui {
namespace {

// One event of a scripted sequence; Driver::run turns it into a call on the model. What `arg` and
// `call` of a Step mean depends on the event, and events that need neither leave them at their
// defaults. A new event needs a branch in Driver::run as well, because the switch there has no
// default and would let it pass without effect.
enum class Ev {
    TYPE,    // the input now holds `arg`
    AGENT,   // agent `arg` selected
    MODEL,   // the current model is now `arg`
    PAUSE,   // the typing pause passes (only when armed, as the timer would)
    ANSWER,  // call number `call` (1 = first started) answers `arg`
    FAIL,    // call number `call` fails with `arg`
    ENTER,
    CTRL_ENTER,
    ESCAPE,
    SHOW,        // tray: shown without clearing
    HOTKEY,      // shown with clearing
    HIDE_CLEAR,  // hidden and emptied by the program
    CLEAR,       // clear button
    PART,        // streamed call number `call` has received `arg` so far
    STREAMING,   // calls started from now on stream ("on") or not
    // Dictation, as the view delivers it: the microphone button with the cursor at `call`
    // (-1: none given), the recording has started, the transcript so far is `arg`, the
    // recording's whole transcript is `arg`.
    DICTATE,
    RECORDING,
    HEARD,
    TRANSCRIPT,
};

// The trailing members have defaults, so {Ev::PAUSE} is a whole step. ANSWER, FAIL and PART must
// name a call of at least 1, because the driver looks it up at `call - 1`. DICTATE reads the same
// number as a cursor position instead, where 0 is the start of the box and -1 stands for no
// position.
struct Step {
    Ev ev;
    const char* arg = "";
    int call = 0;
};

// What has to hold after the last step of a case; nothing is compared in between. The lists gather
// over the whole sequence, so a call that was later cancelled still appears in `calls`. The rows
// fill this by position, and one that leaves out `cancels` claims that nothing was cancelled,
// since it then stays 0.
struct Expect {
    std::vector<std::string> calls;  // "agent|model|text" of each call started, in order
    std::vector<std::string> typed;
    std::vector<std::string> accepted;  // Ctrl+Enter
    ResultKind kind;
    std::string shown;  // result_text()
    WindowState state;
    int cancels = 0;
};

// One row of the tables below. The steps run in order against a fresh driver, and the name is what
// identifies the row when an expectation fails.
struct Case {
    const char* name;
    std::vector<Step> steps;
    Expect expect;
};

// Plays the window's part around the model. The model only returns commands, so the driver keeps
// what the real view would: the text in the box, whether the typing pause is running, and the
// calls made so far. No timer or thread is involved; time passes only when a step says so, which
// makes every order of answers repeatable.
struct Driver {
    FloatingWindowModel model;
    QString box;  // the input box, edited as the view edits it
    bool armed = false;
    // Entry i belongs to the call that steps name as i + 1. Entries stay after a call is cancelled
    // or replaced, so a case can still deliver its late answer under the old generation and check
    // that the model drops it.
    std::vector<quint64> generations;
    std::vector<std::string> calls, typed, accepted;
    int cancels = 0;

    // Carries out one set of commands in a fixed order. It calls itself where carrying out a
    // command makes the view report back to the model, so the commands from that report are
    // counted and obeyed as well, including any cancel they ask for.
    void apply(const WindowCommands& c) {
        if (c.cancel_calls) {
            ++cancels;
        }
        if (c.stop_debounce) {
            armed = false;
        }
        // Comes after the stop, so commands that carry both flags restart the pause and leave it
        // armed. With the two swapped, such a restart would end disarmed and the next PAUSE step
        // would do nothing.
        if (c.arm_debounce) {
            armed = true;
        }
        // `generations` and `calls` grow together, so the same index means the same call in both.
        // The request is read from the model here, before the typing and accepting branches below
        // can hide and clear it.
        if (c.start_call) {
            generations.push_back(*c.start_call);
            const TextRequest& r = model.call_request();
            // Gives for example "translation|m1|hello". When no MODEL step came first the middle
            // is empty, which is why most rows expect the form "translation||hello".
            calls.push_back((r.agent + "|" + r.model + "|" + r.text).toStdString());
        }
        // The typing is taken as having worked, so the window hides and empties itself at once.
        // Rows that end with a typed answer therefore expect NONE, an empty text and INITIAL
        // rather than the answer still on show.
        if (c.type_text) {
            typed.push_back(c.type_text->toStdString());
            apply(model.hide_and_clear());
        }
        // The same end as for typing, but recorded apart, so a row can tell an answer handed on by
        // Ctrl+Enter from one typed by Enter.
        if (c.accept_text) {
            accepted.push_back(c.accept_text->toStdString());
            apply(model.hide_and_clear());
        }
        // Replaces `length` characters from `start`, which lets a later transcript take the place
        // of an earlier partial one. The driver adds no space of its own: for "Note:" with the
        // cursor at 5, the space in "Note: hello world" has to come in the command's text.
        if (c.insert_dictation) {
            box.replace(c.insert_dictation->start, c.insert_dictation->length,
                        c.insert_dictation->text);
            // Reports the edited box as if the user had typed it. This keeps the model's copy of
            // the text equal to the box and lets dictated words be processed after the pause, as
            // the "spoken" case checks.
            apply(model.text_changed(box));
        }
    }

    // Must return void, because ASSERT_LE leaves the function with a plain return when it fails.
    // Such a failure ends this step alone; the caller goes on with the steps that follow. The
    // branches return the result of apply(), which is void too.
    void run(const Step& s) {
        // The step texts are UTF-8, and some hold characters outside ASCII, such as the dash in
        // kHttp500 and the "à" in the stream cases. The expectations convert back with
        // toStdString(), which gives UTF-8 again, so the bytes compare equal.
        const QString arg = QString::fromUtf8(s.arg);
        switch (s.ev) {
            case Ev::TYPE:
                // The step holds the whole new content of the box, not the characters added, so
                // TYPE "ab" after TYPE "a" is one edit and TYPE "" empties the box. The box is set
                // along with the model because a later dictation edits it in place.
                box = arg;
                return apply(model.text_changed(arg));
            case Ev::AGENT:
                return apply(model.agent_changed(arg));
            case Ev::MODEL:
                return apply(model.model_changed(arg));
            case Ev::PAUSE:
                // A pause that isn't armed is ignored, as a stopped timer would not fire. The flag
                // is cleared before the model is told, as with a single-shot timer; clearing it
                // afterwards would lose a pause that the model arms in its reply.
                if (armed) {
                    armed = false;
                    apply(model.debounce_elapsed());
                }
                return;
            case Ev::ANSWER:
            case Ev::FAIL:
                ASSERT_LE(s.call, static_cast<int>(generations.size())) << "no such call";
                // Both events end the call; the flag tells them apart, and `arg` is the answer in
                // one case and the error text in the other. No note is passed here, so cut-off
                // answers have a test of their own at the end.
                return apply(model.call_finished(generations[s.call - 1], s.ev == Ev::ANSWER, arg));
            case Ev::ENTER:
                return apply(model.enter());
            case Ev::CTRL_ENTER:
                return apply(model.ctrl_enter());
            case Ev::ESCAPE:
                return apply(model.escape());
            case Ev::SHOW:
                // Leaves the box alone, whereas HOTKEY empties it and passes true. After TYPE "a"
                // and ESCAPE, SHOW brings back a window that still holds "a", and HOTKEY an empty
                // one.
                return apply(model.show(false));
            case Ev::HOTKEY:
                box.clear();
                return apply(model.show(true));
            case Ev::HIDE_CLEAR:
                box.clear();
                return apply(model.hide_and_clear());
            case Ev::CLEAR:
                box.clear();
                return apply(model.clear());
            case Ev::DICTATE:
                // The same button starts and ends a recording. The second press is written
                // {Ev::DICTATE} and so passes cursor 0, yet "Note:" still becomes "Note: hello
                // world": the place is settled by the first press, at 5.
                return apply(model.dictation_toggle(s.call));
            case Ev::RECORDING:
                // Uses the model's current generation, as TRANSCRIPT does below, so these steps
                // act as reports on the latest recording. Unlike ANSWER, they can't stand for a
                // report that belongs to an older one.
                return apply(model.dictation_started(model.dictation_generation(), std::nullopt));
            case Ev::HEARD:
                // Carries no generation, so the model has to know by its own state whether a
                // recording is still wanted. The case that sends HEARD "late" after ESCAPE depends
                // on this and expects the box to stay empty.
                return apply(model.dictation_partial(arg));
            case Ev::TRANSCRIPT:
                return apply(model.dictation_finished(model.dictation_generation(), true, arg));
            case Ev::PART:
                ASSERT_LE(s.call, static_cast<int>(generations.size())) << "no such call";
                // Takes the whole answer received up to now, not the newest piece: a growing
                // answer is written as "Bon" and then "Bonjour". The fake agents differ here,
                // since their on_partial callback is handed each piece alone.
                return apply(model.call_progress(generations[s.call - 1], arg));
            case Ev::STREAMING:
                // Returns no commands, so there is nothing to apply. Any text other than "on"
                // switches streaming off. The step has to come before the PAUSE or ENTER that
                // starts the call it is meant for.
                model.set_streaming(arg == QStringLiteral("on"));
                return;
        }
    }
};

// Gives the kinds readable names, so a mismatch prints "error" against "answer" instead of raw
// enum values.
const char* kind_name(ResultKind k) {
    switch (k) {
        case ResultKind::NONE:
            return "none";
        case ResultKind::PROCESSING:
            return "processing";
        case ResultKind::ANSWER:
            return "answer";
        case ResultKind::ERROR:
            return "error";
        case ResultKind::NOTICE:
            return "notice";
        case ResultKind::PARTIAL:
            return "partial";
    }
    // Reached only by a value that has no case above. A new kind needs its own name, since two
    // kinds that both gave "?" would compare equal in run_cases() and hide a mismatch.
    return "?";
}

using V = std::vector<std::string>;
// Short names for the table rows, which are filled by position: first the kind of result, then the
// text shown, then the window's state.
constexpr auto NONE = ResultKind::NONE;
constexpr auto PROCESSING = ResultKind::PROCESSING;
constexpr auto ANSWER = ResultKind::ANSWER;
constexpr auto ERROR = ResultKind::ERROR;
constexpr auto PARTIAL = ResultKind::PARTIAL;
constexpr auto INITIAL = WindowState::INITIAL;
constexpr auto INPUT = WindowState::INPUT;
constexpr auto COMPLETE = WindowState::COMPLETE;

// The three escapes are the UTF-8 bytes of a long dash. A hex escape takes in every hex digit that
// follows it, so the space before "boom" matters: without it the "b" would be read as part of the
// last escape.
const char* const kHttp500 = "The model could not be reached: HTTP 500 \xE2\x80\x94 boom";

// Calls here run without streaming, so newer text lets the running call end instead of cancelling
// it. Take "a", PAUSE, "b", FAIL 1: the failure belongs to the older text and isn't shown, and
// call 2 for "b" starts at once, with no second PAUSE. The row expects two calls, NONE, INPUT and
// no cancel. Enter is stricter: pressed on "ab" while the call for "a" runs, it cancels that call
// and starts its own straight away, so that row ends with 1.
const std::vector<Case> kCases = {
    // A failure is shown as a failure, never as the answer, and Enter types nothing.
    {"failed preview shows the error",
     {{Ev::HOTKEY}, {Ev::TYPE, "hello"}, {Ev::PAUSE}, {Ev::FAIL, kHttp500, 1}},
     {V{"translation||hello"}, {}, {}, ERROR, kHttp500, COMPLETE}},
    {"Enter after a failed preview asks again and types nothing when that fails too",
     {{Ev::HOTKEY},
      {Ev::TYPE, "hello"},
      {Ev::PAUSE},
      {Ev::FAIL, kHttp500, 1},
      {Ev::ENTER},
      {Ev::FAIL, "The model's answer could not be read", 2}},
     {V{"translation||hello", "translation||hello"},
      {},
      {},
      ERROR,
      "The model's answer could not be read",
      COMPLETE}},
    {"Enter without a preview shows progress, then the error, and stays open",
     {{Ev::HOTKEY}, {Ev::TYPE, "hi"}, {Ev::ENTER}},
     {V{"translation||hi"}, {}, {}, PROCESSING, "translation", COMPLETE}},
    {"a failed Enter stops the progress and shows the error",
     {{Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::ENTER},
      {Ev::FAIL, "The model did not answer in time", 1}},
     {V{"translation||hi"}, {}, {}, ERROR, "The model did not answer in time", COMPLETE}},
    {"an empty answer is a failure",
     {{Ev::HOTKEY}, {Ev::TYPE, "hi"}, {Ev::ENTER}, {Ev::ANSWER, "  ", 1}},
     {V{"translation||hi"}, {}, {}, ERROR, "The model gave an empty answer", COMPLETE}},

    // A late answer to an abandoned text is never shown.
    {"answer to the text before Escape and the hotkey is dropped",
     {{Ev::HOTKEY},
      {Ev::TYPE, "slow first"},
      {Ev::PAUSE},
      {Ev::ESCAPE},
      {Ev::HOTKEY},
      {Ev::TYPE, "second"},
      {Ev::ANSWER, "FIRST", 1}},
     {V{"translation||slow first"}, {}, {}, NONE, "", INPUT, 1}},
    {"after the dropped answer the new text gets its own",
     {{Ev::HOTKEY},
      {Ev::TYPE, "slow first"},
      {Ev::PAUSE},
      {Ev::ESCAPE},
      {Ev::HOTKEY},
      {Ev::TYPE, "second"},
      {Ev::ANSWER, "FIRST", 1},
      {Ev::PAUSE},
      {Ev::ANSWER, "SECOND", 2}},
     {V{"translation||slow first", "translation||second"}, {}, {}, ANSWER, "SECOND", COMPLETE, 1}},
    {"a hidden window waiting for its first answer is not shown tall and empty",
     {{Ev::HOTKEY}, {Ev::TYPE, "a"}, {Ev::ENTER}, {Ev::ESCAPE}, {Ev::SHOW}},
     {V{"translation||a"}, {}, {}, NONE, "", INPUT, 1}},
    {"shown again without clearing, an unanswered text is processed after the pause",
     {{Ev::HOTKEY},
      {Ev::TYPE, "a"},
      {Ev::PAUSE},
      {Ev::ESCAPE},
      {Ev::SHOW},
      {Ev::PAUSE},
      {Ev::ANSWER, "A", 2}},
     {V{"translation||a", "translation||a"}, {}, {}, ANSWER, "A", COMPLETE, 1}},
    {"Escape keeps an answer; the tray shows it again without a call",
     {{Ev::HOTKEY},
      {Ev::TYPE, "a"},
      {Ev::PAUSE},
      {Ev::ANSWER, "A", 1},
      {Ev::ESCAPE},
      {Ev::SHOW},
      {Ev::PAUSE}},
     {V{"translation||a"}, {}, {}, ANSWER, "A", COMPLETE}},

    // Text typed while a request runs is processed when it ends; the newest wins.
    {"typing during a request processes the newest text afterwards",
     {{Ev::HOTKEY},
      {Ev::TYPE, "first"},
      {Ev::PAUSE},
      {Ev::TYPE, "first second"},
      {Ev::PAUSE},
      {Ev::ANSWER, "A1", 1}},
     {V{"translation||first", "translation||first second"}, {}, {}, NONE, "", INPUT}},
    {"its answer is shown",
     {{Ev::HOTKEY},
      {Ev::TYPE, "first"},
      {Ev::PAUSE},
      {Ev::TYPE, "first second"},
      {Ev::PAUSE},
      {Ev::ANSWER, "A1", 1},
      {Ev::ANSWER, "A2", 2}},
     {V{"translation||first", "translation||first second"}, {}, {}, ANSWER, "A2", COMPLETE}},
    {"nothing between the first and the newest text is queued",
     {{Ev::HOTKEY},
      {Ev::TYPE, "a"},
      {Ev::PAUSE},
      {Ev::TYPE, "ab"},
      {Ev::PAUSE},
      {Ev::TYPE, "abc"},
      {Ev::PAUSE},
      {Ev::ANSWER, "A", 1},
      {Ev::ANSWER, "ABC", 2}},
     {V{"translation||a", "translation||abc"}, {}, {}, ANSWER, "ABC", COMPLETE}},
    {"an agent switched during a request is used afterwards",
     {{Ev::HOTKEY},
      {Ev::TYPE, "x"},
      {Ev::PAUSE},
      {Ev::AGENT, "polish"},
      {Ev::PAUSE},
      {Ev::ANSWER, "X", 1},
      {Ev::ANSWER, "PX", 2}},
     {V{"translation||x", "polish||x"}, {}, {}, ANSWER, "PX", COMPLETE}},
    {"a failure of the older text is not shown either",
     {{Ev::HOTKEY}, {Ev::TYPE, "a"}, {Ev::PAUSE}, {Ev::TYPE, "b"}, {Ev::FAIL, "down", 1}},
     {V{"translation||a", "translation||b"}, {}, {}, NONE, "", INPUT}},
    {"a text whose answer is shown is not asked again after an edit and its undoing",
     {{Ev::HOTKEY},
      {Ev::TYPE, "a"},
      {Ev::PAUSE},
      {Ev::ANSWER, "A", 1},
      {Ev::TYPE, "ab"},
      {Ev::TYPE, "a"},
      {Ev::PAUSE}},
     {V{"translation||a"}, {}, {}, ANSWER, "A", COMPLETE}},
    {"emptied during a request: nothing more is asked",
     {{Ev::HOTKEY}, {Ev::TYPE, "a"}, {Ev::PAUSE}, {Ev::TYPE, ""}, {Ev::ANSWER, "A", 1}},
     {V{"translation||a"}, {}, {}, NONE, "", INITIAL}},

    // Enter types the answer the user read, at once, without a call.
    {"Enter after a fresh preview types it without a call",
     {{Ev::HOTKEY}, {Ev::TYPE, "hello"}, {Ev::PAUSE}, {Ev::ANSWER, "Bonjour", 1}, {Ev::ENTER}},
     {V{"translation||hello"}, V{"Bonjour"}, {}, NONE, "", INITIAL}},
    {"Enter after the agent changed asks again for the new agent",
     {{Ev::HOTKEY},
      {Ev::TYPE, "hello"},
      {Ev::PAUSE},
      {Ev::ANSWER, "Bonjour", 1},
      {Ev::AGENT, "polish"},
      {Ev::ENTER},
      {Ev::ANSWER, "Hello!", 2}},
     {V{"translation||hello", "polish||hello"}, V{"Hello!"}, {}, NONE, "", INITIAL}},
    {"Enter after the model changed asks again for the new model",
     {{Ev::HOTKEY},
      {Ev::MODEL, "m1"},
      {Ev::TYPE, "hello"},
      {Ev::PAUSE},
      {Ev::ANSWER, "B1", 1},
      {Ev::MODEL, "m2"},
      {Ev::ENTER},
      {Ev::ANSWER, "B2", 2}},
     {V{"translation|m1|hello", "translation|m2|hello"}, V{"B2"}, {}, NONE, "", INITIAL}},
    {"Enter after an edit does not type the older answer",
     {{Ev::HOTKEY},
      {Ev::TYPE, "hello"},
      {Ev::PAUSE},
      {Ev::ANSWER, "Bonjour", 1},
      {Ev::TYPE, "hello world"},
      {Ev::ENTER},
      {Ev::ANSWER, "Bonjour le monde", 2}},
     {V{"translation||hello", "translation||hello world"},
      V{"Bonjour le monde"},
      {},
      NONE,
      "",
      INITIAL}},
    {"Enter while the preview is in flight waits for it, with no second call",
     {{Ev::HOTKEY}, {Ev::TYPE, "hello"}, {Ev::PAUSE}, {Ev::ENTER}, {Ev::ANSWER, "Bonjour", 1}},
     {V{"translation||hello"}, V{"Bonjour"}, {}, NONE, "", INITIAL}},
    {"Enter during a stale request replaces it",
     {{Ev::HOTKEY},
      {Ev::TYPE, "a"},
      {Ev::PAUSE},
      {Ev::TYPE, "ab"},
      {Ev::ENTER},
      {Ev::ANSWER, "A", 1},
      {Ev::ANSWER, "AB", 2}},
     {V{"translation||a", "translation||ab"}, V{"AB"}, {}, NONE, "", INITIAL, 1}},
    {"Enter on a blank input does nothing",
     {{Ev::HOTKEY}, {Ev::TYPE, "   "}, {Ev::ENTER}},
     {V{}, {}, {}, NONE, "", INITIAL}},
    {"typing after Enter abandons the wait; the answer is not typed",
     {{Ev::HOTKEY},
      {Ev::TYPE, "a"},
      {Ev::ENTER},
      {Ev::TYPE, "ab"},
      {Ev::ANSWER, "A", 1},
      {Ev::ANSWER, "AB", 2}},
     {V{"translation||a", "translation||ab"}, {}, {}, ANSWER, "AB", COMPLETE}},

    // Hiding, clearing or a new session cancels an Enter in flight.
    {"the hotkey during Enter cancels it",
     {{Ev::HOTKEY}, {Ev::TYPE, "x"}, {Ev::ENTER}, {Ev::HOTKEY}, {Ev::ANSWER, "late", 1}},
     {V{"translation||x"}, {}, {}, NONE, "", INITIAL, 1}},
    {"Escape during Enter cancels it",
     {{Ev::HOTKEY},
      {Ev::TYPE, "x"},
      {Ev::ENTER},
      {Ev::ESCAPE},
      {Ev::SHOW},
      {Ev::ANSWER, "late", 1}},
     {V{"translation||x"}, {}, {}, NONE, "", INPUT, 1}},
    {"the clear button during Enter cancels it",
     {{Ev::HOTKEY}, {Ev::TYPE, "x"}, {Ev::ENTER}, {Ev::CLEAR}, {Ev::ANSWER, "late", 1}},
     {V{"translation||x"}, {}, {}, NONE, "", INITIAL, 1}},
    {"Ctrl+Enter during Enter hands nothing on; hiding then cancels",
     {{Ev::HOTKEY},
      {Ev::TYPE, "x"},
      {Ev::PAUSE},
      {Ev::ANSWER, "X", 1},
      {Ev::TYPE, "y"},
      {Ev::ENTER},
      {Ev::CTRL_ENTER},
      {Ev::HIDE_CLEAR},
      {Ev::ANSWER, "late", 2}},
     {V{"translation||x", "translation||y"}, {}, {}, NONE, "", INITIAL, 1}},

    // Ctrl+Enter hands on the answer shown, never an error.
    {"Ctrl+Enter with an answer",
     {{Ev::HOTKEY}, {Ev::TYPE, "x"}, {Ev::PAUSE}, {Ev::ANSWER, "X", 1}, {Ev::CTRL_ENTER}},
     {V{"translation||x"}, {}, V{"X"}, NONE, "", INITIAL}},
    {"Ctrl+Enter with an error does nothing",
     {{Ev::HOTKEY}, {Ev::TYPE, "x"}, {Ev::PAUSE}, {Ev::FAIL, "down", 1}, {Ev::CTRL_ENTER}},
     {V{"translation||x"}, {}, {}, ERROR, "down", COMPLETE}},
};

// Streamed calls: the answer shows as it grows; newer text, another agent or model, Escape and
// hiding give the stream up at once; Enter waits for its end; a failure shows as a failure.
const Step kStream{Ev::STREAMING, "on"};
// Every row but the last begins with kStream, because the mode applies to calls started after it.
// The difference shows in what newer text does: after "hi", PAUSE and PART "Bon", typing "hi
// there" cancels call 1 at once, and call 2 waits for the next PAUSE. The last row makes a similar
// edit with streaming off: no cancel, and the answer to call 1 starts call 2. Parts show without
// leading white space, so "\n Bonjour" appears as "Bonjour".
const std::vector<Case> kStreamCases = {
    {"the answer so far is shown and grows",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::PART, "\n Bon", 1},
      {Ev::PART, "\n Bonjour", 1}},
     {V{"translation||hi"}, {}, {}, PARTIAL, "Bonjour", COMPLETE}},
    {"white space alone shows nothing yet",
     {kStream, {Ev::HOTKEY}, {Ev::TYPE, "hi"}, {Ev::PAUSE}, {Ev::PART, " \n", 1}},
     {V{"translation||hi"}, {}, {}, NONE, "", INPUT}},
    {"the whole answer replaces the part at the end",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::PART, "Bon", 1},
      {Ev::ANSWER, "Bonjour", 1}},
     {V{"translation||hi"}, {}, {}, ANSWER, "Bonjour", COMPLETE}},
    {"a failure in the middle shows the failure, and Enter then types nothing",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::PART, "Bon", 1},
      {Ev::FAIL, "The model broke off its answer: overloaded", 1}},
     {V{"translation||hi"}, {}, {}, ERROR, "The model broke off its answer: overloaded", COMPLETE}},
    {"Enter during a stream waits for its end and types the whole answer",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::PART, "Bon", 1},
      {Ev::ENTER},
      {Ev::PART, "Bonjour", 1},
      {Ev::ANSWER, "Bonjour!", 1}},
     {V{"translation||hi"}, V{"Bonjour!"}, {}, NONE, "", INITIAL}},
    {"Enter during a stream that then fails types nothing and shows the failure",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::PART, "Bon", 1},
      {Ev::ENTER},
      {Ev::FAIL, "down", 1}},
     {V{"translation||hi"}, {}, {}, ERROR, "down", COMPLETE}},
    {"newer text cancels the stream at once and its parts are dropped",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::PART, "Bon", 1},
      {Ev::TYPE, "hi there"},
      {Ev::PART, "Bonjour", 1},
      {Ev::ANSWER, "Bonjour", 1}},
     {V{"translation||hi"}, {}, {}, NONE, "", INPUT, 1}},
    {"the newer text gets its own stream after the pause",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::PART, "Bon", 1},
      {Ev::TYPE, "hi there"},
      {Ev::PAUSE},
      {Ev::PART, "Bonjour à", 2}},
     {V{"translation||hi", "translation||hi there"}, {}, {}, PARTIAL, "Bonjour à", COMPLETE, 1}},
    {"Enter with the text changed during a stream types the answer to the current text",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::PART, "Bon", 1},
      {Ev::TYPE, "bye"},
      {Ev::ENTER},
      {Ev::ANSWER, "Bonjour", 1},
      {Ev::PART, "Au", 2},
      {Ev::ANSWER, "Au revoir", 2}},
     {V{"translation||hi", "translation||bye"}, V{"Au revoir"}, {}, NONE, "", INITIAL, 1}},
    {"another agent cancels the stream",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::PART, "Bon", 1},
      {Ev::AGENT, "polish"},
      {Ev::PAUSE}},
     {V{"translation||hi", "polish||hi"}, {}, {}, NONE, "", INPUT, 1}},
    {"an older answer stays shown while a stream for the new text is cancelled",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::ANSWER, "Salut", 1},
      {Ev::TYPE, "hi you"},
      {Ev::PAUSE},
      {Ev::PART, "Salut t", 2},
      {Ev::TYPE, "hi you two"}},
     {V{"translation||hi", "translation||hi you"}, {}, {}, ANSWER, "Salut", COMPLETE, 1}},
    {"Escape in the middle of a stream cancels it and types nothing",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::PART, "Bon", 1},
      {Ev::ENTER},
      {Ev::ESCAPE},
      {Ev::PART, "Bonjour", 1},
      {Ev::ANSWER, "Bonjour", 1}},
     {V{"translation||hi"}, {}, {}, NONE, "", INPUT, 1}},
    {"a part of a cancelled stream never shows in the new session",
     {kStream,
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PART, "old", 1}},
     {V{"translation||hi"}, {}, {}, NONE, "", INPUT, 1}},
    {"Ctrl+Enter hands nothing on while the answer is still streaming",
     {kStream, {Ev::HOTKEY}, {Ev::TYPE, "hi"}, {Ev::PAUSE}, {Ev::PART, "Bon", 1}, {Ev::CTRL_ENTER}},
     {V{"translation||hi"}, {}, {}, PARTIAL, "Bon", COMPLETE}},
    {"without streaming newer text lets the call in flight end, as before",
     {{Ev::STREAMING, "off"},
      {Ev::HOTKEY},
      {Ev::TYPE, "hi"},
      {Ev::PAUSE},
      {Ev::TYPE, "hi there"},
      {Ev::ANSWER, "Salut", 1}},
     {V{"translation||hi", "translation||hi there"}, {}, {}, NONE, "", INPUT}},
};

// Each case gets its own driver, so no call, text or armed pause carries over to the next. The
// checks are EXPECTs, so one run reports all the mismatches of a case and still goes on to the
// cases after it.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // All cases share the same check lines, so without the name in the trace a failure would
        // not tell which row it came from.
        SCOPED_TRACE(c.name);
        Driver d;
        for (const Step& s : c.steps) {
            d.run(s);
        }
        EXPECT_EQ(d.calls, c.expect.calls);
        EXPECT_EQ(d.typed, c.expect.typed);
        EXPECT_EQ(d.accepted, c.expect.accepted);
        EXPECT_STREQ(kind_name(d.model.result_kind()), kind_name(c.expect.kind));
        EXPECT_EQ(d.model.result_text().toStdString(), c.expect.shown);
        EXPECT_EQ(state_value(d.model.state()), state_value(c.expect.state));
        // An exact count, taken over nested commands too. For "slow first", ESCAPE, HOTKEY it is
        // 1: Escape cancels the call, and the hotkey finds nothing left to cancel.
        EXPECT_EQ(d.cancels, c.expect.cancels);
    }
}

TEST(FloatingWindowModel, EventSequences) {
    run_cases(kCases);
}

TEST(FloatingWindowModel, StreamedCalls) {
    run_cases(kStreamCases);
}

// What the window shows besides the toolbar and the input box, and its height, after each
// sequence: whether it is visible, the separator, the result area, the clear and the upload
// buttons.
struct PartsCase {
    const char* name;
    std::vector<Step> steps;
    // Independent of the parts below: after Escape on an answer this is false, while the parts and
    // the height of 232 stay as they were, ready for the next show.
    bool visible;
    WindowParts parts;
    // The model's base height. The cases know three values: 120 with the input alone, 184 once
    // there is text, and 232 when the result area is open, be it for an answer, a failure or
    // progress.
    int height;
};

// Checks what the window lays out rather than what it says, so the rows give no calls or texts.
// Emptying the input has two outcomes: before an answer the window falls back from 184 to 120,
// while with an answer on show it stays at 232.
TEST(FloatingWindowModel, PartsAndHeights) {
    constexpr WindowParts none{false, false, false, false};
    constexpr WindowParts typing{true, false, true, false};
    constexpr WindowParts answered{true, true, true, true};
    // Differs from `answered` in one flag: while Enter waits for its answer the result area is
    // open, but the button that does Enter's work is not offered.
    constexpr WindowParts waiting{true, true, true, false};
    const std::vector<PartsCase> cases = {
        {"hidden at first", {}, false, none, 120},
        {"shown empty", {{Ev::HOTKEY}}, true, none, 120},
        {"white space opens nothing", {{Ev::HOTKEY}, {Ev::TYPE, "  "}}, true, none, 120},
        {"text opens the input state", {{Ev::HOTKEY}, {Ev::TYPE, "a"}}, true, typing, 184},
        {"emptied again before an answer",
         {{Ev::HOTKEY}, {Ev::TYPE, "a"}, {Ev::TYPE, ""}},
         true,
         none,
         120},
        {"an answer opens the result area",
         {{Ev::HOTKEY}, {Ev::TYPE, "a"}, {Ev::PAUSE}, {Ev::ANSWER, "A", 1}},
         true,
         answered,
         232},
        {"emptied with an answer shown keeps it",
         {{Ev::HOTKEY}, {Ev::TYPE, "a"}, {Ev::PAUSE}, {Ev::ANSWER, "A", 1}, {Ev::TYPE, ""}},
         true,
         answered,
         232},
        {"a failure opens the result area too",
         {{Ev::HOTKEY}, {Ev::TYPE, "a"}, {Ev::PAUSE}, {Ev::FAIL, "down", 1}},
         true,
         answered,
         232},
        {"Enter waiting shows the progress without Enter's button",
         {{Ev::HOTKEY}, {Ev::TYPE, "a"}, {Ev::ENTER}},
         true,
         waiting,
         232},
        {"Escape hides and keeps the answer",
         {{Ev::HOTKEY}, {Ev::TYPE, "a"}, {Ev::PAUSE}, {Ev::ANSWER, "A", 1}, {Ev::ESCAPE}},
         false,
         answered,
         232},
        {"typed answer: hidden and small",
         {{Ev::HOTKEY}, {Ev::TYPE, "a"}, {Ev::PAUSE}, {Ev::ANSWER, "A", 1}, {Ev::ENTER}},
         false,
         none,
         120},
        {"the hotkey starts small",
         {{Ev::HOTKEY},
          {Ev::TYPE, "a"},
          {Ev::PAUSE},
          {Ev::ANSWER, "A", 1},
          {Ev::ESCAPE},
          {Ev::HOTKEY}},
         true,
         none,
         120},
    };
    for (const PartsCase& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        for (const Step& s : c.steps) {
            d.run(s);
        }
        EXPECT_EQ(d.model.visible(), c.visible);
        const WindowParts parts = d.model.parts();
        // Compared one by one, so that a failure names the part that is wrong. A part added to
        // WindowParts needs a line of its own here, or it goes unchecked.
        EXPECT_EQ(parts.separator, c.parts.separator);
        EXPECT_EQ(parts.result, c.parts.result);
        EXPECT_EQ(parts.clear, c.parts.clear);
        EXPECT_EQ(parts.upload, c.parts.upload);
        EXPECT_EQ(d.model.base_height(), c.height);
    }
}

// Where dictated text goes in the input box: at the cursor, after a space when it follows a
// word, the partial transcript replaced by the next and by the whole one; and the input box's
// text is the model's one copy of it, which the window processes as typed text.
struct DictationCase {
    const char* name;
    std::vector<Step> steps;
    // Expected both in the box and in the model's copy of the input.
    std::string box;
    // Empty in the rows without a PAUSE, since dictated text, like typed text, waits for the pause
    // before a call starts.
    std::vector<std::string> calls;
};

// A full dictation is DICTATE with the cursor, RECORDING, any number of HEARD, DICTATE again, then
// TRANSCRIPT. With "ab cd" and cursor 3 the text goes in right after the space, so the box ends as
// "ab " + "xy " + "cd". With "a" and a heard "b", an empty transcript has to bring back exactly
// "a", so the space put in before the "b" must go as well.
TEST(FloatingWindowModel, DictationGoesInAtTheCursor) {
    const std::vector<DictationCase> cases = {
        {"into an empty box",
         {{Ev::HOTKEY},
          {Ev::DICTATE, "", -1},
          {Ev::RECORDING},
          {Ev::DICTATE},
          {Ev::TRANSCRIPT, "hello world"}},
         "hello world",
         {}},
        {"after a word, with a space",
         {{Ev::HOTKEY},
          {Ev::TYPE, "Note:"},
          {Ev::DICTATE, "", 5},
          {Ev::RECORDING},
          {Ev::HEARD, "hel"},
          {Ev::HEARD, "hello"},
          {Ev::DICTATE},
          {Ev::TRANSCRIPT, "hello world"}},
         "Note: hello world",
         {}},
        {"after a space, without another",
         {{Ev::HOTKEY},
          {Ev::TYPE, "Note: "},
          {Ev::DICTATE, "", -1},
          {Ev::RECORDING},
          {Ev::DICTATE},
          {Ev::TRANSCRIPT, "hi"}},
         "Note: hi",
         {}},
        {"at the cursor in the middle",
         {{Ev::HOTKEY},
          {Ev::TYPE, "ab cd"},
          {Ev::DICTATE, "", 3},
          {Ev::RECORDING},
          {Ev::HEARD, "x"},
          {Ev::DICTATE},
          {Ev::TRANSCRIPT, "xy "}},
         "ab xy cd",
         {}},
        {"an empty transcript takes the partial one out",
         {{Ev::HOTKEY},
          {Ev::TYPE, "a"},
          {Ev::DICTATE, "", -1},
          {Ev::RECORDING},
          {Ev::HEARD, "b"},
          {Ev::DICTATE},
          {Ev::TRANSCRIPT, ""}},
         "a",
         {}},
        {"the dictated text is processed after the pause",
         {{Ev::HOTKEY},
          {Ev::DICTATE, "", -1},
          {Ev::RECORDING},
          {Ev::DICTATE},
          {Ev::TRANSCRIPT, "spoken"},
          {Ev::PAUSE}},
         "spoken",
         {"translation||spoken"}},
        {"nothing goes in once cancelled",
         {{Ev::HOTKEY}, {Ev::DICTATE, "", -1}, {Ev::RECORDING}, {Ev::ESCAPE}, {Ev::HEARD, "late"}},
         "",
         {}},
    };
    for (const DictationCase& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        for (const Step& s : c.steps) {
            d.run(s);
        }
        EXPECT_EQ(d.box.toStdString(), c.box);
        // The box is built from the insert commands and this text from the edits reported back.
        // Checking both catches an insertion at the wrong place as well as a model that lost track
        // of the box.
        EXPECT_EQ(d.model.input_text().toStdString(), c.box);
        EXPECT_EQ(d.calls, c.calls);
    }
}

}  // namespace
}  // namespace dorvella::ui

namespace dorvella::ui {
namespace {

// An answer cut off at the model's length limit is shown with its note, and Enter types the
// answer alone; the note goes with that answer only.
TEST(FloatingWindowModel, TheNoteOfACutOffAnswerIsShownButNeverTyped) {
    // Works on the model directly, because the driver's ANSWER step has no way to pass a note. The
    // test therefore acts as the timer itself, calling debounce_elapsed() without looking at what
    // the earlier calls returned.
    FloatingWindowModel model;
    model.show(true);
    model.text_changed(QStringLiteral("Tell a long story"));
    const WindowCommands started = model.debounce_elapsed();
    // Has to be an ASSERT: the generation is read out of this optional in the next statement, and
    // reading an empty one is undefined.
    ASSERT_TRUE(started.start_call);
    // The generation goes back unchanged, since that is how the model matches an answer to the
    // call it started.
    model.call_finished(*started.start_call, true, QStringLiteral("Once upon a"),
                        QStringLiteral("cut off"));
    EXPECT_EQ(model.result_kind(), ResultKind::ANSWER);
    EXPECT_EQ(model.result_text(), QStringLiteral("Once upon a"));
    EXPECT_EQ(model.result_note(), QStringLiteral("cut off"));
    const WindowCommands entered = model.enter();
    ASSERT_TRUE(entered.type_text);
    // The exact text matters: "Once upon a" without "cut off" shows that the note is kept apart
    // from the answer and not joined to it.
    EXPECT_EQ(*entered.type_text, QStringLiteral("Once upon a"));

    // A failure carries no note, and neither does the next whole answer.
    model.show(true);
    model.text_changed(QStringLiteral("again"));
    const WindowCommands failed_call = model.debounce_elapsed();
    ASSERT_TRUE(failed_call.start_call);
    // A note is passed along with the failure on purpose, so the empty note checked below shows
    // that the model drops it, and not merely that none was given.
    model.call_finished(*failed_call.start_call, false, QStringLiteral("withheld"),
                        QStringLiteral("cut off"));
    EXPECT_EQ(model.result_kind(), ResultKind::ERROR);
    EXPECT_TRUE(model.result_note().isEmpty());
    // Enter after a failure may start a new call, as the event sequences show; what counts here is
    // that the error text is not handed over for typing.
    EXPECT_FALSE(model.enter().type_text);
}

}  // namespace
}  // namespace dorvella::ui
