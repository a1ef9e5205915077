/*
 * Drives SystemIntegrationService through its public calls against fake windows, keyboard input,
 * clipboard, selection reader and waiter, and checks what would reach a target window and what the
 * user's clipboard holds afterwards. The fixture plays the target program: its input callback
 * reacts to paste and copy keys by reading or changing the fake clipboard. Keys, waits and
 * clipboard accesses are recorded on one shared timeline, so a test can compare their exact order.
 * Tests normally script the fakes first and then call service(), which builds the service on first
 * use and forgets what was recorded until then. Log lines and Qt signals are checked beside the
 * results.
 */
#include "platform_integration/system_integration_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>

#include <numeric>
#include <stdexcept>

#include "fake_injection.h"
#include "fake_os.h"
#include "log_capture.h"

namespace dorvella {
namespace {

using platform::KeyEvent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeClipboard;
using testing::FakeInputSynthesis;
using testing::FakeOs;
using testing::FakeWaiter;
using testing::FakeWindow;
using testing::LogCapture;
using testing::Timeline;

constexpr const char* LOGGER = "system_integration";
// A Unicode event carries its UTF-16 code unit in the scan field and leaves the virtual key at 0.
// The flags alone tell the down event from the up event.
constexpr std::uint32_t UNICODE_DOWN = platform::KEY_EVENT_UNICODE;
constexpr std::uint32_t UNICODE_UP = platform::KEY_EVENT_UNICODE | platform::KEY_EVENT_KEYUP;
constexpr std::uint32_t KEYUP = platform::KEY_EVENT_KEYUP;
// describe() prints key codes in decimal, so in the expected timeline steps CTRL appears as 17, V
// as 86 and C as 67.
constexpr std::uint16_t CTRL = 0x11;
constexpr std::uint16_t V = 0x56;
constexpr std::uint16_t C = 0x43;

constexpr platform::WindowId EDITOR = 0x501;
constexpr platform::WindowId OTHER = 0x777;

// Turns a batch into one timeline step. A keybd_event batch is spelled out as key, scan code and
// flags, so Ctrl going down reads "keybd 17 29 0"; a SendInput batch gives only its number of
// events, so typing "hi" reads "input 4". The keybd_event branch looks at the first event and
// needs a batch that has one.
std::string describe(const FakeInputSynthesis::Batch& batch) {
    if (batch.keybd_event) {
        const KeyEvent& e = batch.events.front();
        return "keybd " + std::to_string(e.virtual_key) + " " + std::to_string(e.scan) + " " +
               std::to_string(e.flags);
    }
    return "input " + std::to_string(batch.events.size());
}

// A chord is modifier down, key down, key up, modifier up, so the key itself sits at index 1. The
// event count alone would not do: typing two code units also makes four events, but those have
// virtual key 0.
bool is_chord(const FakeInputSynthesis::Batch& batch, std::uint16_t key) {
    return !batch.keybd_event && batch.events.size() == 4 && batch.events[1].virtual_key == key;
}

constexpr std::uint16_t SHIFT = 0x10;
constexpr std::uint16_t INSERT = 0x2D;
constexpr platform::WindowId OWN = 0x100;  // this program's own (floating) window
constexpr platform::WindowId XTERM = 0x600;

class SystemIntegrationTest : public ::testing::Test {
protected:
    // Qt keeps references to argc and argv for as long as the application object lives, hence the
    // statics. The check for an existing instance lets this run again for every suite derived from
    // the fixture and from own_pid().
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "system_integration_service_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            new QCoreApplication(argc, argv);  // lives as long as the process
        }
    }

    // Sets up four windows with the editor in front and installs the simulated target. The body
    // runs after all members are initialised, so the callback may use the clipboard and the
    // timeline.
    SystemIntegrationTest() {
        fakes_.windows->add(FakeWindow{EDITOR, "Notes — editor", true, "Notepad", 42, true, {}});
        fakes_.windows->add(FakeWindow{OTHER, "Other", true, "Other", 43, true, {}});
        fakes_.windows->add(FakeWindow{OWN, "Dorvella", true, "Floating", own_pid(), true, {}});
        fakes_.windows->add(FakeWindow{XTERM, "xterm", true, "XTerm", 44, true, {}});
        // Only the editor's process has a name. For the other windows the service reports
        // "Unknown", which xterm() and the window_changed test rely on.
        fakes_.windows->process_names = {{42, "notepad.exe"}};
        fakes_.windows->foreground_window = EDITOR;
        fakes_.input->on_input = [this](const FakeInputSynthesis::Batch& batch,
                                        std::size_t inserted) {
            // The batch is recorded whatever number of its events went in, so a refused one shows
            // up in the timeline too.
            timeline_.steps.push_back(describe(batch));
            // The target pastes on Ctrl+V (taking what the clipboard holds right then, which
            // the clipboard's owner sees as a request), a terminal on Shift+Insert from the
            // primary selection; and it copies its selection on Ctrl+C.
            if ((is_chord(batch, V) && inserted == 4) ||
                (batch.keybd_event && batch.events[0].virtual_key == V &&
                 !(batch.events[0].flags & KEYUP))) {
                // A SendInput chord pastes only if all four events were inserted. With keybd_event
                // each key event is its own batch, and the V key going down triggers the paste, so
                // its release does not paste a second time.
                pasted_.push_back(clipboard_->text);
                // The request count is how the service learns that its text was read. With
                // target_reads_ off the paste still lands in pasted_, but the service gets no
                // confirmation.
                clipboard_->requests += target_reads_ ? 1 : 0;
            }
            // The terminal's paste takes the bytes of the first format in the primary selection,
            // not the clipboard's text. A primary selection without formats pastes an empty
            // string.
            if (is_chord(batch, INSERT) && inserted == 4) {
                const auto& formats = clipboard_->primary_content.formats;
                pasted_.push_back(formats.empty() ? std::string()
                                                  : std::string(formats[0].second.begin(),
                                                                formats[0].second.end()));
                clipboard_->requests += target_reads_ ? 1 : 0;
            }
            if (batch.keybd_event && batch.events[0].virtual_key == C &&
                !(batch.events[0].flags & KEYUP) && selection_) {
                // Reached only when selection_ holds a value. An engaged but empty string still
                // counts as a copy and changes the clipboard, while std::nullopt leaves it alone.
                clipboard_->put_by_another_program(*selection_, copied_formats_);
            }
        };
    }

    // Builds the service on the first call, so whatever a test scripts before that call is already
    // in place when the constructor runs its self-check. Batches and steps are cleared only at
    // that moment: later calls return the same service and keep the record, and a test that loops
    // over cases has to clear the steps itself. No cursor tracker is passed.
    SystemIntegrationService& service() {
        if (!service_) {
            service_ = std::make_unique<SystemIntegrationService>(SystemIntegrationBackends{
                fakes_.windows, fakes_.input, clipboard_, waiter_, nullptr, fakes_.selection});
            fakes_.input->batches.clear();
            timeline_.steps.clear();
        }
        return *service_;
    }

    // Has to match the window registered in the constructor field by field, because the
    // window_changed test compares it with what the service reports for that window.
    WindowInfo editor() {
        return WindowInfo{EDITOR, "Notes — editor", "Notepad", 42, "notepad.exe", true};
    }
    WindowInfo xterm() { return WindowInfo{XTERM, "xterm", "XTerm", 44, "Unknown", true}; }

