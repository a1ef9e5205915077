// The tray menu's commands in the settings dialog (for desktops without a tray): the model in
// use among those with credentials, switched at once, and Exit.

#include "ui/windows/settings/program_controls.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "fake_tray_services.h"

namespace dorvella::ui {
namespace {

using testing::FakeTrayModels;

// Builds the controls over a scripted model service and checks what the model selector shows, what
// a choice does and what Exit signals. The helper hands the service to the widget but keeps a raw
// pointer, through which a test reads the recorded switch calls. User choices are imitated by
// moving the selector and emitting its activated signal, and the widget's own signals are caught
// by spies.
struct Controls {
    // Owned by the widget, so valid only as long as the widget lives.
    FakeTrayModels* models = nullptr;
    std::unique_ptr<ProgramControls> widget;

    explicit Controls(std::optional<std::string> current,
                      FakeTrayModels::Switch outcome = FakeTrayModels::Switch::Succeeds) {
        auto fake = std::make_unique<FakeTrayModels>();
        // The third model has no name, so the selector must fall back to its id, qwen-plus.
        fake->models = ValueMap{{"deepseek-chat", ValueMap{{"name", "DeepSeek Chat"}}},
                                {"gpt-4o-mini", ValueMap{{"name", "GPT-4o mini"}}},
                                {"qwen-plus", ValueMap{}}};
        fake->current = std::move(current);
        fake->outcome = outcome;
        // Taken before the move, which leaves the local pointer null.
        models = fake.get();
        widget = std::make_unique<ProgramControls>(std::move(fake));
    }

    QStringList shown() const {
        QStringList names;
        for (int i = 0; i < widget->model_selector()->count(); ++i) {
            names << widget->model_selector()->itemText(i);
        }
        return names;
    }
};

TEST(ProgramControls, ShowsTheModelsByNameWithTheOneInUseChosen) {
    Controls controls("gpt-4o-mini");
    EXPECT_EQ(controls.shown(), (QStringList{"DeepSeek Chat", "GPT-4o mini", "qwen-plus"}));
    EXPECT_EQ(controls.widget->model_selector()->currentText(), "GPT-4o mini");
    EXPECT_TRUE(controls.widget->model_selector()->isEnabled());
}

TEST(ProgramControls, ChoosingAModelSwitchesToItAtOnce) {
    Controls controls("deepseek-chat");
    QSignalSpy switched(controls.widget.get(), &ProgramControls::model_switched);
    // Setting the index from code does not emit activated, which Qt keeps for choices made by the
    // user, so both steps are needed to imitate one.
    controls.widget->model_selector()->setCurrentIndex(2);
    emit controls.widget->model_selector()->activated(2);
    EXPECT_EQ(controls.models->switch_calls, std::vector<std::string>{"qwen-plus"});
    // An assertion that stops the test, since the next line reads the first recorded signal.
    ASSERT_EQ(switched.count(), 1);
    EXPECT_EQ(switched[0][0].toString(), "qwen-plus");
}

// A switch that fails or throws leaves the choice on the model still in use.
TEST(ProgramControls, AFailedSwitchShowsTheModelStillInUse) {
    for (auto outcome : {FakeTrayModels::Switch::Fails, FakeTrayModels::Switch::Throws}) {
        Controls controls("deepseek-chat", outcome);
        QSignalSpy switched(controls.widget.get(), &ProgramControls::model_switched);
        // Moves the selector to GPT-4o mini first, so that the final check proves it was put back
        // to DeepSeek Chat.
        controls.widget->model_selector()->setCurrentIndex(1);
        emit controls.widget->model_selector()->activated(1);
        // The switch was really attempted, once, and yet no model_switched followed.
        EXPECT_EQ(controls.models->switch_calls.size(), 1u);
        EXPECT_EQ(switched.count(), 0);
        EXPECT_EQ(controls.widget->model_selector()->currentText(), "DeepSeek Chat");
    }
}

TEST(ProgramControls, WithoutModelsTheChoiceSaysSoAndIsOff) {
    auto fake = std::make_unique<FakeTrayModels>();
    // An empty service: no models and no current one.
    ProgramControls widget(std::move(fake));
    EXPECT_FALSE(widget.model_selector()->isEnabled());
    EXPECT_EQ(widget.model_selector()->currentText(), "No model has credentials");
}

TEST(ProgramControls, ExitAsksToEndTheProgram) {
    Controls controls("deepseek-chat");
    QSignalSpy exit(controls.widget.get(), &ProgramControls::exit_requested);
    // The click is delivered synchronously, so the signal can be counted without running an event
    // loop.
    QTest::mouseClick(controls.widget->exit_button(), Qt::LeftButton);
    EXPECT_EQ(exit.count(), 1);
    EXPECT_EQ(controls.widget->exit_button()->text(), "Exit Dorvella");
}

}  // namespace
}  // namespace dorvella::ui
