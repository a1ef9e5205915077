// The translation's target language in the window: what the model shows and asks for, by agent,
// language pair and text; a choice for the session over the automatic one, asked for at once,
// with the answer for the old target never shown nor typed; and the whole window over the real
// AI facade and a local chat server, where the language the selector shows is the language the
// request names.

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "chat_test_server.h"
#include "fake_window_services.h"
#include "services/ai/ai_service_manager.h"
#include "test_settings/test_settings.h"
#include "ui/interface_language.h"
#include "ui/windows/floating_window/floating_window_model.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/floating_window/window_services.h"

namespace dorvella::ui {
namespace {

using namespace std::chrono_literals;
using dorvella::testing::ChatReply;
using dorvella::testing::ChatTestServer;

const ai::LanguagePair EN_ZH{"English", "Chinese"};
const ai::LanguagePair ZH_EN{"Chinese", "English"};
const ai::LanguagePair EN_DE{"English", "German"};

ai::TranslationSettings pair_of(std::optional<ai::LanguagePair> pair, bool own_prompt = false) {
    return ai::TranslationSettings{std::move(pair), own_prompt};
}

TEST(TranslationTargetModel, TheTargetShownIsTheTargetAskedFor) {
    struct Case {
        const char* name;
        const char* agent;
        ai::TranslationSettings settings;
        const char* text;
        bool offered;
        const char* target;  // shown and asked for; "" names none
    };
    const Case cases[] = {
        {"first language into the second", "translation", pair_of(EN_ZH), "Good morning", true,
         "Chinese"},
        {"second into the first", "translation", pair_of(EN_ZH), "早上好", true, "English"},
        {"a third language into the first", "translation", pair_of(ZH_EN), "Доброе утро", true,
         "Chinese"},
        {"no pair: into English", "translation", pair_of(std::nullopt), "Bonjour", true, "English"},
        {"one script: the model applies the rule", "translation", pair_of(EN_DE), "Guten Morgen",
         true, ""},
        {"no letters: the model applies the rule", "translation", pair_of(EN_ZH), "12:30 !!", true,
         ""},
        {"a prompt of the user's own decides", "translation", pair_of(EN_ZH, true), "Good morning",
         false, ""},
        {"another agent names no language", "polish", pair_of(EN_ZH), "Good morning", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingWindowModel model;
        model.translation_settings_changed(c.settings);
        model.agent_changed(QString::fromUtf8(c.agent));
        model.text_changed(QString::fromUtf8(c.text));
        EXPECT_EQ(model.target_offered(), c.offered);
        EXPECT_EQ(model.target(), QString::fromUtf8(c.target));
        const WindowCommands commands = model.debounce_elapsed();
        ASSERT_TRUE(commands.start_call);
        EXPECT_EQ(model.call_request().target, QString::fromUtf8(c.target));
    }
}

// The model driven as the window drives it, the calls' generations kept.
struct Session {
    FloatingWindowModel model;
    std::vector<quint64> calls;
    std::vector<QString> asked;  // the target of each call started
    std::vector<QString> typed;
    int cancels = 0;

    Session() { model.translation_settings_changed(pair_of(EN_ZH)); }
    void apply(const WindowCommands& c) {
        cancels += c.cancel_calls ? 1 : 0;
        if (c.start_call) {
            calls.push_back(*c.start_call);
            asked.push_back(model.call_request().target);
        }
        if (c.type_text) {
            typed.push_back(*c.type_text);
        }
    }
    void type(const char* text) {
        apply(model.text_changed(QString::fromUtf8(text)));
        apply(model.debounce_elapsed());
    }
    void answer(std::size_t call, const char* text) {
        apply(model.call_finished(calls.at(call), true, QString::fromUtf8(text)));
    }
};

TEST(TranslationTargetModel, AChoiceHoldsForTheSessionAndIsAskedForAtOnce) {
    Session s;
    s.type("Good morning");
    s.answer(0, "早上好");
    ASSERT_EQ(s.model.result_text(), "早上好");

    // Chosen: asked for at once, without waiting for a pause.
    s.apply(s.model.target_chosen(QStringLiteral("Japanese")));
    ASSERT_EQ(s.calls.size(), 2u);
    EXPECT_EQ(s.asked[1], "Japanese");
    EXPECT_EQ(s.model.result_kind(), ResultKind::PROCESSING) << "the old answer is not shown";
    s.answer(1, "おはよう");
    EXPECT_EQ(s.model.result_text(), "おはよう");

    // It holds for other texts, after a new session at the hotkey, and for the translation when
    // it is chosen again after another agent (which names no language).
    s.apply(s.model.show(true));
    s.type("早上好");
    EXPECT_EQ(s.asked.back(), "Japanese");
    s.answer(s.calls.size() - 1, "おはよう");
    s.apply(s.model.agent_changed(QStringLiteral("polish")));
    EXPECT_FALSE(s.model.target_offered());
    s.apply(s.model.debounce_elapsed());
    EXPECT_EQ(s.asked.back(), "");
    s.apply(s.model.agent_changed(QStringLiteral("translation")));
    EXPECT_TRUE(s.model.target_offered());
    EXPECT_EQ(s.model.target(), "Japanese");

    // Automatic again: the pair picks for the text.
    s.apply(s.model.target_chosen(QString()));
    EXPECT_EQ(s.model.target(), "English");
    EXPECT_EQ(s.asked.back(), "English");
    // Choosing the language already asked for asks for nothing new.
    const std::size_t before = s.calls.size();
    s.apply(s.model.target_chosen(QStringLiteral("English")));
    EXPECT_EQ(s.calls.size(), before);
    EXPECT_EQ(s.model.target_choice(), "English");
}

TEST(TranslationTargetModel, TheAnswerForTheOldTargetIsNeverShownNorTyped) {
    Session s;
    s.type("Good morning");  // call 0, into Chinese, still out
    s.apply(s.model.target_chosen(QStringLiteral("French")));
    EXPECT_EQ(s.cancels, 1) << "the call for the old target is given up";
    ASSERT_EQ(s.calls.size(), 2u);
    s.apply(s.model.enter());  // waits for the answer into French
    s.answer(0, "早上好");     // late: dropped
    EXPECT_TRUE(s.typed.empty());
    EXPECT_EQ(s.model.result_kind(), ResultKind::PROCESSING);
    s.answer(1, "Bonjour");
    EXPECT_EQ(s.typed, std::vector<QString>{"Bonjour"});

    // Back to a target whose answer is still shown: nothing to ask, and Enter types it.
    Session t;
    t.type("Good morning");
    t.answer(0, "早上好");
    t.apply(t.model.target_chosen(QStringLiteral("German")));
    t.apply(t.model.target_chosen(QStringLiteral("Chinese")));
    EXPECT_EQ(t.calls.size(), 2u);
    EXPECT_TRUE(t.model.answer_is_current());
    t.answer(1, "Guten Morgen");  // the German call, given up: dropped
    t.apply(t.model.enter());
    EXPECT_EQ(t.typed, std::vector<QString>{"早上好"});
}

TEST(TranslationTargetModel, ChangedSettingsAskAgainOnlyWhenTheTargetChanges) {
    Session s;
    s.type("Good morning");
    s.answer(0, "早上好");
    // A pair that picks the same language: the answer stays current.
    WindowCommands same = s.model.translation_settings_changed(pair_of(ZH_EN));
    EXPECT_FALSE(same.arm_debounce);
    EXPECT_TRUE(s.model.answer_is_current());
    // A prompt of the user's own: no language is named any more, and the text is asked again.
    WindowCommands own = s.model.translation_settings_changed(pair_of(ZH_EN, true));
    EXPECT_TRUE(own.arm_debounce);
    EXPECT_FALSE(s.model.target_offered());
    EXPECT_FALSE(s.model.answer_is_current());
}

// The window over the real AI facade (its text processor and chat client) and a local chat
// server: the language the selector shows is the one the request's instructions name.
class ComposedTranslation : public ::testing::Test {
protected:
    // `ai_services_toml` goes into the gateway's section.
    void start(const std::string& agents_toml, const std::string& ai_services_toml = {}) {
        settings_ = std::make_unique<testing::TestSettings>(
            testing::gateway_toml(server_.base_url()) + ai_services_toml + agents_toml);
        facade_ = std::make_unique<AIServiceManager>(settings_->config());
        ASSERT_TRUE(facade_->initialize());
        agents_ = agent_text_service(*facade_);
        FloatingWindowServices services;
        services.settings = &settings_->store();
        services.agents = agents_.get();
        services.screens = std::make_unique<testing::FakeScreens>();
        window_ = std::make_unique<ModularFloatingWindow>(std::move(services));
        window_->show_at_cursor(true);
    }
    QToolButton& selector() { return *window_->widgets().target_selector; }
    // The system message of the request number `index`.
    std::string instructions(std::size_t index) {
        return server_.requests().at(index).json()["messages"][0]["content"].get<std::string>();
    }
    void choose(const QString& language) {
        for (QAction* action : selector().menu()->actions()) {
            if (action->isCheckable() && action->data().toString() == language) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no entry for " << language.toStdString();
    }
    bool answered(const char* text) {
        return QTest::qWaitFor(
            [&] {
                return window_->model().answer_is_current() &&
                       window_->processed_text() == QString::fromUtf8(text);
            },
            10000);
    }

    ChatTestServer server_;
    std::unique_ptr<testing::TestSettings> settings_;
    std::unique_ptr<AIServiceManager> facade_;
    std::unique_ptr<AgentTextService> agents_;
    std::unique_ptr<ModularFloatingWindow> window_;
};

TEST_F(ComposedTranslation, TheSelectorShowsTheLanguageTheRequestNames) {
    struct Case {
        const char* languages;
        const char* text;
        const char* shown;  // the selector's label starts so
        const char* asked;  // in the request's instructions
    };
    const Case cases[] = {
        {R"(["English", "Chinese"])", "Good morning", "→ Chinese",
         "Translate the given text to Chinese."},
        {R"(["English", "Chinese"])", "早上好，世界", "→ English",
         "Translate the given text to English."},
        {R"(["Russian", "English"])", "Hello there", "→ Russian",
         "Translate the given text to Russian."},
        {R"(["English", "German"])", "Guten Morgen", "English ⇄ German",
         "If the given text is in English, translate it to German; otherwise translate it to "
         "English."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        server_.clear_requests();
        start(std::string("[agents.translation]\nlanguages = ") + c.languages + "\n");
        EXPECT_TRUE(selector().isVisible());
        window_->set_text(QString::fromUtf8(c.text));
        ASSERT_TRUE(answered("OK")) << window_->processed_text().toStdString();
        EXPECT_TRUE(selector().text().startsWith(QString::fromUtf8(c.shown)))
            << selector().text().toStdString();
        ASSERT_EQ(server_.request_count(), 1u);
        EXPECT_NE(instructions(0).find(c.asked), std::string::npos) << instructions(0);
        window_.reset();
    }
}

// Streamed and whole answers alike.
class ComposedChoice : public ComposedTranslation, public ::testing::WithParamInterface<bool> {};

TEST_P(ComposedChoice, AChosenLanguageIsAskedForAtOnceAndShown) {
    start("[agents.translation]\nlanguages = [\"English\", \"Chinese\"]\n",
          GetParam() ? "streaming = true\n" : "streaming = false\n");
    server_.set_handler([](const testing::RecordedRequest& request) {
        const std::string asked = request.json()["messages"][0]["content"].get<std::string>();
        return ChatReply::text(asked.find("Japanese") != std::string::npos ? "おはよう" : "早上好");
    });
    window_->set_text(QStringLiteral("Good morning"));
    ASSERT_TRUE(answered("早上好"));
    choose(QStringLiteral("Japanese"));
    // At once: well before the pause after typing (900 ms) would end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.request_count() == 2; }, 500));
    EXPECT_NE(instructions(1).find("Translate the given text to Japanese."), std::string::npos)
        << instructions(1);
    ASSERT_TRUE(answered("おはよう"));
    EXPECT_TRUE(selector().text().startsWith(QStringLiteral("→ Japanese")))
        << selector().text().toStdString();
    for (QAction* action : selector().menu()->actions()) {
        EXPECT_EQ(action->isChecked(), action->data().toString() == "Japanese")
            << action->text().toStdString();
    }

    // Another agent: the selector goes; the translation again: it is back with the choice.
    window_->set_agent_type(QStringLiteral("polish"));
    EXPECT_FALSE(selector().isVisible());
    window_->set_agent_type(QStringLiteral("translation"));
    EXPECT_TRUE(selector().isVisible());
    EXPECT_TRUE(selector().text().startsWith(QStringLiteral("→ Japanese")));
}

INSTANTIATE_TEST_SUITE_P(Answers, ComposedChoice, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "streamed" : "whole";
                         });

// Committed settings and the interface's language reach the selector while the window is open.
TEST(TranslationTargetWindow, TheSelectorFollowsTheSettingsAndTheInterfaceLanguage) {
    testing::TestSettings settings(
        "[ui]\nlanguage = \"en\"\n[agents.translation]\nlanguages = [\"English\", "
        "\"Chinese\"]\n");
    InterfaceLanguage language(settings.store());
    testing::FakeAgents agents;
    FloatingWindowServices services;
    services.settings = &settings.store();
    services.agents = &agents;
    services.screens = std::make_unique<testing::FakeScreens>();
    ModularFloatingWindow window(std::move(services));
    window.show_at_cursor(true);
    QToolButton& selector = *window.widgets().target_selector;
    window.set_text(QStringLiteral("Good morning"));
    EXPECT_TRUE(selector.text().startsWith(QStringLiteral("→ Chinese")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.model().answer_is_current(); }, 5000));

    const auto commit = [&](const SettingsDraft& draft) {
        ASSERT_TRUE(settings.store().commit(draft).ok);
        QCoreApplication::processEvents();  // LanguageChange is posted
    };
    commit({{"ui.language", Value("zh_CN")}});
    EXPECT_TRUE(selector.text().startsWith(QStringLiteral("→ 中文")))
        << selector.text().toStdString();
    EXPECT_EQ(selector.menu()->actions().front()->text(), QStringLiteral("自动（英语 ⇄ 中文）"));
    commit({{"ui.language", Value("en")}});
    EXPECT_TRUE(selector.text().startsWith(QStringLiteral("→ Chinese")));

    // Another pair: the text goes into its first language, asked for again.
    commit(
        {{"agents.translation.languages", Value(ValueList{Value("Japanese"), Value("English")})}});
    EXPECT_TRUE(selector.text().startsWith(QStringLiteral("→ Japanese")))
        << selector.text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return agents.targets().size() == 2; }, 5000));
    EXPECT_EQ(agents.targets(), (std::vector<std::string>{"Chinese", "Japanese"}));
    // A prompt of the user's own: the selector goes, and the text is asked for by that prompt.
    commit({{"agents.translation.prompt", Value("Into Klingon.")}});
    EXPECT_FALSE(selector.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return agents.targets().size() == 3; }, 5000));
    EXPECT_EQ(agents.targets().back(), "");
}

}  // namespace
}  // namespace dorvella::ui
