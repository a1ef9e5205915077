// The failures the services make in English (and log so) and the window shows in the
// interface's language: every text the chat client's and the speech service's failures can
// take (and the owners a hotkey message names) is shown in Chinese under zh_CN, the part of its own
// (the server's words, the address) kept as it is; in English it is shown as made.

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>

#include "config/hotkey_config.h"
#include "services/ai/llm/chat_types.h"
#include "services/ai/text_outcome.h"
#include "services/user_messages.h"
#include "services/voice/voice_service.h"
#include "test_settings/test_settings.h"
#include "ui/interface_language.h"
#include "ui/windows/floating_window/answer_delivery.h"

namespace dorvella {
namespace {

using voice::dictation_error_text;
using voice::DICTATION_OFF_MESSAGE;
using voice::NO_KEY_MESSAGE;
using voice::NO_MICROPHONE_MESSAGE;
using voice::NO_TRANSCRIPT_MESSAGE;
using voice::refuse_cleartext_key;
using voice::VoiceError;

struct Made {
    std::string text;  // as the service makes it
    std::string own;   // its part of its own, shown unchanged; empty when none
};

std::vector<Made> every_failure_text() {
    using llm::ChatClientError;
    using llm::ChatErrorKind;
    const std::string server = "model 'x' is overloaded";
    const std::string log_text = "POST http://127.0.0.1:9/v1/chat/completions: refused";
    std::vector<Made> made;
    for (ChatErrorKind kind :
         {ChatErrorKind::InvalidRequest, ChatErrorKind::Transport, ChatErrorKind::Timeout,
          ChatErrorKind::HttpStatus, ChatErrorKind::InvalidResponse, ChatErrorKind::Cancelled,
          ChatErrorKind::StreamError, ChatErrorKind::ContentFiltered}) {
        const ChatClientError error(kind, log_text, kind == ChatErrorKind::HttpStatus ? 503 : 0,
                                    server);
        const std::string own =
            kind == ChatErrorKind::HttpStatus    ? "503 \u2014 " + server
            : kind == ChatErrorKind::StreamError ? server
            : kind == ChatErrorKind::InvalidRequest || kind == ChatErrorKind::Transport
                ? log_text
                : std::string();
        made.push_back({describe_call_failure(error), own});
    }
    made.push_back({describe_call_failure(std::runtime_error("bad_alloc")), "bad_alloc"});
    for (VoiceError::Type type : {VoiceError::Type::CONNECTION_ERROR, VoiceError::Type::API_ERROR,
                                  VoiceError::Type::TIMEOUT_ERROR}) {
        made.push_back({dictation_error_text(VoiceError(type, "invalid_api_key", "refused")),
                        type == VoiceError::Type::CONNECTION_ERROR ? "refused"
                        : type == VoiceError::Type::API_ERROR      ? "invalid_api_key"
                                                                   : ""});
    }
    for (std::string_view fixed :
         {NO_KEY_MESSAGE, NO_MICROPHONE_MESSAGE, DICTATION_OFF_MESSAGE, NO_TRANSCRIPT_MESSAGE}) {
        made.push_back(
            {dictation_error_text(VoiceError(VoiceError::Type::AUDIO_ERROR, std::string(fixed))),
             ""});
    }
    made.push_back(
        {refuse_cleartext_key("ws://gateway.example.com/v1").value_or(""), "gateway.example.com"});
    for (const char* notice : {kCutOffNotice, ui::ANSWER_ON_CLIPBOARD_MESSAGE, ui::PASTE_IT_MESSAGE,
                               ui::SELECTION_NOT_REPLACEABLE_NOTICE, ui::ANSWER_NOT_TYPED_NOTICE}) {
        made.push_back({notice, ""});
    }
    return made;
}

TEST(ShownMessages, EveryFailureTextIsShownInTheInterfacesLanguage) {
    testing::TestSettings settings("[ui]\nlanguage = \"en\"\n");
    ui::InterfaceLanguage language(settings.store());
    const std::vector<Made> made = every_failure_text();
    for (const Made& m : made) {
        EXPECT_EQ(shown_message(m.text).toStdString(), m.text);
    }

    ASSERT_TRUE(settings.store().commit({{"ui.language", Value("zh_CN")}}).ok);
    ASSERT_EQ(language.current(), "zh_CN");
    const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    const QRegularExpression latin_sentence(QStringLiteral("^[A-Z][a-z]+ [a-z]+"));
    for (const Made& m : made) {
        SCOPED_TRACE(m.text);
        const QString shown = shown_message(m.text);
        EXPECT_TRUE(shown.contains(chinese)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(latin_sentence)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromStdString(m.own))) << shown.toStdString();
    }
    // A text of no service (an exception's own words) stays as it came.
    EXPECT_EQ(shown_message(std::string("Segmentation of the moon")), "Segmentation of the moon");
}

}  // namespace
}  // namespace dorvella
