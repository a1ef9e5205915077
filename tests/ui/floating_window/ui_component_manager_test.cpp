// The widget registry and the agent selector.

#include "ui/windows/floating_window/ui_component_manager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "fake_window_services.h"
#include "test_settings/test_settings.h"
#include "ui/app_resources.h"

namespace dorvella::ui {
namespace {

using testing::FakeAgents;

// Drives a UIComponentManager against real Qt widgets and checks what ends up in them: the
// selector's rows, the style sheets, and the widgets registered under string names. The helper
// below flattens a combo box into pairs of shown text and stored agent id, in row order, so one
// comparison covers names, ids, order and row count. Each test builds its own window and manager,
// so nothing carries over between them. A widget has to be created through the manager before it
// can be looked up, and after cleanup the lookup gives null again.
std::vector<std::pair<QString, QString>> items(const QComboBox& box) {
    std::vector<std::pair<QString, QString>> out;
    for (int i = 0; i < box.count(); ++i) {
        out.emplace_back(box.itemText(i), box.itemData(i).toString());
    }
    return out;
}

using Items = std::vector<std::pair<QString, QString>>;

TEST(UIComponentManager, SelectorNamesAgentsFromSettingsOrTitleCase) {
    // Two shapes of setting: my_agent is a plain string and carries no name, so its id is
    // title-cased, with the underscore kept ("My_Agent"); translation is a table whose name is
    // shown as it stands. "polish" has no entry at all and becomes "Polish".
    testing::TestSettings settings(
        "[agents]\nmy_agent = \"plain text\"\n[agents.translation]\nname = \"翻译\"\n");
    QWidget window;
    UIComponentManager manager(&window, &settings.config());
    QComboBox box;
    FakeAgents agents;
    agents.agents = {"translation", "polish", "my_agent"};
    manager.populate_function_selector(&box, &agents);
    EXPECT_EQ(items(box),
              (Items{{"翻译", "translation"}, {"Polish", "polish"}, {"My_Agent", "my_agent"}}));
    // Each agent's picture is one the program carries (no emoji in the text): the globe, the
    // sparkles, and a note for an agent of the user's own.
    const auto image = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16), 2.0).toImage(); };
    const UiIcon expected[] = {UiIcon::GLOBE, UiIcon::SPARKLES, UiIcon::NOTE};
    for (int i = 0; i < box.count(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(box.itemIcon(i).isNull());
        // QIcon has no equality operator, so the rendered pixels are compared.
        EXPECT_EQ(image(box.itemIcon(i)), image(ui_icon(expected[i])));
        // 16x16 at a device pixel ratio of 2.0 is 32x32 real pixels.
        EXPECT_EQ(box.itemIcon(i).pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
    }
    // Guards the loop above: if all icons rendered alike, its comparisons would prove nothing.
    EXPECT_NE(image(ui_icon(UiIcon::GLOBE)), image(ui_icon(UiIcon::NOTE)));
}

TEST(UIComponentManager, SelectorFallsBackToTheDefaultAgentsWithoutIcons) {
    QWidget window;
    UIComponentManager manager(&window, nullptr);
    QComboBox box;
    FakeAgents none;
    // A provider that is present but lists no agents must give the same rows as no provider.
    none.agents.clear();
    const Items defaults{{"翻译", "translation"}, {"润色", "polish"}, {"纠错", "correction"}};
    manager.populate_function_selector(&box, &none);
    EXPECT_EQ(items(box), defaults);
    // The same box is filled again: still three rows, not six, so populating replaces the old
    // ones.
    manager.populate_function_selector(&box, nullptr);
    EXPECT_EQ(items(box), defaults);
    // A fallback entry is id first, then name, the reverse of the pairs items() returns.
    manager.populate_function_selector(&box, nullptr, AgentFallback{{"x", "Only"}});
    EXPECT_EQ(items(box), (Items{{"Only", "x"}}));
}

// A theme map styles the window and the widgets that exist; entries it lacks take their
// defaults, and widgets never built are skipped.
TEST(UIComponentManager, ThemeStylingUsesTheMapsColoursOrTheDefaults) {
    QWidget window;
    UIComponentManager manager(&window, nullptr);
    manager.setup_main_layout()->addWidget(manager.create_input_area());
    // Connected before the first styling, so that both signals are counted.
    QSignalSpy applied(&manager, &UIComponentManager::theme_applied);

    manager.apply_theme_styling(ValueMap{{"background_color", Value("#101010")},
                                         {"text_color", Value("#eeeeee")},
                                         {"border_color", Value("#202020")},
                                         {"cursor_color", Value("#ff0000")},
                                         {"name", Value("night")}});
    EXPECT_EQ(window.styleSheet(),
              "background-color: #101010; border-radius: 12px; color: #eeeeee;");
    const QString input = manager.get_component("input_text")->styleSheet();
    EXPECT_TRUE(input.contains("border: 1px solid #202020;")) << input.toStdString();
    EXPECT_TRUE(input.contains("color: #eeeeee;")) << input.toStdString();
    // cursor_color ends up as the border of the focused box.
    EXPECT_TRUE(input.contains("QTextEdit:focus { border: 2px solid #ff0000; }"))
        << input.toStdString();
    EXPECT_EQ(manager.get_component("result_label"), nullptr);  // not built, not styled

    // An empty map goes back to the defaults and keeps nothing of the night theme; with no name,
    // the signal reports "custom".
    manager.apply_theme_styling(ValueMap{});
    EXPECT_EQ(window.styleSheet(),
              "background-color: rgba(0, 0, 0, 0.8); border-radius: 12px; color: white;");
    EXPECT_TRUE(manager.get_component("input_text")
                    ->styleSheet()
                    .contains("QTextEdit:focus { border: 2px solid #3B82F6; }"));
    // Stops here on a wrong count, since at(1) below needs two entries.
    ASSERT_EQ(applied.count(), 2);
    EXPECT_EQ(applied.at(0).at(0).toString(), "night");
    EXPECT_EQ(applied.at(1).at(0).toString(), "custom");
}

TEST(UIComponentManager, BuildsTheWidgetTreeWithItsTextsAndForgetsItOnCleanup) {
    QWidget window;
    UIComponentManager manager(&window, nullptr);
    QVBoxLayout* main = manager.setup_main_layout();
    main->addLayout(manager.create_toolbar_layout());
    main->addWidget(manager.create_input_area());
    auto [separator, container] = manager.create_result_area();
    manager.create_hidden_controls();

    auto* input = manager.component<QTextEdit>("input_text");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->placeholderText(), "点击输入需要翻译的内容");
    EXPECT_EQ(input->height(), 56);
    EXPECT_EQ(manager.get_component("voice_button")->toolTip(), "点击开始语音输入");
    EXPECT_EQ(manager.get_component("clear_button")->toolTip(),
              "Clear content and return to initial state");
    EXPECT_EQ(manager.get_component("upload_button")->toolTip(),
              "Upload result (same as Enter key)");
    // The window is never shown, so isVisible() would be false for its children in any case;
    // isHidden() asks for the widget's own state.
    EXPECT_TRUE(separator->isHidden());
    EXPECT_TRUE(container->isHidden());
    EXPECT_EQ(main->contentsMargins(), QMargins(12, 8, 12, 8));

    manager.cleanup();
    // The window is still alive here, so the nulls come from cleanup() and not from its
    // destruction.
    EXPECT_EQ(manager.get_component("input_text"), nullptr);
    EXPECT_EQ(manager.get_layout("main"), nullptr);
}

}  // namespace
}  // namespace dorvella::ui
