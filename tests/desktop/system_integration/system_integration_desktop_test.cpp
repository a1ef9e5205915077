#include <gtest/gtest.h>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop_session.h"
#include "platform/error_codes.h"
#include "platform/os.h"
#include "platform/x11/input_synthesis_x11.h"
#include "platform_integration/system_integration_service.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using namespace std::chrono_literals;
using testing::DesktopTest;

// Latin, accented, CJK, an emoji outside the BMP and a dash: every path of the typing.
const std::string TEXT = "héllo 世界 😀 — ok";
const std::string EARLIER = "earlier clipboard text";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::size_t utf8_length(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Polls while serving this process's event loop (it owns the clipboard during a paste).
template <typename Predicate>
bool eventually_serving(Predicate predicate, std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

// Refuses the first typed text (SendInput inserting nothing, as when input is blocked), so
// the service falls back to the clipboard; everything else reaches the real backend.
class TypingRefusedOnce final : public platform::InputSynthesis {
public:
    explicit TypingRefusedOnce(std::shared_ptr<platform::InputSynthesis> inner)
        : inner_(std::move(inner)) {}
    platform::Result<std::size_t> send_input(std::span<const platform::KeyEvent> events) override {
        if (!refused_ && !events.empty() && (events[0].flags & platform::KEY_EVENT_UNICODE)) {
            refused_ = true;
            return std::size_t{0};
        }
        return inner_->send_input(events);
    }
    void keybd_event(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) override {
        inner_->keybd_event(vk, scan, flags);
    }
    unsigned map_virtual_key(unsigned vk) override { return inner_->map_virtual_key(vk); }
    bool types_in_one_batch(std::span<const platform::KeyEvent> events) override {
        return inner_->types_in_one_batch(events);
    }
    bool available() override { return inner_->available(); }
    void restore_keyboard() override { inner_->restore_keyboard(); }
    bool refused() const { return refused_; }

private:
    std::shared_ptr<platform::InputSynthesis> inner_;
    bool refused_ = false;
};

// One desktop per test, in the keyboard layout of the parameter, with a Qt application on it
// (the clipboard) and the program's OS backends.
class SystemIntegrationDesktop : public DesktopTest,
                                 public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFailure()) {
            return;
        }
        // UTF-8 for the xterm's keyboard decoding and output.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "system_integration_desktop_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
        ASSERT_EQ(QProcess::execute(
                      "setxkbmap",
                      {"-display", QString::fromStdString(desktop().display_name()), GetParam()}),
                  0);
        os_ = platform::system_os();
    }

    void TearDown() override {
        service_.reset();
        os_ = {};
        app_.reset();
        DesktopTest::TearDown();
    }

    SystemIntegrationService& service(std::shared_ptr<platform::InputSynthesis> input = nullptr) {
        if (!service_) {
            SystemIntegrationBackends backends = SystemIntegrationBackends::of(os_);
            if (input) {
                backends.input = std::move(input);
            }
            service_ = std::make_unique<SystemIntegrationService>(std::move(backends));
        }
        return *service_;
    }

    // Starts the xterm target, waits until it has the focus and answers its window's record.
    WindowInfo start_xterm() {
        std::string command = "cat > '" + (dir_ / "out.txt").string() + "'";
        auto window =
            desktop().start_xterm("dv-xterm", {"-u8", "-xrm",
                                               // Ctrl+V pastes the clipboard, as in the text box.
                                               "XTerm*VT100.translations: #override Ctrl <Key>v: "
                                               "insert-selection(CLIPBOARD)",
                                               "-e", "sh", "-c", command});
        return wait_for_focus(window);
    }

    WindowInfo start_text_box(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {TEXT_BOX_EXE, "dv-text-box", (dir_ / "out.txt").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_TRUE(desktop().start_client(argv));
        auto window = desktop().wait_for_window("dv-text-box");
        // The box writes its starting text once it runs.
        EXPECT_TRUE(eventually_serving([&] { return std::filesystem::exists(dir_ / "out.txt"); }));
        return wait_for_focus(window);
    }

    WindowInfo wait_for_focus(std::optional<testing::XWindow> window) {
        EXPECT_TRUE(window);
        if (!window) {
            return {};
        }
        std::optional<WindowInfo> active;
        bool focused = eventually_serving([&] {
            active = service().get_active_window_info();
            return active && active->hwnd == *window;
        });
        EXPECT_TRUE(focused) << desktop().log_tail();
        return active.value_or(WindowInfo{});
    }

    std::string output() { return read_file(dir_ / "out.txt"); }

    testing::TempDir dir_;
    std::unique_ptr<QGuiApplication> app_;
    platform::Os os_;
    std::unique_ptr<SystemIntegrationService> service_;
};