    // Gives the floating window the process id of the test program, which marks it as the
    // service's own. It makes sure the application object exists before asking for the id.
    static std::uint32_t own_pid() {
        SetUpTestSuite();
        return static_cast<std::uint32_t>(QCoreApplication::applicationPid());
    }

    // In the fallback tests batch 0 is the refused typing and batch 1 the paste chord. at() throws
    // for a batch that was never sent, which fails the test instead of reading past the end.
    std::vector<KeyEvent> typed_events(std::size_t batch = 0) {
        return fakes_.input->batches.at(batch).events;
    }

    FakeOs fakes_;
    // Declared ahead of the clipboard and the waiter because both are constructed with a reference
    // to it, and members are initialised in declaration order.
    Timeline timeline_;
    std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>(timeline_);
    std::shared_ptr<FakeWaiter> waiter_ = std::make_shared<FakeWaiter>(timeline_);
    std::optional<std::string> selection_;  // what the target copies on Ctrl+C; none: ignores it
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> copied_formats_;  // beside it
    // What the simulated target received through paste keys, in order. Typed text does not appear
    // here, only in the input batches.
    std::vector<std::string> pasted_;
    bool target_reads_ = true;  // the target asks for the clipboard's data when it pastes
    // Declared last and so destroyed first, while the timeline and the other members its fakes
    // refer to still exist. Empty until service() runs, or until a test fills it with a service of
    // its own.
    std::unique_ptr<SystemIntegrationService> service_;
};

// --- A and B: Unicode typing -------------------------------------------------------------

struct TypingCase {
    const char* text;
    std::vector<std::uint16_t> units;  // the UTF-16 code units, in order
};

class UnicodeTyping : public SystemIntegrationTest,
                      public ::testing::WithParamInterface<TypingCase> {};

// Each code unit must yield a down and an up event with the same scan value, all in one batch.
// "é世" has two units and gives 4 events, and "a\nb" has three and gives 6; the newline travels as
// a Unicode event like the letters, not as a Return key.
TEST_P(UnicodeTyping, OneBatchOfADownAndAnUpEventPerCodeUnit) {
    const TypingCase& param = GetParam();
    // The spy has to be connected before the injection, since the signal is emitted during the
    // call. Argument 0 is the text and argument 1 tells whether it arrived.
    QSignalSpy injected(&service(), &SystemIntegrationService::text_injected);

    InjectionResult result = service().inject_text(param.text, editor());

    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.method_used, TextInjectionMethod::SEND_INPUT);
    EXPECT_EQ(result.error_message, std::nullopt);
    EXPECT_EQ(result.injection_time, 0.0);
    std::vector<KeyEvent> expected;
    for (std::uint16_t unit : param.units) {
        expected.push_back({0, unit, UNICODE_DOWN});
        expected.push_back({0, unit, UNICODE_UP});
    }
    ASSERT_EQ(fakes_.input->batches.size(), 1u);
    EXPECT_EQ(typed_events(), expected);
    // The target is in front: the whole text at once, nothing before it.
    EXPECT_THAT(timeline_.steps, ElementsAre("input " + std::to_string(2 * param.units.size())));
    ASSERT_EQ(injected.count(), 1);
    EXPECT_EQ(injected.at(0).at(0).toString().toStdString(), param.text);
    EXPECT_TRUE(injected.at(0).at(1).toBool());
    EXPECT_EQ(clipboard_->text, "");  // the clipboard is not touched
}

INSTANTIATE_TEST_SUITE_P(Texts, UnicodeTyping,
                         ::testing::Values(TypingCase{"ok", {'o', 'k'}},
                                           TypingCase{"é世", {0x00E9, 0x4E16}},
                                           // Outside the BMP: two code units, four events.
                                           TypingCase{"😀", {0xD83D, 0xDE00}},
                                           TypingCase{"a\nb", {'a', '\n', 'b'}}));

// An empty text is turned down before anything starts, so text_injected is not emitted at all.
// Failures further on, such as a target that is not in front, do emit it with false.
TEST_F(SystemIntegrationTest, AnEmptyTextSendsNothing) {
    QSignalSpy injected(&service(), &SystemIntegrationService::text_injected);
    InjectionResult result = service().inject_text("");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.method_used, TextInjectionMethod::SEND_INPUT);
    EXPECT_EQ(result.error_message, "Empty text");
    EXPECT_TRUE(fakes_.input->batches.empty());
    EXPECT_TRUE(timeline_.steps.empty());
    EXPECT_EQ(injected.count(), 0);
}

// With no target given, the window in front is used and its title goes into the log. The preview
// there ends in dots even when the text is short, so "hi" is logged as "hi...".
TEST_F(SystemIntegrationTest, WithoutATargetTheTextGoesToTheForegroundWindow) {
    LogCapture log;
    service().inject_text("hi");
    EXPECT_EQ(fakes_.windows->foreground_window, EDITOR);
    EXPECT_THAT(timeline_.steps, ElementsAre("input 4"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", " Injecting text: 'hi...' to Notes — editor"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", " Text injection successful using SendInput"));
}

// A desktop that lets no program type into the window in front (a Wayland compositor without
// a virtual keyboard): no paste keys either, which would not arrive; the text waits on the
// clipboard for the user, and the caller learns why.
TEST_F(SystemIntegrationTest, WhereNoKeyCanBeTypedTheTextWaitsOnTheClipboard) {
    // Queued answers are used up one per send, each either an error or a number of inserted
    // events. Once the queue is empty, sends go through in full. Here the first send, the typing,
    // meets the error code that means typing is not supported.
    fakes_.input->answers.push_back(platform::OsError{platform::ERROR_CODE_NOT_SUPPORTED,
                                                      "zwp_virtual_keyboard_v1", "not offered"});
    LogCapture log;
    const InjectionResult result = service().inject_text("Grüße 😀");
    // Reported as a failure although the text is on the clipboard: the method tells the caller
    // where the text is, and success stays false because nothing reached the target.
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.method_used, TextInjectionMethod::CLIPBOARD);
    EXPECT_EQ(result.error_message, std::string(CANNOT_TYPE_HERE));
    EXPECT_EQ(clipboard_->text, "Grüße 😀");
    ASSERT_EQ(fakes_.input->batches.size(), 1u) << "only the typing was tried, no paste keys";
    EXPECT_TRUE(pasted_.empty());
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "WARNING",
                        " This desktop lets no program type into the window in front; the text "
                        "is on the clipboard"))
        << log.text();
}

// Any other typing failure still tries the paste.
TEST_F(SystemIntegrationTest, AnotherTypingFailureStillPastes) {
    // The error code decides, not the failure as such. This one differs from
    // ERROR_CODE_NOT_SUPPORTED, so the paste chord follows as a second batch and the "cannot type
    // here" message must not appear.
    fakes_.input->answers.push_back(platform::OsError{5, "XTestFakeKeyEvent", "denied"});
    const InjectionResult result = service().inject_text("hi");
    EXPECT_NE(result.error_message, std::optional<std::string>(std::string(CANNOT_TYPE_HERE)));
    EXPECT_GT(fakes_.input->batches.size(), 1u);
}

