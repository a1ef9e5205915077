// Dictation through the real program: the test's ALSA capture device plays a spoken sentence,
// the local realtime server checks that audio arrives as it was spoken and answers with the
// transcript. The voice hotkey and, separately, a click on the microphone button record; the
// transcript appears in the input box, its preview follows from the chat server, and Enter
// types the preview into an xterm. Screenshots go to artifacts/app.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "realtime_test_server.h"
#include "test_microphone.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppDesktop;
using testing::ChatReply;
using testing::eventually;
using testing::read_file;
using testing::RealtimeTestServer;
using testing::ServerAction;
using testing::WINDOW_TITLE;
using testing::write_file;
using testing::xdotool;

const std::string SPOKEN = "The quick brown fox jumps over the lazy dog.";
const std::string TRANSLATED = "Der schnelle braune Fuchs springt";

class DictationDesktop : public AppDesktop {
protected:
    // The realtime address is the top-level gateway address; the chat server stays the
    // gateway of the AI services.
    void start_with_target() {
        write_file(bin() / "settings.toml",
                   "ai_gateway_url = \"" + realtime_.gateway_url() + "\"\n" +
                       settings(true,
                                "[voice]\nopenai_api_key = \"sk-dictation-4711\"\n"
                                "hotkey = \"ctrl+alt+v\"\n"));
        realtime_.enqueue_commit_script(
            {ServerAction::send_json(testing::transcription_delta("The quick brown")),
             ServerAction::wait(300ms),
             ServerAction::send_json(testing::transcription_completed(SPOKEN))});
        chat_.set_default_reply(ChatReply::text(TRANSLATED));
        app_ = &start("out.log");
        ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
        const auto target = desktop().start_xterm(
            "target", {"-e", "sh", "-c", "stty raw -echo; exec cat > '" + typed().string() + "'"});
        ASSERT_TRUE(target);
        target_ = *target;
        ASSERT_TRUE(eventually([&] { return desktop().active_window() == target_; }));
    }

    // Once the recording runs, the microphone speaks; the server receives the sentence.
    void speak() {
        ASSERT_TRUE(logged("out.log", "Voice recording task has been started.", 30s))
            << output("out.log");
        microphone_.feed(testing::speech_pcm(), true);
        ASSERT_TRUE(eventually([&] { return microphone_.fed(); }, 30s));
        ASSERT_TRUE(realtime_.wait_for(
            [&] {
                const auto connections = realtime_.connections();
                return !connections.empty() &&
                       connections.back().audio.size() >= testing::speech_pcm().size();
            },
            20s))
            << output("out.log");
    }

    // The audio the server received is the spoken sentence: as long as it, and with sound in
    // its blocks (the capture levels and filters it, so it is not the same bytes; silence
    // alone would have no loud block).
    void expect_spoken_audio_received() {
        const auto connections = realtime_.connections();
        ASSERT_FALSE(connections.empty());
        const QByteArray& audio = connections.back().audio;
        EXPECT_GE(audio.size(), testing::speech_pcm().size());
        int loud_blocks = 0;
        for (qsizetype at = 0; at + 4800 <= audio.size(); at += 4800) {
            const QByteArray block = audio.mid(at, 4800);
            loud_blocks += block.count('\0') < block.size() / 2 ? 1 : 0;
        }
        EXPECT_GT(loud_blocks, 10) << "the server did not receive the spoken audio";
        EXPECT_EQ(connections.back().commits, 1);
        EXPECT_EQ(connections.back().headers.at("authorization"), "Bearer sk-dictation-4711");
        for (const std::string& violation : realtime_.violations()) {
            ADD_FAILURE() << violation;
        }
    }

    // The transcript went into the input box and the preview of that text is shown; Enter
    // types it into the xterm.
    void expect_transcript_processed_and_typed() {
        ASSERT_TRUE(chat_.wait_for_requests(1, 30s)) << output("out.log");
        EXPECT_EQ(chat_.requests().back().user_text(), SPOKEN);
        ASSERT_TRUE(eventually(
            [&] {
                return output("out.log").find("Window state changed to: complete") !=
                       std::string::npos;
            },
            20s));
        std::this_thread::sleep_for(500ms);
        ASSERT_EQ(xdotool({"key", "Return"}), 0);
        EXPECT_TRUE(eventually([&] { return read_file(typed()) == TRANSLATED; }, 20s))
            << "typed: '" << read_file(typed()) << "'";
    }