TEST_P(SystemIntegrationDesktop, TypesIntoAnXtermExactly) {
    WindowInfo target = start_xterm();
    EXPECT_EQ(target.title, "dv-xterm");
    EXPECT_EQ(target.class_name, "XTerm");
    EXPECT_EQ(target.process_name, "xterm");

    InjectionResult result = service().inject_text(TEXT + "\n", target);

    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.method_used, TextInjectionMethod::SEND_INPUT);
    EXPECT_TRUE(eventually_serving([&] { return output() == TEXT + "\n"; })) << output();
}

TEST_P(SystemIntegrationDesktop, TypesIntoAQtTextBoxExactly) {
    WindowInfo target = start_text_box();
    EXPECT_EQ(target.process_name, "text_box");

    InjectionResult result = service().inject_text(TEXT, target);

    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.method_used, TextInjectionMethod::SEND_INPUT);
    EXPECT_TRUE(eventually_serving([&] { return output() == TEXT; })) << output();
}

TEST_P(SystemIntegrationDesktop, ClipboardFallbackPastesIntoAQtTextBoxAndRestoresTheClipboard) {
    auto refusing = std::make_shared<TypingRefusedOnce>(os_.input_synthesis);
    SystemIntegrationService& integration = service(refusing);
    WindowInfo target = start_text_box();
    ASSERT_TRUE(integration._set_clipboard_text(EARLIER));

    InjectionResult result = integration.inject_text(TEXT, target);

    EXPECT_TRUE(refusing->refused());
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.method_used, TextInjectionMethod::CLIPBOARD);
    EXPECT_TRUE(eventually_serving([&] { return output() == TEXT; })) << output();
    EXPECT_EQ(integration._get_clipboard_text(), EARLIER);
}

TEST_P(SystemIntegrationDesktop, ClipboardFallbackPastesIntoAnXterm) {
    auto refusing = std::make_shared<TypingRefusedOnce>(os_.input_synthesis);
    SystemIntegrationService& integration = service(refusing);
    WindowInfo target = start_xterm();
    ASSERT_TRUE(integration._set_clipboard_text(EARLIER));

    InjectionResult result = integration.inject_text(TEXT, target);
    EXPECT_EQ(result.method_used, TextInjectionMethod::CLIPBOARD);
    // The pasted line reaches cat once it is ended.
    EXPECT_TRUE(integration.inject_text("\n", target).success);

    EXPECT_TRUE(eventually_serving([&] { return output() == TEXT + "\n"; })) << output();
    EXPECT_EQ(integration._get_clipboard_text(), EARLIER);
}

TEST_P(SystemIntegrationDesktop, CapturesTheQtTextBoxSelection) {
    // "alpha 世界 😀 beta" with "世界 😀 beta" selected (UTF-16 offsets).
    start_text_box({"alpha 世界 😀 beta", "6", "10"});
    ASSERT_TRUE(service()._set_clipboard_text(EARLIER));

    EXPECT_EQ(service().capture_selected_text(), "世界 😀 beta");
    EXPECT_EQ(service()._get_clipboard_text(), EARLIER);
}

TEST_P(SystemIntegrationDesktop, TypingPutsTheKeyboardMappingBack) {
    WindowInfo target = start_text_box();
    auto* x11 = os_.input_synthesis.get();
    ASSERT_TRUE(service().inject_text("ÿ世", target).success);
    ASSERT_TRUE(eventually_serving([&] { return output() == "ÿ世"; })) << output();
    // The restore runs from the event loop a while after the typing.
    x11->restore_keyboard();
    // Typing after the restore still works, with fresh borrowings.
    ASSERT_TRUE(service().inject_text("界", target).success);
    EXPECT_TRUE(eventually_serving([&] { return output() == "ÿ世界"; })) << output();
}