TEST_F(SystemIntegrationTest, WithNoWindowAtAllTheTextIsTypedWithoutFocusing) {
    // 0 stands for no foreground window. Without a captured target there is nothing to compare
    // with or to focus, so the text is typed at once and the log says "active window" in place of
    // a title.
    fakes_.windows->foreground_window = 0;
    LogCapture log;
    EXPECT_TRUE(service().inject_text("hi").success);
    EXPECT_THAT(timeline_.steps, ElementsAre("input 4"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", " Injecting text: 'hi...' to active window"));
}

// --- The target rules: typed only into the captured window, and only while it is in front --

struct TargetCase {
    const char* name;
    platform::WindowId front;  // the foreground window when the injection starts
    // Copied into the fake's front_moves_focus. When false, a focus request leaves the foreground
    // window as it was.
    bool focus_works;          // a focus request brings the target in front
    bool typed;
};

class TargetRules : public SystemIntegrationTest,
                    public ::testing::WithParamInterface<TargetCase> {};

// Runs one injection for the editor from different starting windows. Either the whole text is
// typed and the clipboard keeps the user's text, or nothing is typed and the answer replaces what
// was on the clipboard; nothing in between is accepted.
TEST_P(TargetRules, TypesOnlyWhenTheCapturedWindowIsInFront) {
    const TargetCase& param = GetParam();
    fakes_.windows->foreground_window = param.front;
    fakes_.windows->front_moves_focus = param.focus_works;
    clipboard_->text = "user's text";
    QSignalSpy injected(&service(), &SystemIntegrationService::text_injected);
    LogCapture log;

    InjectionResult result = service().inject_text("answer", editor());

    EXPECT_EQ(result.success, param.typed);
    // The signal is emitted exactly once in both outcomes, and only its flag differs.
    ASSERT_EQ(injected.count(), 1);
    EXPECT_EQ(injected.at(0).at(1).toBool(), param.typed);
    if (param.typed) {
        EXPECT_EQ(fakes_.windows->foreground_window, EDITOR);
        ASSERT_EQ(fakes_.input->batches.size(), 1u);
        // "answer" has six code units, each with a down and an up event.
        EXPECT_EQ(typed_events().size(), 12u);
        EXPECT_EQ(clipboard_->text, "user's text");
        return;
    }
    // Nothing typed anywhere, no paste keys; the answer is on the clipboard for the user.
    EXPECT_TRUE(fakes_.input->batches.empty());
    EXPECT_TRUE(pasted_.empty());
    EXPECT_EQ(result.error_message, std::string(TARGET_NOT_IN_FRONT));
    EXPECT_EQ(clipboard_->text, "answer");
    // Left there like a pasted answer: kept out of clipboard histories.
    EXPECT_TRUE(clipboard_->secret);
    // In the cases that end here the front window is still the one the case started with, either
    // the other application or the floating window, and the warning must name it.
    const std::string front = fakes_.windows->foreground_window == OTHER ? "Other" : "Dorvella";
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "WARNING",
                        " Target window is no longer in front: expected 'Notes — editor', got '" +
                            front + "'; nothing typed, the text is on the clipboard"))
        << log.text();
    // Never longer than the focus time-out.
    std::vector<int> waits = timeline_.waits();
    // Adds up the waits on the timeline rather than measuring time. A case that gives up without
    // waiting adds up to 0 and passes as well.
    EXPECT_LE(std::accumulate(waits.begin(), waits.end(), 0),
              SystemIntegrationService::FOCUS_TIMEOUT.count());
}

