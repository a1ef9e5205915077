// The Agents page: the agent list, loading (the built-in agents' own prompts) and recording of
// the four values, validation, apply, reset, agents of the user's own, and "Test Agent" against
// the local chat server without blocking the main thread.

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

#include "chat_test_server.h"
#include "config/agent_defaults.h"
#include "services/ai/ai_service_manager.h"
#include "settings_test_support.h"
#include "ui/settings/pages/agent_settings_page.h"

namespace dorvella::ui {
namespace {

using namespace std::chrono_literals;
using testing::apply_page;
using testing::ChatReply;
using testing::ChatTestServer;
using testing::SettingsFile;

// Joins each entry's visible text and its item data with "=", so one list comparison checks order,
// label and agent key together: text "My Notes" with data "my_notes" gives "My Notes=my_notes".
QStringList combo_items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i) + QLatin1Char('=') + combo->itemData(i).toString();
    }
    return items;
}

// The file names polish first, yet the list keeps translation, polish, correction in front and
// puts the other agents behind them. A stored name replaces a built-in label, my_notes without a
// name gets "My Notes" made from its key, and summary is listed although it is disabled.
TEST(AgentPage, ListsTheBuiltInAgentsThenThoseOfTheSettingsEnabledOrNot) {
    SettingsFile store(R"(
[agents.polish]
name = "润色"
[agents.my_notes]
prompt = "Notes."
[agents.summary]
name = "Summary"
enabled = false
)");
    // No AI facade is passed: listing, editing and saving agents work without one, and only the
    // agent test asks for it.
    AgentSettingsPage page(store.config(), nullptr);
    EXPECT_EQ(combo_items(page.agent_combo()),
              (QStringList{"Translation=translation", "润色=polish", "Correction=correction",
                           "My Notes=my_notes", "Summary=summary"}));
    EXPECT_EQ(page.current_agent(), "translation");
    EXPECT_FALSE(page.remove_button()->isEnabled());  // built-in agents stay
}

TEST(AgentPage, EachAgentsOwnHotkeyIsShownCapturedCheckedAndSaved) {
    SettingsFile store(R"(
[agents.polish]
hotkey = "ctrl+alt+p"
)");
    AgentSettingsPage page(store.config(), nullptr);
    EXPECT_EQ(page.hotkey_field()->text(), QString());  // translation has none
    // Selects by the key stored as item data, so the step does not depend on where polish stands
    // in the list or how it is labelled.
    page.agent_combo()->setCurrentIndex(page.agent_combo()->findData(QStringLiteral("polish")));
    EXPECT_EQ(page.hotkey_field()->text(), QStringLiteral("ctrl+alt+p"));
    // Switching agents rewrites the hotkey field from code. That must not count as an edit, or
    // merely looking at polish would leave something for Apply to write.
    EXPECT_TRUE(page.get_pending_changes().empty());

    // The field takes the combination pressed.
    page.hotkey_field()->clear();
    QTest::keyClick(page.hotkey_field(), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(page.hotkey_field()->text(), QStringLiteral("ctrl+alt+g"));
    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("agents.polish.hotkey").to_string_or(""), "ctrl+alt+g");

    // A key without a modifier is no hotkey.
    page.hotkey_field()->setText(QStringLiteral("g"));
    // setText puts the bare "g" in the field without a key press, so the refusal here comes from
    // validation and not from how the field captures keys.
    const auto [valid, errors] = page.validate_settings();
    EXPECT_FALSE(valid);
    EXPECT_EQ(errors, std::vector<std::string>{"Invalid hotkey for polish: g (a modifier and a "
                                               "key, such as ctrl+alt+p)"});
    // A refused apply leaves the earlier value in place: the file still holds ctrl+alt+g from the
    // successful apply above.
    EXPECT_FALSE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("agents.polish.hotkey").to_string_or(""), "ctrl+alt+g");
}