    void quit() {
        ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
        ASSERT_TRUE(app_->waitForFinished(30000));
        EXPECT_EQ(app_->exitCode(), 0);
    }

    // What the user said reaches no log record of dictation (the voice classes' and the
    // window's "Dictation ..." records; the daily file takes every level), and the realtime key
    // no log at all. (The window and the AI services log the beginning of every text they
    // process, dictated or typed, when it is processed: those records are not dictation's.)
    void expect_speech_in_no_log() {
        const std::string logs = all_logs();
        std::istringstream lines(logs);
        int dictation_records = 0;
        for (std::string line; std::getline(lines, line);) {
            bool dictation = line.find("Dictation") != std::string::npos;
            for (const char* logger : {"voice_service", "realtime_client", "audio_processor"}) {
                dictation = dictation || line.find(logger) != std::string::npos;
            }
            if (!dictation) {
                continue;
            }
            ++dictation_records;
            for (const std::string& spoken : {SPOKEN, std::string("The quick brown")}) {
                EXPECT_EQ(line.find(spoken), std::string::npos)
                    << "the speech reached a log: " << line;
            }
        }
        EXPECT_GT(dictation_records, 20) << "the check read no record of dictation";
        EXPECT_EQ(logs.find("sk-dictation-4711"), std::string::npos) << "the key reached a log";
    }

    fs::path typed() const { return root() / "typed.txt"; }

    testing::TestMicrophone microphone_;  // before the program starts: it sets ALSA's path
    RealtimeTestServer realtime_;
    QProcess* app_ = nullptr;
    unsigned long target_ = 0;
};

TEST_F(DictationDesktop, TheVoiceHotkeyRecordsAndTheTranscriptIsProcessedAndTyped) {
    start_with_target();
    ASSERT_FALSE(HasFatalFailure());
    // The voice hotkey shows the hidden window and records.
    ASSERT_EQ(xdotool({"key", "--delay", testing::CHORD_DELAY_MS, "ctrl+alt+v"}), 0);
    ASSERT_TRUE(
        eventually([&] { return testing::window_viewable(desktop().display(), WINDOW_TITLE); }));
    speak();
    ASSERT_FALSE(HasFatalFailure());
    screenshot("window_dictation", testing::frame_rect(desktop().display(), WINDOW_TITLE));
    ASSERT_EQ(xdotool({"key", "--delay", testing::CHORD_DELAY_MS, "ctrl+alt+v"}), 0);
    ASSERT_TRUE(logged("out.log", "Dictation finished", 30s)) << output("out.log");
    expect_spoken_audio_received();
    expect_transcript_processed_and_typed();
    quit();
    expect_speech_in_no_log();
}

TEST_F(DictationDesktop, AClickOnTheMicrophoneButtonRecords) {
    start_with_target();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(xdotool({"key", "--delay", testing::CHORD_DELAY_MS, "ctrl+alt+o"}), 0);
    ASSERT_TRUE(
        eventually([&] { return testing::window_viewable(desktop().display(), WINDOW_TITLE); }));
    std::this_thread::sleep_for(500ms);  // placed and painted
    const auto frame = testing::frame_rect(desktop().display(), WINDOW_TITLE);
    ASSERT_TRUE(frame);
    // The button sits at the toolbar's right end: 32 pixels square, 12 from the right edge
    // and 8 from the top.
    const QString x = QString::number(frame->x + frame->width - 12 - 16);
    const QString y = QString::number(frame->y + 8 + 16);
    ASSERT_EQ(xdotool({"mousemove", x, y, "click", "1"}), 0);
    speak();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(xdotool({"mousemove", x, y, "click", "1"}), 0);
    ASSERT_TRUE(logged("out.log", "Dictation finished", 30s)) << output("out.log");
    expect_spoken_audio_received();
    expect_transcript_processed_and_typed();
    quit();
    expect_speech_in_no_log();
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