// The last argument turns each case's name into the test's suffix. GoogleTest accepts only
// letters, digits and underscores there and needs the names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetRules,
    ::testing::Values(TargetCase{"InFront", EDITOR, true, true},
                      // The floating window just hidden still has the focus: it is asked back.
                      TargetCase{"OwnWindowInFront", OWN, true, true},
                      TargetCase{"NoWindowInFront", 0, true, true},
                      // The user has moved on to another application: it is not taken from them.
                      TargetCase{"AnotherApplicationInFront", OTHER, true, false},
                      // The target closed or refuses the focus.
                      TargetCase{"TheFocusNeverComes", OWN, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Text only ------------------------------------------------------------------------------

struct ControlCase {
    const char* name;
    // A std::string rather than a C string because one case contains a NUL, which would end a C
    // string early.
    std::string text;
    std::vector<std::uint16_t> typed;  // UTF-16 code units that reach the target
    int dropped;
};

class ControlCharacters : public SystemIntegrationTest,
                          public ::testing::WithParamInterface<ControlCase> {};

// Control characters are taken out before the text is judged, so a text made of nothing else ends
// as "Empty text", just like an empty one. Each case loses at least one character, so the warning
// with the count is expected every time.
TEST_P(ControlCharacters, NeverReachTheTarget) {
    const ControlCase& param = GetParam();
    LogCapture log;
    InjectionResult result = service().inject_text(param.text, editor());

    std::vector<std::uint16_t> units;
    for (const auto& batch : fakes_.input->batches) {
        for (const KeyEvent& e : batch.events) {
            // Down events alone are collected. The up event repeats the same code unit, and
            // counting both would double every character.
            if (e.flags == UNICODE_DOWN) {
                units.push_back(e.scan);
            }
        }
    }
    EXPECT_EQ(units, param.typed);
    EXPECT_EQ(result.success, !param.typed.empty());
    if (param.typed.empty()) {
        EXPECT_EQ(result.error_message, "Empty text");
    }
    EXPECT_TRUE(
        log.has("SYSTEM", LOGGER, "WARNING",
                " Dropped " + std::to_string(param.dropped) + " control characters from the text"));
}

// In NewlineAndTabStay the length 8 makes the string include its final NUL; the CR, the DEL and
// that NUL are the 3 dropped, while newline and tab go through. The C1 literal is split after \x9b
// because a hex escape takes every hex digit that follows and would swallow the "1".
INSTANTIATE_TEST_SUITE_P(
    Texts, ControlCharacters,
    ::testing::Values(
        // ESC [ 2 J clears a terminal; BEL rings; NUL, DEL and a CR of CR LF go too.
        ControlCase{"EscapeSequence", "a\x1b[2Jb\a", {'a', '[', '2', 'J', 'b'}, 2},
        ControlCase{
            "NewlineAndTabStay", std::string("x\r\ny\tz\x7f\0", 8), {'x', '\n', 'y', '\t', 'z'}, 3},
        // C1: U+009B is a one-character CSI; U+00A0 (no-break space) is text.
        ControlCase{"C1",
                    "\xc2\x9b"
                    "1m\xc2\xa0é",
                    {'1', 'm', 0xA0, 0xE9},
                    1},
        ControlCase{"OnlyControls", "\x1b\x07\x08", {}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// --- C: the clipboard fallback -------------------------------------------------------------

TEST_F(SystemIntegrationTest, ClipboardFallbackPastesAndPutsBackWhatTheUserHadOnceTheTargetReadIt) {
    clipboard_->text = "earlier text";
    // Contains a zero byte, so a save or restore that treated the data as a C string would show up
    // in the comparison.
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 7};
    clipboard_->others = {{"image/png", png}, {"text/html", {'<', 'b', '>'}}};
    // Taken once text and other formats are both in place, since this snapshot is what the
    // clipboard must equal after the injection.
    const windows_utils::ClipboardContent before = clipboard_->content();
    // 0 inserted events sends the service to the clipboard. Only this first answer is scripted, so
    // the paste chord that follows goes through.
    fakes_.input->answers = {std::size_t{0}};  // typing blocked: nothing inserted
    QSignalSpy injected(&service(), &SystemIntegrationService::text_injected);
    LogCapture log;

    InjectionResult result = service().inject_text("héllo 世界 😀 — ok", editor());

    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.confirmed);
    EXPECT_EQ(result.method_used, TextInjectionMethod::CLIPBOARD);
    EXPECT_THAT(pasted_, ElementsAre("héllo 世界 😀 — ok"));
    EXPECT_EQ(clipboard_->content(), before);  // every format, byte for byte
    // The order protects the user's data. Saving has to come before the offer, or the answer
    // itself would be saved, and the restore has to come after the target's read, or the target
    // would paste the earlier text. The first step is "input 32" because the text has 16 code
    // units, the emoji counting as two.
    EXPECT_THAT(timeline_.steps,
                ElementsAre("input 32",        // B: typing, refused
                            "save clipboard",  // every format
                            "offer clipboard héllo 世界 😀 — ok", "wait 10", "read",  // verify
                            "input 4", "wait 100",                                   // Ctrl+V (D)
                            "wait 10",              // the answer leaves
                            "restore clipboard"));  // after the read
    // The chord: Ctrl down, V down, V up, Ctrl up, with MapVirtualKey's scan codes.
    EXPECT_THAT(typed_events(1),
                ElementsAre(KeyEvent{CTRL, 0x1D, 0}, KeyEvent{V, 0x2F, 0}, KeyEvent{V, 0x2F, KEYUP},
                            KeyEvent{CTRL, 0x1D, KEYUP}));
    ASSERT_EQ(injected.count(), 1);
    EXPECT_TRUE(injected.at(0).at(1).toBool());
    EXPECT_TRUE(
        log.has("SYSTEM", LOGGER, "INFO", "Clipboard content verified: 'héllo 世界 😀 — ok...'"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO",
                        "SendInput: Key combination Ctrl+V sent successfully (4/4 events)"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Paste sent via SendInput API"));
    EXPECT_TRUE(
        log.has("SYSTEM", LOGGER, "INFO", " Text injection successful using clipboard fallback"));
}

TEST_F(SystemIntegrationTest, TheAnswerOfferedForAPasteIsKeptOutOfClipboardHistories) {
    fakes_.input->answers = {std::size_t{0}};
    bool secret_while_pasting = false;
    // Replaces the fixture's simulated target, so pasted_ and the key steps stay empty in this
    // test. The callback therefore counts the read itself, as the fixture would, so that the paste
    // is confirmed.
    fakes_.input->on_input = [&](const FakeInputSynthesis::Batch& batch, std::size_t) {
        if (is_chord(batch, V)) {
            // Sampled at the moment of the chord, when the target would take the text; the flag is
            // what keeps the offered text out of histories.
            secret_while_pasting = clipboard_->secret && clipboard_->text == "answer";
            ++clipboard_->requests;
        }
    };
    EXPECT_TRUE(service().inject_text("answer", editor()).success);
    EXPECT_TRUE(secret_while_pasting);
}

TEST_F(SystemIntegrationTest,
       APasteTheTargetNeverReadsIsReportedAsKeysSentAndTheClipboardComesBack) {
    clipboard_->text = "earlier text";
    // The simulated target still receives the text in pasted_, but the request count does not
    // move, and that count is all the service can go by.
    target_reads_ = false;  // a terminal that ignores the keys, say
    fakes_.input->answers = {std::size_t{0}};
    LogCapture log;

    InjectionResult result = service().inject_text("answer", editor());

    EXPECT_EQ(result.method_used, TextInjectionMethod::CLIPBOARD);
    // The method stays CLIPBOARD because the keys were sent. confirmed is what separates this
    // outcome from a paste that was seen to be read, and the log uses a warning instead of the
    // success line.
    EXPECT_FALSE(result.confirmed);
    EXPECT_EQ(clipboard_->text, "earlier text");
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "WARNING",
                        "Paste keys sent; the target did not read the clipboard"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "WARNING",
                        " Text injection by clipboard: paste keys sent, the target was not seen "
                        "reading the clipboard"));
    EXPECT_FALSE(
        log.has("SYSTEM", LOGGER, "INFO", " Text injection successful using clipboard fallback"));
    // The restore waited for the time-out after the keys, and not longer.
    auto keys = std::find(timeline_.steps.begin(), timeline_.steps.end(), "input 4");
    std::vector<int> waits;
    // Starts two steps after the chord, past "input 4" itself and the fixed wait that follows it,
    // so only the waiting for the target's read is added up. The typing cannot be mistaken for the
    // chord, since "answer" makes "input 12".
    for (auto it = keys + 2; it != timeline_.steps.end(); ++it) {
        if (it->starts_with("wait ")) {
            // "wait " is five characters long, and the rest of the step is the number of
            // milliseconds.
            waits.push_back(std::stoi(it->substr(5)));
        }
    }
    EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), 0),
              SystemIntegrationService::PASTE_CONFIRM_TIMEOUT.count());
    EXPECT_EQ(timeline_.steps.back(), "restore clipboard");
}

// A terminal pastes from the primary selection, so the answer has to be offered there as well as
// on the clipboard, and both have to be put back. The user's text differs between the two, which
// would reveal a mix-up in the restore.
TEST_F(SystemIntegrationTest, ATerminalGetsShiftInsertAndThePrimarySelectionToo) {
    clipboard_->primary_exists = true;
    clipboard_->text = "earlier text";
    clipboard_->primary_content = {{{"text/plain", {'s', 'e', 'l'}}}};
    fakes_.windows->foreground_window = XTERM;
    fakes_.input->answers = {std::size_t{0}};

    EXPECT_TRUE(service().inject_text("ls -l", xterm()).success);

    EXPECT_THAT(pasted_, ElementsAre("ls -l"));
    EXPECT_THAT(typed_events(1),
                ElementsAre(KeyEvent{SHIFT, 0, 0}, KeyEvent{INSERT, 0, 0},
                            KeyEvent{INSERT, 0, KEYUP}, KeyEvent{SHIFT, 0, KEYUP}));
    EXPECT_EQ(clipboard_->text, "earlier text");
    EXPECT_EQ(clipboard_->primary_content.formats.at(0).second,
              (std::vector<std::uint8_t>{'s', 'e', 'l'}));
}

// The choice depends on the whole class name: "XTermish" begins like a terminal's and still gets
// Ctrl+V. Ctrl+V is also the default for an unknown or empty class.
TEST(PasteKeys, SuitTheWindowClass) {
    const std::vector<std::uint16_t> shift_insert{SHIFT, INSERT};
    const std::vector<std::uint16_t> ctrl_v{CTRL, V};
    for (const char* terminal : {"XTerm", "UXTerm", "URxvt", "Gnome-terminal", "konsole",
                                 "Alacritty", "kitty", "ConsoleWindowClass"}) {
        EXPECT_EQ(paste_keys_for(terminal), shift_insert) << terminal;
    }
    for (const char* other : {"Notepad", "Firefox", "text_box", "", "XTermish"}) {
        EXPECT_EQ(paste_keys_for(other), ctrl_v) << other;
    }
}