TEST(AgentPage, LoadingAndSelectingShowTheValuesInEffectAndRecordNothing) {
    SettingsFile store(R"(
[agents.translation]
prompt = "Translate."
temperature = 0.35
max_tokens = 8000
[agents.polish]
enabled = false
)");
    AgentSettingsPage page(store.config(), nullptr);
    EXPECT_EQ(page.prompt_edit()->toPlainText(), QStringLiteral("Translate."));
    // The slider takes the integer part of temperature x 100; 0.35 x 100 rounds to exactly 35.0
    // in double arithmetic, so the slider shows 35.
    EXPECT_EQ(page.temperature_slider()->value(), 35);
    // One decimal cannot settle 0.35: the nearest double lies slightly below it and rounds to 0.3,
    // while rounding a scaled value of 3.5 gives 0.4. Both labels are accepted.
    EXPECT_TRUE(page.temperature_label()->text() == "0.3" ||
                page.temperature_label()->text() == "0.4");
    // The stored 8000 is shown as 4000, the most the field displays here. The cut value must not
    // be recorded as an edit either, which the check for empty pending changes below covers.
    EXPECT_EQ(page.max_tokens_spin()->value(), 4000);
    EXPECT_TRUE(page.enabled_checkbox()->isChecked());

    page.agent_combo()->setCurrentIndex(1);  // polish
    EXPECT_FALSE(page.enabled_checkbox()->isChecked());
    // polish stores only its enabled flag, so its temperature falls back to 0.3, shown as 0.3 x
    // 100 = 30, and not to the 35 of the agent selected before.
    EXPECT_EQ(page.temperature_slider()->value(), 30);
    // Without a prompt of its own, polish shows the instructions it runs with.
    EXPECT_EQ(page.prompt_edit()->toPlainText(),
              QString::fromUtf8(builtin_agent("polish")->prompt.data(),
                                static_cast<qsizetype>(builtin_agent("polish")->prompt.size())));
    // Looking is no edit: nothing is recorded, so Apply has nothing to write.
    EXPECT_TRUE(page.get_pending_changes().empty());

    // Back and forth: an agent's unapplied edits are shown again, not its stored values.
    page.agent_combo()->setCurrentIndex(0);
    page.prompt_edit()->setPlainText("Translate!");
    page.agent_combo()->setCurrentIndex(1);
    page.agent_combo()->setCurrentIndex(0);
    EXPECT_EQ(page.prompt_edit()->toPlainText(), QStringLiteral("Translate!"));
    // Only the prompt is pending. The switches between agents recorded none of the other widgets'
    // values, such as the 4000 shown for a stored 8000.
    EXPECT_EQ(page.get_pending_changes(), (ValueMap{{"agents.translation.prompt", "Translate!"}}));
}

TEST(AgentPage, ResetBringsTheBuiltInPromptBack) {
    SettingsFile store("[agents.correction]\nprompt = \"Fix it.\"\ntemperature = 0.9\n");
    AgentSettingsPage page(store.config(), nullptr);
    page.agent_combo()->setCurrentIndex(2);
    EXPECT_EQ(page.prompt_edit()->toPlainText(), QStringLiteral("Fix it."));
    // Reset acts on the selected agent's widgets and records the defaults as edits, so the apply
    // below writes them to the file as explicit values; the stored keys are not simply dropped.
    page.reset_to_defaults();
    const std::string own(builtin_agent("correction")->prompt);
    EXPECT_EQ(page.prompt_edit()->toPlainText().toStdString(), own);
    EXPECT_EQ(page.temperature_slider()->value(), 30);
    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("agents.correction.prompt"), Value(own));
    // The slider position goes back to a temperature by the factor 100: 30 is stored as 0.3.
    EXPECT_EQ(store.saved()->get("agents.correction.temperature"), Value(0.3));
}

// The rule walked through here: an enabled agent needs a prompt that is more than whitespace,
// while a disabled one may have none. The verdict follows the widgets as they stand, before
// anything is applied.
TEST(AgentPage, ValidationOfTheSelectedAgent) {
    SettingsFile store;
    AgentSettingsPage page(store.config(), nullptr);
    // A fresh installation is valid: translation shows its own prompt.
    EXPECT_EQ(page.validate_settings(), (ValidationResult{true, {}}));
    page.prompt_edit()->clear();
    EXPECT_EQ(page.validate_settings(),
              (ValidationResult{
                  false, {"System prompt for translation cannot be empty when agent is enabled"}}));
    page.enabled_checkbox()->setChecked(false);
    EXPECT_EQ(page.validate_settings(), (ValidationResult{true, {}}));
    page.enabled_checkbox()->setChecked(true);
    // Spaces and a line break alone count as an empty prompt, so the text is judged trimmed.
    page.prompt_edit()->setPlainText("  \n ");
    EXPECT_FALSE(page.validate_settings().first);
    page.prompt_edit()->setPlainText("Go.");
    EXPECT_TRUE(page.validate_settings().first);
}

