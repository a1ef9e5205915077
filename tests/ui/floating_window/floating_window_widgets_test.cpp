// The window's widgets and the agent selector.

#include "ui/windows/floating_window/floating_window_widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "fake_window_services.h"
#include "test_settings/test_settings.h"
#include "ui/app_resources.h"

namespace dorvella::ui {
namespace {

using testing::FakeAgents;

// Checks the entries populate_agent_selector puts in a combo box and the widget tree
// FloatingWindowWidgets::build makes in a bare window. The selector tests fill a box from a fake
// agent service, then read it back here as (shown text, item data) pairs in box order. The build
// test inspects the widgets through the struct it gets back.
std::vector<std::pair<QString, QString>> items(const QComboBox& box) {
    std::vector<std::pair<QString, QString>> out;
    for (int i = 0; i < box.count(); ++i) {
        out.emplace_back(box.itemText(i), box.itemData(i).toString());
    }
    return out;
}

using Items = std::vector<std::pair<QString, QString>>;

TEST(FloatingWindowWidgets, SelectorNamesAgentsFromSettingsOrTitleCase) {
    // Only translation has a table with a name. The plain string under my_agent offers none, so
    // its label comes from the id, with a capital after the underscore too.
    testing::TestSettings settings(
        "[agents]\nmy_agent = \"plain text\"\n[agents.translation]\nname = \"翻译\"\n");
    QComboBox box;
    FakeAgents agents;
    agents.agents = {"translation", "polish", "my_agent"};
    populate_agent_selector(box, &agents, &settings.config());
    EXPECT_EQ(items(box),
              (Items{{"翻译", "translation"}, {"Polish", "polish"}, {"My_Agent", "my_agent"}}));
    // Each agent's picture is one the program carries (no emoji in the text): the globe, the
    // sparkles, and a note for an agent of the user's own.
    const auto image = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16), 2.0).toImage(); };
    const UiIcon expected[] = {UiIcon::GLOBE, UiIcon::SPARKLES, UiIcon::NOTE};
    for (int i = 0; i < box.count(); ++i) {
        SCOPED_TRACE(i);
        // Two null images compare equal, so a missing icon has to stop the test before the
        // comparison.
        ASSERT_FALSE(box.itemIcon(i).isNull());
        EXPECT_EQ(image(box.itemIcon(i)), image(ui_icon(expected[i])));
        // 16x16 at a pixel ratio of 2.0 is 32x32 device pixels.
        EXPECT_EQ(box.itemIcon(i).pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
    }
    // If both icons gave one picture, the loop above could not tell them apart.
    EXPECT_NE(image(ui_icon(UiIcon::GLOBE)), image(ui_icon(UiIcon::NOTE)));
}

TEST(FloatingWindowWidgets, SelectorFallsBackToTheDefaultAgentsWithoutIcons) {
    QComboBox box;
    FakeAgents none;
    none.agents.clear();
    const Items defaults{{"翻译", "translation"}, {"润色", "polish"}, {"纠错", "correction"}};
    populate_agent_selector(box, &none, nullptr);
    EXPECT_EQ(items(box), defaults);
    // Refilling the same box must replace its entries: appending would leave six.
    populate_agent_selector(box, nullptr, nullptr);
    EXPECT_EQ(items(box), defaults);
    // A fallback entry is id first, then name, the reverse of what items() returns.
    populate_agent_selector(box, nullptr, nullptr, AgentFallback{{"x", "Only"}});
    EXPECT_EQ(items(box), (Items{{"Only", "x"}}));
}

TEST(FloatingWindowWidgets, BuildsTheWidgetTreeWithItsTexts) {
    QWidget window;
    const FloatingWindowWidgets w = FloatingWindowWidgets::build(window);

    ASSERT_NE(w.input, nullptr);
    // English, the language of a test without a translator (the window's Chinese placeholder
    // is its translation).
    EXPECT_EQ(w.input->placeholderText(), "Click here and type the text to translate");
    EXPECT_EQ(w.input->height(), 56);
    EXPECT_EQ(w.voice_button->toolTip(), "Click to start dictation");
    EXPECT_EQ(w.clear_button->toolTip(), "Clear content and return to initial state");
    EXPECT_EQ(w.upload_button->toolTip(), "Upload result (same as Enter key)");
    // The window is never shown, so isVisible() would be false for its children regardless.
    EXPECT_TRUE(w.result_separator->isHidden());
    EXPECT_TRUE(w.result_container->isHidden());
    EXPECT_EQ(w.layout->contentsMargins(), QMargins(12, 8, 12, 8));
    EXPECT_EQ(window.layout(), w.layout);
}

}  // namespace
}  // namespace dorvella::ui