TEST_F(SystemIntegrationTest, AClipboardWithoutAnythingKeepsTheInjectedText) {
    // "hello" needs 10 events and only 3 went in. A partly typed text counts as refused, and the
    // whole text is then offered on the clipboard.
    fakes_.input->answers = {std::size_t{3}};  // only part of the text went through
    InjectionResult result = service().inject_text("hello", editor());
    EXPECT_EQ(result.method_used, TextInjectionMethod::CLIPBOARD);
    EXPECT_EQ(clipboard_->text, "hello");
    // The clipboard held nothing before, so there is nothing to put back and the injected text
    // stays there.
    EXPECT_EQ(std::count(timeline_.steps.begin(), timeline_.steps.end(), "restore clipboard"), 0);
}

TEST_F(SystemIntegrationTest, TooManyKeylessCharactersArePastedInsteadOfTyped) {
    // The fake reports that the text does not fit in one batch. The service then goes straight to
    // the paste without trying to type, which is why the chord is batch 0 here and not batch 1.
    fakes_.input->one_batch = false;
    InjectionResult result = service().inject_text("answer", editor());
    EXPECT_EQ(result.method_used, TextInjectionMethod::CLIPBOARD);
    EXPECT_THAT(pasted_, ElementsAre("answer"));
    // Nothing was typed: the only batch is the paste chord.
    ASSERT_EQ(fakes_.input->batches.size(), 1u);
    EXPECT_TRUE(is_chord(fakes_.input->batches[0], V));
}

TEST_F(SystemIntegrationTest, AClipboardWriteThatDoesNotHoldFailsAfterOneRetry) {
    clipboard_->text = "someone else's";
    // A stuck clipboard does not take what is offered, so reading it back still gives the other
    // text and the verification cannot succeed.
    clipboard_->stuck = true;
    fakes_.input->answers = {std::size_t{0}};
    QSignalSpy injected(&service(), &SystemIntegrationService::text_injected);
    LogCapture log;

    InjectionResult result = service().inject_text("new", editor());

    EXPECT_FALSE(result.success);
    // When both ways fail, the result names SEND_INPUT, the method tried first.
    EXPECT_EQ(result.method_used, TextInjectionMethod::SEND_INPUT);
    EXPECT_EQ(result.error_message, "Both SendInput and clipboard injection failed");
    // "new" has three code units, hence "input 6". The offer is made and checked twice, and the
    // steps end there: without a verified text no paste keys are sent, as the target would paste
    // someone else's content.
    EXPECT_THAT(timeline_.steps,
                ElementsAre("input 6", "save clipboard", "offer clipboard new", "wait 10", "read",
                            "offer clipboard new", "wait 10", "read"));
    EXPECT_TRUE(pasted_.empty());
    // What was read is the user's and never reaches the log.
    EXPECT_TRUE(
        log.has("SYSTEM", LOGGER, "WARNING", "Clipboard verification failed. Expected: 'new...'"));
    // The warning may quote the text that was expected, which is the service's own, but not the
    // one it found on the clipboard.
    EXPECT_EQ(log.text().find("someone else"), std::string::npos);
    EXPECT_TRUE(
        log.has("SYSTEM", LOGGER, "ERROR", "❌ Clipboard content verification failed after retry"));
    EXPECT_TRUE(
        log.has("SYSTEM", LOGGER, "ERROR", " Both SendInput and clipboard injection failed"));
    ASSERT_EQ(injected.count(), 1);
    EXPECT_FALSE(injected.at(0).at(1).toBool());
}

TEST_F(SystemIntegrationTest, WhenTheSendInputChordFailsKeybdEventPastes) {
    clipboard_->text = "earlier";
    // Typing and the SendInput chord are both refused.
    fakes_.input->answers = {std::size_t{0}, std::size_t{0}};
    LogCapture log;

    EXPECT_EQ(service().inject_text("abc").method_used, TextInjectionMethod::CLIPBOARD);

    EXPECT_THAT(pasted_, ElementsAre("abc"));
    EXPECT_EQ(clipboard_->text, "earlier");
    // After the refused chord: the keybd_event chord with 20 ms between keys and a 50 ms hold,
    // then the restore once the target has read the text.
    std::vector<std::string> tail(timeline_.steps.end() - 10, timeline_.steps.end());
    // Each keybd step reads key, scan code, flags: 17 is Ctrl, 86 is V, and a final 2 marks the
    // release. Ctrl has to go down first and come up last, or V would arrive as a plain letter.
    EXPECT_THAT(tail, ElementsAre("input 4", "keybd 17 29 0", "wait 20", "keybd 86 47 0", "wait 50",
                                  "keybd 86 47 2", "wait 20", "keybd 17 29 2", "wait 10",
                                  "restore clipboard"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR",
                        "❌ SendInput: Failed to send key combination Ctrl+V. Expected 4 events, "
                        "sent 0"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR",
                        "SendInput: No events were sent - possible permission or security issue"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "WARNING", "SendInput method returned False"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Paste sent via keybd_event"));
}

TEST_F(SystemIntegrationTest, AKeyWithoutScanCodeUsesItsVirtualKeyInKeybdEvent) {
    // Without an entry for V the scan code cannot be looked up, and the virtual key takes its
    // place in that field, so the step reads 86 twice.
    fakes_.input->scan_codes.erase(V);
    EXPECT_TRUE(service()._send_key_combination({CTRL, V}));
    EXPECT_THAT(timeline_.steps, ::testing::Contains("keybd 86 86 0"));
}

// --- F: selection capture ------------------------------------------------------------------

TEST_F(SystemIntegrationTest, CaptureReturnsTheTrimmedSelectionAndRestoresTheClipboard) {
    clipboard_->text = "earlier";
    clipboard_->others = {{"image/png", {0x89, 'P', 'N', 'G'}}};
    const windows_utils::ClipboardContent before = clipboard_->content();
    selection_ = "  hello world \n";
    LogCapture log;

    EXPECT_EQ(service().capture_selected_text(), "hello world");

    EXPECT_EQ(clipboard_->content(), before);
    // No sequence number is scripted here, so the service has no other sign of a copy than text
    // appearing on an emptied clipboard. That is why it saves every format, empties the clipboard
    // and checks that before sending Ctrl+C; without the emptying, the user's "earlier" could pass
    // for the selection.
    EXPECT_THAT(timeline_.steps,
                ElementsAre("save clipboard",      // every format
                            "write ", "wait 100",  // empty the clipboard
                            "read",                // it is empty: no more reads
                            "keybd 17 29 0", "wait 20", "keybd 67 46 0", "wait 50", "keybd 67 46 2",
                            "wait 20", "keybd 17 29 2",  // Ctrl+C (E)
                            "wait 100", "read",          // the poll finds the text
                            "restore clipboard"));       // everything back
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO",
                        " Cursor tracking function unavailable, skip text selection check"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO",
                        " Successfully captured selected text: 'hello world...' (length: 11)"));
}