TEST(AgentPage, ApplyWritesEveryEditedAgentAndSaves) {
    SettingsFile store;
    AgentSettingsPage page(store.config(), nullptr);
    page.prompt_edit()->setPlainText("Into English.");
    page.temperature_slider()->setValue(55);
    // The label rounds 0.55 to one decimal and shows 0.6, but the rounding stays in the label: the
    // value stored below is 0.55.
    EXPECT_EQ(page.temperature_label()->text(), QStringLiteral("0.6"));
    // Moves to correction with translation's edits still unapplied. The single apply that follows
    // has to write the edits of both agents, not just those of the one on show.
    page.agent_combo()->setCurrentIndex(2);
    page.max_tokens_spin()->setValue(1500);
    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("agents.translation.prompt"), Value("Into English."));
    EXPECT_EQ(store.saved()->get("agents.translation.temperature"), Value(0.55));
    EXPECT_EQ(store.saved()->get("agents.correction.max_tokens"), Value(1500));
    // Only what was edited is written.
    EXPECT_TRUE(store.saved()->get("agents.correction.prompt").is_null());
    EXPECT_TRUE(store.saved()->get("agents.polish").is_null());
}

TEST(AgentPage, AgentsOfTheUsersOwnAreAddedAndRemoved) {
    SettingsFile store("[agents.old_one]\nname = \"Old One\"\nprompt = \"Old.\"\n");
    AgentSettingsPage page(store.config(), nullptr);
    QSignalSpy status(&page, &BaseSettingsPage::status_update);

    // A key with capitals and a space is refused, and the refusal is reported in red through
    // status_update. The next attempt fails for another reason: polish is already the key of a
    // built-in agent.
    EXPECT_FALSE(page.add_agent("Bad Key", "Bad"));
    EXPECT_EQ(status.last()[1].toString(), QStringLiteral("red"));
    EXPECT_FALSE(page.add_agent("polish", "Another polish"));
    // Letters become lower case, each run of other characters becomes one underscore, and none is
    // left at the end: ": " and " " give "_" each, while the final "!" gives nothing.
    EXPECT_EQ(AgentSettingsPage::agent_key_for("Summary: 2 lines!"), "summary_2_lines");

    // Adding an agent also selects it, so the prompt set a few lines below belongs to summary
    // without a further selection.
    ASSERT_TRUE(page.add_agent("summary", "Summary"));
    EXPECT_EQ(page.current_agent(), "summary");
    EXPECT_TRUE(page.remove_button()->isEnabled());
    page.prompt_edit()->setPlainText("Summarize in two sentences.");

    page.agent_combo()->setCurrentIndex(page.agent_combo()->findData("old_one"));
    // The removed agent leaves the list at once and the selection falls back to translation. The
    // prompt typed for summary before this must survive both the switch and the removal, as the
    // apply below shows.
    ASSERT_TRUE(page.remove_current_agent());
    EXPECT_EQ(page.agent_combo()->findData("old_one"), -1);
    EXPECT_EQ(page.current_agent(), "translation");
    EXPECT_FALSE(page.remove_current_agent());  // a built-in agent

    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("agents.summary.name"), Value("Summary"));
    EXPECT_EQ(store.saved()->get("agents.summary.prompt"), Value("Summarize in two sentences."));
    // Nobody touched the checkbox: a new agent is recorded as enabled from the moment it is added.
    EXPECT_EQ(store.saved()->get("agents.summary.enabled"), Value(true));
    EXPECT_TRUE(store.saved()->get("agents.old_one").is_null());
    // Searches the raw text, so an empty [agents.old_one] table left behind would also fail; the
    // null read above could not tell that apart from a full removal.
    EXPECT_EQ(store.file_text().find("old_one"), std::string::npos);
}