// Typing more distinct keyless characters than there are spare keycodes pauses before a key is
// remapped. The pause serves the caller's event loop, where other code uses the same X
// connection and may try to type: the connection is free during the pause, a nested batch is
// refused, and the paused batch still arrives exactly and in order, also the repeats: a
// character of the first round again after the second round took its keycode, and one typed
// twice in a row.
TEST_P(SystemIntegrationDesktop, TypingPausesWithTheConnectionFreeAndRefusesANestedBatch) {
    std::size_t spare = 0;
    platform::InputSynthesis* typing = nullptr;
    platform::TopLevelWindows* windows = nullptr;
    int pauses = 0;
    std::vector<int> nested_errors;
    bool foreground_seen = true;
    platform::Os os = platform::system_os([&](std::chrono::milliseconds duration) {
        ++pauses;
        foreground_seen = foreground_seen && windows->foreground() != 0;
        const platform::KeyEvent key{0, u'x', platform::KEY_EVENT_UNICODE};
        auto nested = typing->send_input(std::span(&key, 1));
        nested_errors.push_back(nested ? 0 : nested.error().code);
        typing->restore_keyboard();
        // The pause stands for "the target has read what was sent"; here it waits for exactly
        // that, so the test checks the pause's mechanics and not its length on a loaded machine.
        const std::size_t typed = static_cast<std::size_t>(pauses) * spare;
        eventually_serving([&] { return utf8_length(output()) >= typed; });
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(duration.count()));
    });
    typing = os.input_synthesis.get();
    windows = os.top_level_windows.get();
    auto* x11 = dynamic_cast<platform::X11InputSynthesis*>(typing);
    ASSERT_NE(x11, nullptr);
    start_text_box();

    // Distinct CJK characters, none of which has a key in either layout.
    std::string text;
    spare = x11->spare_keycode_count();
    const std::size_t count = spare + 3;
    auto character = [](std::size_t i) {
        return QString(QChar(static_cast<char16_t>(0x4E00 + i))).toStdString();
    };
    for (std::size_t i = 0; i < count; ++i) {
        text += character(i);
    }
    text += character(0) + character(count - 1) + character(count - 1);
    // The backend itself: the service pastes a text like this one instead of typing it.
    std::vector<platform::KeyEvent> events;
    for (char16_t unit : QString::fromStdString(text).toStdU16String()) {
        events.push_back({0, static_cast<std::uint16_t>(unit), platform::KEY_EVENT_UNICODE});
        events.push_back({0, static_cast<std::uint16_t>(unit),
                          platform::KEY_EVENT_UNICODE | platform::KEY_EVENT_KEYUP});
    }
    EXPECT_FALSE(typing->types_in_one_batch(events));
    auto sent = typing->send_input(events);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, events.size());

    // Without serving the event loop, so that the service's keyboard restore cannot run
    // before the target has read the last characters.
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (output() != text && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(output(), text);
    EXPECT_GE(pauses, 1);
    EXPECT_TRUE(foreground_seen);
    EXPECT_EQ(nested_errors,
              std::vector<int>(static_cast<std::size_t>(pauses), platform::ERROR_CODE_BUSY));
}

// A long answer of several lines, mostly Latin prose with accents, CJK and emoji, arrives
// exactly: typed where the layout has the Latin letters, pasted (Shift+Insert, the primary
// selection) where it lacks too many of them.
TEST_P(SystemIntegrationDesktop, ALongAnswerArrivesExactlyInEitherLayout) {
    WindowInfo target = start_xterm();
    std::string text;
    for (int line = 0; line < 12; ++line) {
        text += "Line " + std::to_string(line) +
                ": The quick brown fox jumps over the lazy dog, naïve café 世界 😀🎉\n";
    }
    ASSERT_TRUE(service()._set_clipboard_text(EARLIER));

    InjectionResult result = service().inject_text(text, target);

    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.confirmed);
    EXPECT_EQ(result.method_used, std::string(GetParam()) == "us" ? TextInjectionMethod::SEND_INPUT
                                                                  : TextInjectionMethod::CLIPBOARD);
    EXPECT_TRUE(eventually_serving([&] { return output() == text; })) << output();
    EXPECT_EQ(service()._get_clipboard_text(), EARLIER);
}

TEST_P(SystemIntegrationDesktop, ControlCharactersNeverArrive) {
    WindowInfo target = start_xterm();
    // ESC [ 2 J would clear a terminal's screen; BEL and a lone ESC are key presses too.
    ASSERT_TRUE(service().inject_text("ok\x1b[2Jred\x07\x1b\n", target).success);
    EXPECT_TRUE(eventually_serving([&] { return output() == "ok[2Jred\n"; })) << output();
}