// Reading the selection of the window in front: the reader's text as it is, without a key
// or a clipboard access; where no reader is offered it is copied through the clipboard, only
// when that is allowed and never from a terminal (where Ctrl+C interrupts).
TEST_F(SystemIntegrationTest, ReadSelectionAsksTheReaderAndCopiesOnlyWhereItIsNotOffered) {
    // Only this answer lets the service fall back to copying. The case with code 121 is a reader
    // that exists but was late, and it must end without a copy.
    const platform::OsError not_offered{50, "SelectionReader", "not here"};
    struct Case {
        const char* name;
        // std::nullopt means that the reader answers, with held or with nothing selected.
        std::optional<platform::OsError> error;
        std::optional<std::string> held;  // what the reader has for the window
        SelectionCopy copy;
        const char* window_class;
        std::optional<std::string> read;
        bool copied;  // through Ctrl+C and the clipboard
    };
    const Case cases[] = {
        {"text, with its spaces", std::nullopt, " two ", SelectionCopy::ALLOWED, "Editor", " two ",
         false},
        {"nothing selected", std::nullopt, std::nullopt, SelectionCopy::ALLOWED, "Editor",
         std::nullopt, false},
        {"blank", std::nullopt, " \n", SelectionCopy::ALLOWED, "Editor", std::nullopt, false},
        {"the owner answers late", platform::OsError{121, "XConvertSelection", "late"},
         std::nullopt, SelectionCopy::ALLOWED, "Editor", std::nullopt, false},
        {"not offered: copied", not_offered, std::nullopt, SelectionCopy::ALLOWED, "Editor",
         "hello world", true},
        {"not offered, copying not allowed", not_offered, std::nullopt, SelectionCopy::NEVER,
         "Editor", std::nullopt, false},
        {"not offered, a terminal", not_offered, std::nullopt, SelectionCopy::ALLOWED,
         "ConsoleWindowClass", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The class name is what makes a window a terminal in these cases; handle and title stay
        // the same throughout.
        const WindowInfo front{0x501, "Editor", c.window_class, 42, "editor", true};
        clipboard_->text = "earlier";
        selection_ = "  hello world \n";
        fakes_.selection->error = c.error;
        // The fakes live through the whole loop, so a selection held for an earlier case would
        // still be there for the next.
        fakes_.selection->selections.clear();
        if (c.held) {
            fakes_.selection->selections[front.hwnd] = *c.held;
        }
        // Builds the service in the first round, before the steps are cleared. In later rounds
        // service() clears nothing, so the explicit clear is what gives each case an empty
        // timeline.
        service();
        timeline_.steps.clear();
        EXPECT_EQ(service().read_selection(front, c.copy), c.read);
        // The reader is asked first in every case, for a terminal and with copying forbidden too,
        // and with the service's own time-out.
        EXPECT_EQ(fakes_.selection->reads.back(),
                  std::make_pair(front.hwnd, SystemIntegrationService::SELECTION_TIMEOUT));
        // C going down, scan code 46, is the sign that a copy was attempted.
        const bool copied = std::find(timeline_.steps.begin(), timeline_.steps.end(),
                                      "keybd 67 46 0") != timeline_.steps.end();
        EXPECT_EQ(copied, c.copied);
        if (!c.copied) {
            EXPECT_TRUE(timeline_.steps.empty()) << ::testing::PrintToString(timeline_.steps);
        }
        EXPECT_EQ(clipboard_->text, "earlier");
    }
}

// Windows without a TextPattern in the window in front: the selection is copied with Ctrl+C,
// and the clipboard's sequence number tells a copy that happened from one that did not. The
// clipboard is not written before the copy, the user's content never counts as the selection,
// and what the user had is back afterwards.
TEST_F(SystemIntegrationTest, CopyingTheSelectionTrustsOnlyAClipboardThatChanged) {
    const platform::OsError no_text_pattern{50, "IUIAutomationElement::GetCurrentPattern",
                                            "The focused element offers no TextPattern"};
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
    const std::vector<std::uint8_t> dib{'B', 'M', 1, 2};
    struct Case {
        const char* name;
        std::string users_text;  // on the clipboard before
        bool users_image;        // an image beside it
        // std::nullopt is a target that ignores Ctrl+C. An empty string together with
        // target_copies_image is a target that does change the clipboard but offers no text. Both
        // read as no selection, yet only the second obliges the service to put the user's content
        // back.
        std::optional<std::string> target_copies;
        bool target_copies_image;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        // A copied selection comes back trimmed, as the copy path always gave it.
        {"a selection, beside the user's text and image", "earlier", true, " two words ", false,
         "two words"},
        {"a selection, the clipboard empty before", "", false, "word", false, "word"},
        {"nothing selected: the target copies nothing", "earlier", true, std::nullopt, false,
         std::nullopt},
        {"nothing selected, the clipboard empty", "", false, std::nullopt, false, std::nullopt},
        {"white space selected", "earlier", false, " \t ", false, std::nullopt},
        {"the target copies an image, no text", "earlier", true, "", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Put there as another program would do it, so that the change counter moves as well.
        // Snapshot and counter are both taken after this set-up and form the baseline for the
        // checks below.
        clipboard_->put_by_another_program(c.users_text);
        if (c.users_image) {
            clipboard_->others = {{"image/png", png}};
        }
        const windows_utils::ClipboardContent before = clipboard_->content();
        const std::uint32_t changes_before = clipboard_->changes;
        selection_ = c.target_copies;
        copied_formats_.clear();
        if (c.target_copies_image) {
            copied_formats_ = {{"application/x-qt-windows-mime;value=\"DIB\"", dib}};
        }
        fakes_.selection->error = no_text_pattern;
        // Serves the fake clipboard's change counter as the sequence number. The service can
        // compare it before and after Ctrl+C, so there is no need to empty the clipboard first.
        fakes_.selection->sequence = [this] {
            return platform::Result<std::uint32_t>(clipboard_->changes);
        };
        service();
        timeline_.steps.clear();

        const std::optional<std::string> read =
            service().read_selection(editor(), SelectionCopy::ALLOWED);

        EXPECT_EQ(read, c.read);
        EXPECT_EQ(clipboard_->content(), before);
        const auto copy =
            std::find(timeline_.steps.begin(), timeline_.steps.end(), "keybd 67 46 0");
        // Has to stop the test here: the loop below walks up to this step and needs it to exist.
        ASSERT_NE(copy, timeline_.steps.end()) << "no Ctrl+C";
        // Nothing is written to the clipboard before the target copies.
        for (auto step = timeline_.steps.begin(); step != copy; ++step) {
            // Saving and reading leave the clipboard as it is and may come before the copy; these
            // three kinds of step change it and may not.
            EXPECT_FALSE(step->starts_with("write") || step->starts_with("restore") ||
                         step->starts_with("offer"))
                << *step;
        }
        if (!c.target_copies) {
            // No copy: the clipboard is the user's as it was, not even put back.
            EXPECT_EQ(clipboard_->changes, changes_before);
        }
    }
}

// A sequence number that cannot be read during the wait (the system refused it) is no sign of a
// copy: the user's text is still not taken for the selection.
TEST_F(SystemIntegrationTest, ASequenceNumberThatCannotBeReadIsNoCopy) {
    clipboard_->put_by_another_program("earlier");
    int asked = 0;
    fakes_.selection->error = platform::OsError{50, "GetCurrentPattern", "no TextPattern"};
    fakes_.selection->sequence = [&]() -> platform::Result<std::uint32_t> {
        // The first request gives the number before the copy and succeeds; every later one is
        // refused. An error compared as if it were a new number would look like a change, and
        // "earlier" would come back as the selection.
        if (asked++ == 0) {
            return clipboard_->changes;
        }
        return platform::OsError{5, "GetClipboardSequenceNumber", "refused"};
    };
    selection_.reset();  // the target ignores Ctrl+C
    EXPECT_EQ(service().read_selection(editor(), SelectionCopy::ALLOWED), std::nullopt);
    // Makes sure the refusal was really met while waiting, and not just the first, successful
    // request.
    EXPECT_GT(asked, 1);
    EXPECT_EQ(clipboard_->text, "earlier");
}

// Ctrl+C that cannot be sent copies nothing, and the user's clipboard is theirs again: put back
// where it had been emptied for the copy, untouched where the sequence number is kept.
TEST_F(SystemIntegrationTest, ACtrlCThatCannotBeSentLeavesTheUsersClipboard) {
    // false has to come first: the sequence callback installed in the second round is not removed
    // again.
    for (const bool sequence_kept : {false, true}) {
        SCOPED_TRACE(sequence_kept ? "sequence number kept" : "no sequence number");
        clipboard_->put_by_another_program("earlier", {{"image/png", {0x89, 'P', 'N', 'G'}}});
        const windows_utils::ClipboardContent before = clipboard_->content();
        if (sequence_kept) {
            fakes_.selection->sequence = [this] {
                return platform::Result<std::uint32_t>(clipboard_->changes);
            };
        }
        selection_ = "selected";
        service();
        // Every key event now throws, so the failure comes in the middle of sending Ctrl+C, after
        // the service has saved the clipboard and, without a sequence number, emptied it.
        fakes_.input->on_input = [](const FakeInputSynthesis::Batch&, std::size_t) {
            throw std::runtime_error("input blocked");
        };
        LogCapture log;
        EXPECT_EQ(service().capture_selected_text(), std::nullopt);
        EXPECT_EQ(clipboard_->content(), before);
        EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", " Ctrl+C send failed"));
    }
}

TEST_F(SystemIntegrationTest, CaptureWithNothingSelectedPollsTheWholeTimeAndReturnsNothing) {
    clipboard_->text = "earlier";
    LogCapture log;

    EXPECT_EQ(service().capture_selected_text(0.5), std::nullopt);

    EXPECT_EQ(clipboard_->text, "earlier");
    // After Ctrl+C and its 100 ms: reads 20 ms apart until 500 ms have passed.
    auto poll_start = std::find(timeline_.steps.begin(), timeline_.steps.end(), "keybd 17 29 2");
    // Cuts out the polling alone: past the release of Ctrl and the 100 ms wait after it, and
    // without the restore at the end. 500 ms in steps of 20 ms make the 25 reads and 25 waits
    // counted below.
    std::vector<std::string> poll(poll_start + 2, timeline_.steps.end() - 1);
    EXPECT_EQ(std::count(poll.begin(), poll.end(), "read"), 25);
    EXPECT_EQ(std::count(poll.begin(), poll.end(), "wait 20"), 25);
    EXPECT_EQ(timeline_.steps.back(), "restore clipboard");
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", " No selected text detected"));
}

TEST_F(SystemIntegrationTest, CaptureOfBlankTextIsNothingAndAnEmptyClipboardStaysEmpty) {
    // Trimming has to know Unicode white space. With ASCII blanks only, the ideographic space
    // would be left over and returned as a selection.
    selection_ = " \t\u3000 ";  // ideographic space too
    EXPECT_EQ(service().capture_selected_text(0.1), std::nullopt);
    // No saved text, but the poll read something: wait, then empty the clipboard.
    EXPECT_THAT(std::vector<std::string>(timeline_.steps.end() - 3, timeline_.steps.end()),
                ElementsAre("wait 20", "wait 100", "write "));
    EXPECT_EQ(clipboard_->text, "");
}

TEST_F(SystemIntegrationTest, CaptureSkipsTheClipboardWhenTheTrackerSeesNoSelection) {
    // Reports a focused control whose selection starts and ends at 4, which is a caret without
    // selected text. That is enough for the service to leave the clipboard and Ctrl+C alone.
    struct Tracker final : CursorTracker {
        platform::WindowId get_focused_control() override { return 9; }
        std::optional<std::pair<int, int>> get_text_selection(platform::WindowId) override {
            return std::pair{4, 4};
        }
    };
    // Built directly because service() passes no tracker. This also bypasses its clearing, so the
    // steps are cleared by hand before the capture.
    service_ = std::make_unique<SystemIntegrationService>(SystemIntegrationBackends{
        fakes_.windows, fakes_.input, clipboard_, waiter_, std::make_shared<Tracker>(), nullptr});
    clipboard_->text = "earlier";
    timeline_.steps.clear();
    LogCapture log;
    EXPECT_EQ(service_->capture_selected_text(), std::nullopt);
    EXPECT_TRUE(timeline_.steps.empty());
    EXPECT_TRUE(
        log.has("SYSTEM", LOGGER, "INFO", " No text selection detected, skip clipboard capture"));
}

// --- Re-entrancy ---------------------------------------------------------------------------

TEST_F(SystemIntegrationTest, ARequestArrivingDuringAWaitIsRefused) {
    std::optional<InjectionResult> nested;
    // The outer optional tells whether the nested call ran at all, the inner one is what the
    // capture returned.
    std::optional<std::optional<std::string>> nested_capture;
    service();
    // The floating window still has the focus: the injection waits for the target's.
    fakes_.windows->foreground_window = OWN;
    waiter_->during = [&] {
        nested = service().inject_text("second");
        nested_capture = service().capture_selected_text();
    };
    EXPECT_TRUE(service().inject_text("first", editor()).success);
    ASSERT_TRUE(nested);
    EXPECT_FALSE(nested->success);
    EXPECT_EQ(nested->error_message, "Injection already in progress");
    EXPECT_EQ(*nested_capture, std::nullopt);
    ASSERT_EQ(fakes_.input->batches.size(), 1u);
    // "first" has five code units, so 10 events; any from "second" would raise the count.
    EXPECT_EQ(typed_events().size(), 10u);  // "first" only
    EXPECT_FALSE(service().busy());
    // Shows that the guard is released when the outer call ends, and that the refused nested calls
    // did not leave it set.
    EXPECT_TRUE(service().inject_text("third").success);  // free again afterwards
}

// --- H: foreground window ------------------------------------------------------------------

TEST_F(SystemIntegrationTest, WindowChangedIsEmittedOncePerNewWindow) {
    QSignalSpy changed(&service(), &SystemIntegrationService::window_changed);
    LogCapture log;

    std::optional<WindowInfo> first = service().get_active_window_info();
    // The same window again: the call returns its details but emits nothing, so the three calls
    // give two signals.
    service().get_active_window_info();
    fakes_.windows->foreground_window = OTHER;
    std::optional<WindowInfo> second = service().get_active_window_info();

    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, editor());
    EXPECT_EQ(second->process_name, "Unknown");  // its process cannot be opened
    EXPECT_EQ(service().current_window(), second);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).value<WindowInfo>().hwnd, OTHER);
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", " Active window changed: Other (Unknown)"));

    // No foreground window yields no info, instead of the last window that was seen.
    fakes_.windows->foreground_window = 0;
    EXPECT_EQ(service().get_active_window_info(), std::nullopt);
}