TEST(AgentPage, ANameWithoutAsciiLettersGetsAKeyOfItsOwnAndKeepsItsName) {
    SettingsFile store("[agents.agent_1]\nname = \"旧\"\nprompt = \"Old.\"\n");
    AgentSettingsPage page(store.config(), nullptr);
    struct Case {
        const char* name;
        const char* key;
    };
    // agent_1 is taken by the stored agent, so the first free numbered key is agent_2. It serves
    // names that leave no usable characters ("总结", "!!!") and also "Translation", whose plain key
    // is already in use.
    for (const Case& c : {Case{"总结", "agent_2"}, Case{"Summary 2", "summary_2"},
                          Case{"Translation", "agent_2"}, Case{"!!!", "agent_2"}}) {
        // Asking for a key reserves nothing, which is why three of the cases can all get agent_2.
        // Only add_agent takes it, and the last check of the test then gets agent_3.
        EXPECT_EQ(page.new_agent_key(c.name), c.key) << c.name;
    }
    ASSERT_TRUE(page.add_agent(page.new_agent_key("总结"), "总结"));
    EXPECT_EQ(page.agent_combo()->currentText(), QStringLiteral("总结"));
    page.prompt_edit()->setPlainText("用三句话总结。");
    ASSERT_TRUE(apply_page(page, store.config()));
    EXPECT_EQ(store.saved()->get("agents.agent_2.name"), Value("总结"));
    EXPECT_EQ(store.saved()->get("agents.agent_2.prompt"), Value("用三句话总结。"));
    EXPECT_EQ(page.new_agent_key("总结"), "agent_3");
}

TEST(AgentPage, TestAgentWithoutFacadeOrInput) {
    SettingsFile store;
    AgentSettingsPage page(store.config(), nullptr);
    page.test_button()->click();
    EXPECT_EQ(page.test_output()->toPlainText(),
              QStringLiteral("AI service manager not available"));

    // The facade is not initialized, and need not be: blank input is refused before a request is
    // made. It is declared ahead of the page so that it outlives the page that is given its
    // address.
    AIServiceManager facade(store.config());
    AgentSettingsPage with_facade(store.config(), &facade);
    with_facade.test_input()->setPlainText("   ");
    with_facade.test_button()->click();
    EXPECT_EQ(with_facade.test_output()->toPlainText(), QStringLiteral("Please enter test input"));
}

TEST(AgentPage, TestAgentWaitsForASlowModelOffTheMainThread) {
    ChatTestServer server;
    // The delayed reply has to be queued before the click, because the request goes out as soon as
    // the test starts.
    server.enqueue(ChatReply::text("Hello world").after(1500ms));
    SettingsFile store("[ai_services]\nai_gateway_url = \"" + server.base_url() +
                       "/v1\"\nai_gateway_api_key = \"gw-key\"\n[agents.translation]\nprompt = "
                       "\"Into English.\"\n");
    AIServiceManager facade(store.config());
    ASSERT_TRUE(facade.initialize());
    AgentSettingsPage page(store.config(), &facade);
    // Both spies must be connected before the click: the "Testing..." status is emitted while the
    // click is still being handled and would otherwise be missed.
    QSignalSpy status(&page, &BaseSettingsPage::status_update);
    QSignalSpy finished(&page, &AgentSettingsPage::agent_test_finished);

    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    // A free main thread could fire this about 1500 / 20 = 75 times during the reply. The check
    // below asks for more than 20, which leaves room for a slow machine, while a blocked event
    // loop would fall far short.
    probe.start(20);

    page.test_input()->setPlainText("你好世界");
    page.test_button()->click();
    // Checked before the event loop runs again, so the button must be disabled within the click
    // itself; a second test cannot be started while one is running.
    EXPECT_FALSE(page.test_button()->isEnabled());
    EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Testing translation agent..."));
    ASSERT_TRUE(finished.wait(15000));

    // The probe timer kept firing on the main thread while the model took 1.5 s.
    EXPECT_GT(ticks, 20);
    EXPECT_TRUE(page.test_button()->isEnabled());
    EXPECT_EQ(page.test_output()->toPlainText(), QStringLiteral("Hello world"));
    EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Agent test completed"));
    // Exactly one request, and an ASSERT because requests()[0] is read next. The agent's prompt
    // goes first in the messages and the test input second.
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].json()["messages"][0]["content"], "Into English.");
    EXPECT_EQ(server.requests()[0].json()["messages"][1]["content"], "你好世界");
}

TEST(AgentPage, TestAgentWithoutCredentialsShowsTheInputItself) {
    SettingsFile store;
    AIServiceManager facade(store.config());
    ASSERT_TRUE(facade.initialize());
    AgentSettingsPage page(store.config(), &facade);
    QSignalSpy finished(&page, &AgentSettingsPage::agent_test_finished);
    page.test_input()->setPlainText("unchanged");
    page.test_button()->click();
    // wait() counts only emissions that arrive while it runs, so even this answer, which needs no
    // server, has to be signalled after the click has returned.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(page.test_output()->toPlainText(), QStringLiteral("unchanged"));
}

}  // namespace
}  // namespace dorvella::ui
