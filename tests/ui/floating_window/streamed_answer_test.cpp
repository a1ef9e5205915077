// A long streamed answer through the real window and the real chat client, from a local server
// that sends its pieces as fast as it can (far faster than the window paints): the result area
// only ever grows at its end, by exactly the pieces in the order sent, none lost and none
// doubled, and ends showing the answer exactly.

#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_test_server.h"
#include "fake_window_services.h"
#include "services/ai/llm/chat_model.h"
#include "services/ai/text_outcome.h"
#include "ui/windows/floating_window/modular_floating_window.h"

namespace dorvella::ui {
namespace {

using dorvella::testing::ChatReply;
using dorvella::testing::ChatTestServer;

// The window's agents over the real chat client, streaming.
class ChatClientAgents final : public AgentTextService {
public:
    explicit ChatClientAgents(const std::string& base_url) : model_("m", "sk-test", base_url) {}
    TextOutcome process_text_outcome(const std::string& text, const std::string&,
                                     const std::string&) override {
        return TextOutcome::success(model_.invoke({{"user", text}}).content);
    }
    TextOutcome process_text_streamed(
        const std::string& text, const std::string&, const std::string&,
        const std::function<void(std::string_view)>& on_partial) override {
        try {
            return TextOutcome::success(model_.stream({{"user", text}}, {}, on_partial).content);
        } catch (const std::exception& e) {
            return TextOutcome::failure(e.what());
        }
    }
    std::string current_model() const override { return "m"; }
    std::vector<std::string> get_available_agents() const override { return {"translation"}; }

private:
    llm::OpenAICompatibleChatModel model_;
};

// Every change of the result area's document once it shows part of the answer, seen as the text
// the area shows: a change that only adds text at its end is an append; one that shows the same
// text (the area moving a long paragraph's finished lines into blocks of their own, or joining
// them) changes nothing the user sees; anything else (the text set anew, which takes the
// document more than one change) starts again from what the area then shows, and is counted
// once the area has grown by an append.
struct ResultChanges {
    explicit ResultChanges(const ModularFloatingWindow& window)
        : window_(window), area_(window.widgets().result) {
        QObject::connect(area_->document(), &QTextDocument::contentsChange, area_,
                         [this](int, int, int) { _changed(); });
    }

    QString joined;
    int appends = 0;
    int replacements_after_growth = 0;

private:
    void _changed() {
        const QString shown = window_.processed_text();
        const ResultKind kind = window_.model().result_kind();
        if (kind != ResultKind::PARTIAL && kind != ResultKind::ANSWER) {
            joined = shown;  // the progress line
            return;
        }
        if (answer_started_ && shown.startsWith(joined)) {
            if (shown.size() > joined.size()) {
                ++appends;
            }
            joined = shown;
            return;
        }
        answer_started_ = true;
        if (appends > 0) {
            ++replacements_after_growth;
        }
        joined = shown;
    }

    const ModularFloatingWindow& window_;
    QPlainTextEdit* area_;
    bool answer_started_ = false;
};

// Paragraphs of 100 words, and the whole answer one paragraph.
class StreamedAnswer : public ::testing::TestWithParam<int> {};

TEST_P(StreamedAnswer, TenThousandPiecesFasterThanFramesShowInOrderAndExactly) {
    constexpr int kPieces = 10000;
    const int paragraph = GetParam();
    std::vector<std::string> pieces;
    std::string answer;
    for (int i = 0; i < kPieces; ++i) {
        // Words with letters beyond ASCII, a line break now and then, and no white space at the
        // answer's ends (so the whole answer is what the pieces make).
        std::string piece = "mot" + std::to_string(i) + (i % 7 == 0 ? "é字" : "");
        if (i + 1 < kPieces) {
            piece += paragraph > 0 && i % paragraph == paragraph - 1 ? "\n" : " ";
        }
        answer += piece;
        pieces.push_back(std::move(piece));
    }
    ChatTestServer server;
    server.set_default_reply(ChatReply::stream(pieces, std::chrono::milliseconds(0)));
    ChatClientAgents agents(server.base_url());
    FloatingWindowServices services;
    services.agents = &agents;
    services.screens = std::make_unique<testing::FakeScreens>();
    ModularFloatingWindow window(std::move(services));
    window.show_at_cursor(true);
    ResultChanges changes(window);

    window.widgets().input->setPlainText(QStringLiteral("a long text"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.model().result_kind() == ResultKind::ANSWER; }, 120000))
        << "shown so far: " << window.processed_text().size() << " characters";

    const QString expected = QString::fromStdString(answer);
    EXPECT_EQ(window.model().result_text(), expected);
    EXPECT_TRUE(window.processed_text() == expected)
        << "shown " << window.processed_text().size() << " characters of " << expected.size();
    // The area holds the answer as its own text too (its paragraphs whole again).
    EXPECT_TRUE(window.widgets().result->toPlainText() == expected);
    // The area was filled with the first pieces and then only grew at its end: every piece was
    // added once and in order.
    EXPECT_GT(changes.appends, 0);
    EXPECT_EQ(changes.replacements_after_growth, 0);
    EXPECT_TRUE(changes.joined == expected)
        << "joined " << changes.joined.size() << " characters of " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Paragraphs, StreamedAnswer, ::testing::Values(100, 0));

}  // namespace
}  // namespace dorvella::ui
