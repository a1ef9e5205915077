// The selection workflow end to end: the user selects a word in another application and
// presses an agent's hotkey; the window opens on exactly that word with that agent, asks at
// once, and Enter replaces the word (a GTK entry, read back), or, where the selection cannot be
// replaced (an xterm), leaves the answer on the clipboard and says so. Reading the selection
// leaves the user's clipboard (an image) as it was. Screenshots go to artifacts/app.

#include <gtest/gtest.h>
#include <signal.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app_fixture.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppDesktop;
using testing::ChatReply;
using testing::count;
using testing::eventually;
using testing::read_file;
using testing::RecordedRequest;
using testing::WINDOW_TITLE;
using testing::write_file;
using testing::xdotool;

constexpr const char* POLISH_PROMPT = "Polish the text.";

class SelectionWorkflow : public AppDesktop {
protected:
    // The program with the polish agent on Ctrl+Alt+P (and `agent_extra` in its table); the
    // chat server answers with the text in capitals, `answer_delay` late.
    void start_program(const std::string& agent_extra = "",
                       std::chrono::milliseconds answer_delay = 0ms) {
        write_file(bin() / "settings.toml",
                   settings(true, std::string("[agents.polish]\nprompt = \"") + POLISH_PROMPT +
                                      "\"\nhotkey = \"ctrl+alt+p\"\n" + agent_extra));
        chat_.set_handler([answer_delay](const RecordedRequest& request) {
            std::string upper = request.user_text();
            for (char& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            return ChatReply::text(upper).after(answer_delay);
        });
        app_ = &start("out.log");
        ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    }

    // An image on the clipboard, owned by another application; the PNG's bytes.
    std::string offer_image() {
        QImage picture(9, 4, QImage::Format_ARGB32);
        picture.fill(QColor(20, 130, 200, 255));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        const fs::path offered = root() / "offered.png";
        {
            std::ofstream out(offered, std::ios::binary);
            out.write(png.constData(), png.size());
        }
        EXPECT_TRUE(
            desktop().start_client({CLIPBOARD_TOOL_EXE, "offer", "image/png", offered.string()}));
        const std::string bytes(png.constData(), static_cast<std::size_t>(png.size()));
        EXPECT_TRUE(eventually([&] { return clipboard("image/png") == bytes; }));
        return bytes;
    }

    // What another application pastes in `format`; "(none)" without such data.
    std::string clipboard(const char* format) {
        const fs::path file = root() / "pasted.bin";
        fs::remove(file);
        QProcess reader;
        reader.start(CLIPBOARD_TOOL_EXE, {"read", format, QString::fromStdString(file.string())});
        if (!reader.waitForFinished(10000) || reader.exitCode() != 0) {
            return "(none)";
        }
        return read_file(file);
    }

    bool window_shown() { return testing::window_viewable(desktop().display(), WINDOW_TITLE); }
    bool busy_note_shown() {
        return testing::window_viewable(desktop().display(), "Dorvella Tool working");
    }

    // A GTK entry holding "one two three" with "two" selected, in front.
    void gtk_entry_with_two_selected() {
        ASSERT_TRUE(desktop().start_client({"/usr/bin/python3", GTK_ENTRY_SCRIPT, "GTK entry",
                                            "one two three", entry_text().string()}));
        const auto entry = desktop().wait_for_window("GTK entry");
        ASSERT_TRUE(entry);
        ASSERT_TRUE(eventually([&] { return desktop().active_window() == *entry; }));
        ASSERT_TRUE(eventually([&] { return read_file(entry_text()) == "one two three"; }));
        // "two" selected with the keyboard, as a user does: after "one ", three letters.
        ASSERT_EQ(xdotool({"key", "--delay", "30", "Home", "Right", "Right", "Right", "Right",
                           "shift+Right", "shift+Right", "shift+Right"}),
                  0);
        std::this_thread::sleep_for(300ms);
    }
    fs::path entry_text() const { return root() / "entry.txt"; }

    // Presses the agent's hotkey; the window opens on the selection and asks for `word`.
    void press_agent_hotkey_expecting(const std::string& word) {
        ASSERT_EQ(xdotool({"key", "--delay", testing::CHORD_DELAY_MS, "ctrl+alt+p"}), 0);
        ASSERT_TRUE(eventually([&] { return window_shown(); })) << output("out.log");
        ASSERT_TRUE(chat_.wait_for_requests(1, 20s)) << output("out.log");
        const RecordedRequest request = chat_.requests().front();
        EXPECT_EQ(request.user_text(), word);
        EXPECT_NE(request.body.find(POLISH_PROMPT), std::string::npos) << request.body;
        ASSERT_TRUE(eventually(
            [&] { return count(output("out.log"), "Window state changed to: complete") >= 1; },
            20s))
            << output("out.log");
    }

    void quit() {
        ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
        ASSERT_TRUE(app_->waitForFinished(30000));
        EXPECT_EQ(app_->exitCode(), 0);
    }

    QProcess* app_ = nullptr;
};

TEST_F(SelectionWorkflow, AnAgentsHotkeyRewritesTheWordSelectedInAGtkEntryAndNothingElse) {
    start_program();
    ASSERT_FALSE(HasFatalFailure());
    const std::string image = offer_image();
    gtk_entry_with_two_selected();
    ASSERT_FALSE(HasFatalFailure());

    press_agent_hotkey_expecting("two");
    ASSERT_FALSE(HasFatalFailure());
    std::this_thread::sleep_for(500ms);  // the growth animation
    screenshot("window_on_selection", testing::frame_rect(desktop().display(), WINDOW_TITLE));
    // Reading the selection left the clipboard alone.
    EXPECT_EQ(clipboard("image/png"), image);

    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(entry_text()) == "one TWO three"; }, 10s))
        << "entry: '" << read_file(entry_text()) << "'\n"
        << output("out.log");
    EXPECT_FALSE(window_shown());
    EXPECT_EQ(chat_.request_count(), 1U) << "Enter typed the answer shown";
    quit();
}