// --- K: the small queries ------------------------------------------------------------------

TEST_F(SystemIntegrationTest, FocusAndResponsivenessNeedAWindow) {
    // A WindowInfo with handle 0 is treated like no window at all. The empty list of time-outs
    // shows that the system was not even asked.
    WindowInfo none = editor();
    none.hwnd = 0;
    EXPECT_FALSE(service().focus_window(std::nullopt));
    EXPECT_FALSE(service().focus_window(none));
    EXPECT_FALSE(service().is_window_responsive(std::nullopt));
    EXPECT_FALSE(service().is_window_responsive(none));
    EXPECT_TRUE(fakes_.windows->responsive_timeouts.empty());
    EXPECT_EQ(fakes_.windows->foreground_window, EDITOR);

    EXPECT_TRUE(service().is_window_responsive(editor()));
    // The time-out is given in seconds and cut down to whole milliseconds: 0.0259 s becomes 25,
    // not 26. Left out, it is 1000.
    EXPECT_TRUE(service().is_window_responsive(editor(), 0.0259));
    EXPECT_THAT(fakes_.windows->responsive_timeouts, ElementsAre(1000, 25));
}

TEST_F(SystemIntegrationTest, CursorPositionIsZeroOnFailure) {
    fakes_.windows->cursor = platform::ScreenPoint{310, 42};
    EXPECT_EQ(service().get_cursor_position(), std::pair(310, 42));
    // The fake's cursor holds either a point or an error. On an error the caller still gets a
    // pair, (0, 0), and the reason goes to the log.
    fakes_.windows->cursor = platform::OsError{5, "GetCursorPos", "Access is denied."};
    LogCapture log;
    EXPECT_EQ(service().get_cursor_position(), std::pair(0, 0));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", " Failed to get cursor position"));
}