// The user has gone on to another window by the time the answer comes: nothing is typed into
// it or into the window the answer was for, and the answer waits on the clipboard.
TEST_P(SystemIntegrationDesktop, AfterTheUserMovedOnNothingIsTypedAndTheAnswerIsOnTheClipboard) {
    WindowInfo target = start_xterm();
    const std::filesystem::path other_file = dir_ / "other.txt";
    ASSERT_TRUE(desktop().start_client({TEXT_BOX_EXE, "dv-other", other_file.string()}));
    WindowInfo other = wait_for_focus(desktop().wait_for_window("dv-other"));
    ASSERT_TRUE(eventually_serving([&] { return std::filesystem::exists(other_file); }));

    InjectionResult result = service().inject_text(TEXT, target);

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error_message, std::string(TARGET_NOT_IN_FRONT));
    EXPECT_EQ(service()._get_clipboard_text(), TEXT);
    EXPECT_EQ(service().get_active_window_info()->hwnd, other.hwnd);
    // A marker typed into the window in front now arrives alone: nothing came before it.
    ASSERT_TRUE(service().inject_text("#", other).success);
    EXPECT_TRUE(eventually_serving([&] { return read_file(other_file) == "#"; }))
        << read_file(other_file);
    EXPECT_EQ(output(), "");
}

// Another application's image on the clipboard is still there, byte for byte, after the
// service's start-up check and after a paste.
TEST_P(SystemIntegrationDesktop, AnImageOnTheClipboardSurvivesTheStartAndAPasteByteForByte) {
    QImage picture(7, 5, QImage::Format_ARGB32);
    picture.fill(QColor(200, 30, 90, 128));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const std::filesystem::path offered = dir_ / "offered.png";
    {
        std::ofstream out(offered, std::ios::binary);
        out.write(png.constData(), png.size());
    }
    ASSERT_TRUE(
        desktop().start_client({CLIPBOARD_TOOL_EXE, "offer", "image/png", offered.string()}));
    ASSERT_TRUE(eventually_serving([] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data != nullptr && data->hasFormat("image/png");
    }));
    // What another application pastes: read by another process, while this one serves its
    // event loop (it may own the clipboard).
    const auto pasted_image = [&](const std::string& name) {
        const std::filesystem::path file = dir_ / name;
        QProcess reader;
        reader.start(CLIPBOARD_TOOL_EXE, {"read", "image/png", QString::fromStdString(file)});
        eventually_serving([&] { return reader.state() == QProcess::NotRunning; });
        return reader.exitCode() == 0 ? read_file(file) : std::string("(no image)");
    };
    const std::string expected(png.constData(), static_cast<std::size_t>(png.size()));

    // The start: the service's self-check.
    auto refusing = std::make_shared<TypingRefusedOnce>(os_.input_synthesis);
    SystemIntegrationService& integration = service(refusing);
    EXPECT_EQ(pasted_image("after_start.png"), expected);

    // A paste into the text box.
    WindowInfo target = start_text_box();
    InjectionResult result = integration.inject_text(TEXT, target);
    EXPECT_TRUE(refusing->refused());
    EXPECT_EQ(result.method_used, TextInjectionMethod::CLIPBOARD);
    EXPECT_TRUE(result.confirmed);
    EXPECT_TRUE(eventually_serving([&] { return output() == TEXT; })) << output();
    EXPECT_EQ(pasted_image("after_paste.png"), expected);
}

// The text box (Qt) lists _NET_WM_PING and answers it to the root window; stopped, it does not.
TEST_P(SystemIntegrationDesktop, ALiveQtWindowAnswersThePingAndAStoppedOneDoesNot) {
    WindowInfo target = start_text_box();
    ASSERT_NE(target.process_id, 0u);
    EXPECT_TRUE(service().is_window_responsive(target));

    ASSERT_EQ(::kill(static_cast<pid_t>(target.process_id), SIGSTOP), 0);
    EXPECT_FALSE(service().is_window_responsive(target, 0.3));
    ASSERT_EQ(::kill(static_cast<pid_t>(target.process_id), SIGCONT), 0);
    EXPECT_TRUE(service().is_window_responsive(target));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SystemIntegrationDesktop, ::testing::Values("us", "ru"));

}  // namespace
}  // namespace dorvella