TEST_F(SelectionWorkflow, InAnXtermTheAnswerGoesToTheClipboardAndTheWindowSaysSo) {
    start_program();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path typed = root() / "typed.txt";
    // The xterm shows a line of words, then writes every byte it receives to typed.txt.
    const auto terminal = desktop().start_xterm(
        "terminal",
        {"-fn", "fixed", "-e", "sh", "-c",
         "printf 'alpha bravo charlie\\n'; stty raw -echo; exec cat > '" + typed.string() + "'"});
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *terminal; }));
    std::this_thread::sleep_for(500ms);
    // A double click selects the word under the pointer: "bravo", columns 6 to 10 of the first
    // line of 6x13 cells inside the 2-pixel border.
    ASSERT_EQ(xdotool({"mousemove", "--window", QString::number(*terminal), "53", "8", "click",
                       "--repeat", "2", "--delay", "80", "1"}),
              0);
    std::this_thread::sleep_for(300ms);

    press_agent_hotkey_expecting("bravo");
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return clipboard("text/plain") == "BRAVO"; }, 10s))
        << "clipboard: '" << clipboard("text/plain") << "'\n"
        << output("out.log");
    EXPECT_TRUE(logged("out.log", "The answer for the selection is on the clipboard", 10s))
        << output("out.log");
    EXPECT_TRUE(window_shown()) << "the window stays to say where the answer is";
    std::this_thread::sleep_for(500ms);
    screenshot("window_selection_on_clipboard",
               testing::frame_rect(desktop().display(), WINDOW_TITLE));
    EXPECT_EQ(read_file(typed), "") << "nothing is typed into the terminal";
    quit();
}

TEST_F(SelectionWorkflow, AnAgentThatReplacesDirectlyRewritesTheSelectionWithoutTheWindow) {
    start_program("replace_directly = true\n", 1500ms);
    ASSERT_FALSE(HasFatalFailure());
    gtk_entry_with_two_selected();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(xdotool({"key", "--delay", testing::CHORD_DELAY_MS, "ctrl+alt+p"}), 0);
    // While the model answers, a busy note stands by the cursor and the window never shows.
    ASSERT_TRUE(eventually([&] { return busy_note_shown(); })) << output("out.log");
    if (const auto note = testing::window_rect(desktop().display(), "Dorvella Tool working")) {
        screenshot("busy_note", testing::ScreenRect{note->x - 20, note->y - 20, note->width + 40,
                                                    note->height + 40});
    }
    bool window_seen = false;
    const bool replaced = eventually(
        [&] {
            window_seen = window_seen || window_shown();
            return read_file(entry_text()) == "one TWO three";
        },
        15s);
    EXPECT_TRUE(replaced) << "entry: '" << read_file(entry_text()) << "'\n" << output("out.log");
    EXPECT_FALSE(window_seen);
    EXPECT_EQ(output("out.log").find(" Window shown"), std::string::npos);
    ASSERT_EQ(chat_.request_count(), 1U);
    EXPECT_EQ(chat_.requests().front().user_text(), "two");
    EXPECT_TRUE(eventually([&] { return !busy_note_shown(); }));
    quit();
}

TEST_F(SelectionWorkflow, EscapeDuringADirectRewriteTypesNothing) {
    start_program("replace_directly = true\n", 3000ms);
    ASSERT_FALSE(HasFatalFailure());
    gtk_entry_with_two_selected();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(xdotool({"key", "--delay", testing::CHORD_DELAY_MS, "ctrl+alt+p"}), 0);
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s)) << output("out.log");
    ASSERT_TRUE(eventually([&] { return busy_note_shown(); }));
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(eventually([&] { return !busy_note_shown(); }, 5s));
    EXPECT_TRUE(logged("out.log", "Rewriting the selection cancelled: nothing is typed", 5s))
        << output("out.log");
    std::this_thread::sleep_for(3500ms);  // past the moment the answer arrives
    EXPECT_EQ(read_file(entry_text()), "one two three");
    EXPECT_FALSE(window_shown());
    quit();
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