// --- J: clipboard poll ---------------------------------------------------------------------

TEST_F(SystemIntegrationTest, TheClipboardPollReportsEachChangeOnce) {
    QSignalSpy changed(&service(), &SystemIntegrationService::clipboard_changed);
    std::vector<std::string> seen;
    auto callback = [&](const std::string& text) { seen.push_back(text); };
    clipboard_->text = "one";
    EXPECT_TRUE(service().monitor_clipboard_changes(callback));
    // Each call is a single poll that compares with the text seen last, so the second "one"
    // reports nothing.
    EXPECT_TRUE(service().monitor_clipboard_changes(callback));
    clipboard_->text = "";
    // Polling without a callback still emits the signal. The change to an empty text is therefore
    // the second signal, while seen keeps only "one".
    EXPECT_TRUE(service().monitor_clipboard_changes());
    EXPECT_THAT(seen, ElementsAre("one"));
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toString(), "");
    EXPECT_EQ(service().clipboard_content(), "");
}

// --- I: the start-up self-check, and construction ------------------------------------------

struct SelfCheckCase {
    const char* name;
    // Puts the fakes into the state a probe should find. It has to run before the service exists,
    // because the probes run in the constructor.
    std::function<void(FakeOs&, FakeClipboard&)> script;
    const char* level;
    const char* line;
};

class SelfCheck : public SystemIntegrationTest,
                  public ::testing::WithParamInterface<SelfCheckCase> {};

TEST_P(SelfCheck, LogsWhatEachProbeFound) {
    GetParam().script(fakes_, *clipboard_);
    // Capturing has to start before service(), whose first call logs the probe results while
    // constructing.
    LogCapture log;
    service();
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Verifying Windows API permissions..."));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, GetParam().level, GetParam().line)) << log.text();
    // Expected after a failed probe as well: a missing facility or a clipboard that throws is
    // logged, and construction still completes.
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", "Windows API permission verification completed"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "INFO", " SystemIntegrationService initialized"));
}

// Most probes appear once with the fakes as they are and once with one thing taken away. The last
// case makes reads throw, and the log line ends with the text of that error.
INSTANTIATE_TEST_SUITE_P(
    Probes, SelfCheck,
    ::testing::Values(
        SelfCheckCase{"Foreground", [](FakeOs&, FakeClipboard&) {}, "INFO",
                      "✓ GetForegroundWindow API accessible"},
        SelfCheckCase{"NoForeground",
                      [](FakeOs& f, FakeClipboard&) { f.windows->foreground_window = 0; },
                      "WARNING", "⚠ GetForegroundWindow returned NULL"},
        SelfCheckCase{"Input", [](FakeOs&, FakeClipboard&) {}, "INFO",
                      "✓ SendInput API accessible"},
        SelfCheckCase{"NoInput", [](FakeOs& f, FakeClipboard&) { f.input->available_ = false; },
                      "WARNING", "⚠ SendInput API not accessible"},
        SelfCheckCase{"ScanCodes", [](FakeOs&, FakeClipboard&) {}, "INFO",
                      "✓ keybd_event/MapVirtualKey APIs accessible"},
        SelfCheckCase{"NoScanCodes", [](FakeOs& f, FakeClipboard&) { f.input->scan_codes.clear(); },
                      "WARNING", "⚠ MapVirtualKey returned 0"},
        SelfCheckCase{"Clipboard", [](FakeOs&, FakeClipboard&) {}, "INFO",
                      "✓ Clipboard APIs accessible"},
        SelfCheckCase{"NoClipboard", [](FakeOs&, FakeClipboard& c) { c.unavailable = true; },
                      "WARNING", "⚠ Clipboard operations may be restricted"},
        SelfCheckCase{"BrokenClipboard", [](FakeOs&, FakeClipboard& c) { c.fail_reads = true; },
                      "ERROR", "✗ Clipboard API test failed: clipboard busy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemIntegrationTest, TheSelfCheckNeverReadsOrWritesTheClipboard) {
    clipboard_->text = "user's text";
    timeline_.steps.clear();
    // Built directly, because service() clears the timeline after construction and would hide the
    // very accesses this test looks for.
    SystemIntegrationService checked(SystemIntegrationBackends{
        fakes_.windows, fakes_.input, clipboard_, waiter_, nullptr, nullptr});
    EXPECT_TRUE(timeline_.steps.empty()) << ::testing::PrintToString(timeline_.steps);
    EXPECT_EQ(clipboard_->text, "user's text");
}

TEST_F(SystemIntegrationTest, TheFactoryGivesNothingWithoutTheOsFacilities) {
    platform::Os os = fakes_.os();
    // One missing facility is enough. The factory logs the problem and returns null, while the
    // constructor, given the same gap, throws; code that builds the service itself has to expect
    // the exception.
    os.input_synthesis = nullptr;
    LogCapture log;
    EXPECT_EQ(create_system_integration_service(os), nullptr);
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", " Platform not supported"));
    EXPECT_TRUE(log.has("SYSTEM", LOGGER, "ERROR", " Failed to create SystemIntegrationService"));
    EXPECT_THROW(SystemIntegrationService(SystemIntegrationBackends{
                     fakes_.windows, nullptr, clipboard_, waiter_, nullptr, nullptr}),
                 std::runtime_error);
}

// Typing may borrow keycodes (X11); they are put back a while later, from the event loop,
// and not while another sequence is in flight.
TEST_F(SystemIntegrationTest, TheKeyboardIsRestoredAfterTyping) {
    service().inject_text("hi");
    EXPECT_EQ(fakes_.input->restores, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The restore is triggered from the event loop, which runs only while the test pumps it. The
    // deadline ends the loop if no restore comes, and the final check then fails instead of the
    // test hanging.
    while (fakes_.input->restores == 0 && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_EQ(fakes_.input->restores, 1);
}

}  // namespace
}  // namespace dorvella
