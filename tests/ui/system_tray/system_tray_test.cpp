// The tray over a fake model service and a fake floating window: the menu, the "Switch Model"
// submenu (categories, sorting, rebuilds), activation, model switches with their check marks
// and notifications, Exit, and the icon.

#include "ui/system_tray/system_tray.h"
#include "ui/app_resources.h"
#include "ui/windows/floating_window/recent_answers.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "config/config_manager.h"
#include "fake_data_protection.h"
#include "fake_injection.h"
#include "fake_tray_services.h"
#include "log_capture.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::ui {
namespace {

using testing::FakeTrayModels;
using testing::FakeTrayWindow;
using testing::model_info;
using testing::with;
using Switch = FakeTrayModels::Switch;

// Drives the tray without a desktop: menu entries are triggered and icon signals emitted from
// code, and the results are read from the menus, the fakes, the captured log and the recorded
// balloons. The fixture holds the models, the current model and the settings that the next tray
// will start with, so a test changes those first and then calls make_tray. After that it reaches
// the running tray's service and window through raw pointers. Menus are flattened into lines of
// text so that order, check marks and disabled entries are compared in one step. The last tests
// draw the icon and need no tray object.
struct Message {
    std::string title;
    std::string text;
    int duration;
    bool operator==(const Message&) const = default;
};

// Records the balloons instead of showing them.
class RecordingTray final : public SystemTray {
public:
    using SystemTray::SystemTray;
    // In the order the tray presented them; one entry per balloon.
    std::vector<Message> messages;

protected:
    // Does not call the base class, so no balloon reaches the desktop. The tray consults the
    // notification setting before it gets here, which is why an empty list proves that the setting
    // was obeyed.
    void present_message(const QString& title, const QString& message, int duration) override {
        messages.push_back({title.toStdString(), message.toStdString(), duration});
    }
};

// One line per entry: "---" for a separator, "> title" for a submenu, "[x] " or "[ ] " before a
// checkable entry, " (disabled)" after a disabled one.
std::vector<std::string> entries(const QMenu* menu) {
    std::vector<std::string> lines;
    for (QAction* action : menu->actions()) {
        // Handled first, so that a separator never picks up a prefix or the disabled suffix.
        if (action->isSeparator()) {
            lines.emplace_back("---");
            continue;
        }
        // The marks add up in a fixed order: a checked, disabled entry "A" reads "[x] A
        // (disabled)".
        std::string line = action->menu() != nullptr ? "> " : "";
        if (action->isCheckable()) {
            line += action->isChecked() ? "[x] " : "[ ] ";
        }
        line += action->text().toStdString();
        if (!action->isEnabled()) {
            line += " (disabled)";
        }
        lines.push_back(line);
    }
    return lines;
}

// The "Switch Model" submenu with its nested submenus flattened: "OpenAI / [x] A".
std::vector<std::string> model_lines(const QMenu* model_menu) {
    std::vector<std::string> lines;
    for (QAction* action : model_menu->actions()) {
        // A nested menu gives one line per entry, prefixed with its title, and no line of its own;
        // an empty nested menu therefore leaves no trace in the result.
        if (QMenu* nested = action->menu()) {
            for (const std::string& entry : entries(nested)) {
                lines.push_back(action->text().toStdString() + " / " + entry);
            }
        } else {
            // Check marks are not written for top-level entries, since the models sit in the
            // nested menus.
            std::string line = action->isSeparator() ? "---" : action->text().toStdString();
            if (!action->isSeparator() && !action->isEnabled()) {
                line += " (disabled)";
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// Compares the whole text, including any doubled ampersand, and does not look into submenus.
// Returns null when nothing matches.
QAction* find_action(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Each test gets a fresh fixture with its own folder. Trays are locals of the test body, so they
// are gone before the configuration and the folder are destroyed.
class SystemTrayTest : public ::testing::Test {
protected:
    // Copies the fixture's models and current model into a new service, so later changes to
    // models_ or current_ do not reach this tray. A second call redirects fake_models_ and
    // fake_window_ to the newer tray's fakes.
    std::unique_ptr<RecordingTray> make_tray(bool with_models = true, bool with_window = true) {
        auto models = std::make_unique<FakeTrayModels>();
        models->models = models_;
        models->current = current_;
        fake_models_ = models.get();
        auto window = std::make_unique<FakeTrayWindow>();
        fake_window_ = window.get();
        // Resetting destroys the fake, so the raw pointer has to be cleared along with it.
        if (!with_models) {
            models.reset();
            fake_models_ = nullptr;
        }
        if (!with_window) {
            window.reset();
            fake_window_ = nullptr;
        }
        return std::make_unique<RecordingTray>(*config(), std::move(window), std::move(models));
    }

    // Created on first use, so that a test can write the settings file before the store reads it.
    ConfigManager* config() {
        if (!config_) {
            config_ = std::make_unique<ConfigManager>(
                dir_.path(), std::make_shared<testing::FakeDataProtection>());
        }
        return config_.get();
    }

    // Replaces the whole file and drops the cached store, so the next config() reads the new text.
    // Call it before make_tray: a tray already built was given a reference to the store dropped
    // here.
    void write_settings(const std::string& toml) {
        std::ofstream(dir_ / "settings.toml") << toml;
        config_.reset();
    }

    // Declared before the store, so the folder is removed after the store is destroyed.
    testing::TempDir dir_;
    std::unique_ptr<ConfigManager> config_;
    // The order matters: the submenu lists providers as they first appear here, DeepSeek and then
    // OpenAI.
    ValueMap models_{
        {"deepseek-chat", model_info("DeepSeek Chat", "DeepSeek", "chat", "Fast general chat")},
        {"gpt-4o", model_info("GPT-4o", "OpenAI", "chat")},
        {"deepseek-coder", model_info("DeepSeek Coder", "DeepSeek", "code")},
    };
    std::optional<std::string> current_ = "gpt-4o";
    // Both point into objects owned by the most recently built tray and must not be used after it
    // is gone.
    FakeTrayModels* fake_models_ = nullptr;
    FakeTrayWindow* fake_window_ = nullptr;
};

TEST_F(SystemTrayTest, MenuHasItsEntriesInOrderAndTheSubmenuOnlyWithAFacade) {
    auto tray = make_tray();
    EXPECT_EQ(entries(tray->tray_menu()),
              (std::vector<std::string>{"Show Floating Window", "---", "> Switch Model", "---",
                                        "Settings...", "---", "About (disabled)", "---", "Exit"}));
    EXPECT_EQ(tray->tray_icon()->contextMenu(), tray->tray_menu());
    EXPECT_EQ(tray->tray_icon()->toolTip(), QStringLiteral("Dorvella Tool"));
    // Building the tray does not show the icon; that takes a call to show().
    EXPECT_FALSE(tray->tray_icon()->isVisible());

    // Without a service the submenu is missing but both separators around its place remain, hence
    // two in a row.
    auto bare = make_tray(/*with_models=*/false);
    EXPECT_EQ(bare->model_menu(), nullptr);
    EXPECT_EQ(entries(bare->tray_menu()),
              (std::vector<std::string>{"Show Floating Window", "---", "---", "Settings...", "---",
                                        "About (disabled)", "---", "Exit"}));
    bare->refresh_model_menu();  // nothing to rebuild
    EXPECT_EQ(bare->model_menu(), nullptr);
}

// A row of the submenu test: the models and current model given to the service, and the flattened
// submenu they must give.
struct SubmenuCase {
    const char* name;
    ValueMap models;
    std::optional<std::string> current;
    std::vector<std::string> expected;
};

TEST_F(SystemTrayTest, RecentAnswersAreListedNewestFirstAndAClickCopiesOneKeptOutOfHistories) {
    auto tray = make_tray();
    RecentAnswers recent;
    testing::Timeline timeline;
    auto clipboard = std::make_shared<testing::FakeClipboard>(timeline);
    // Stands for something the user copied earlier, to show that opening the menu leaves it alone.
    clipboard->text = "user's text";
    tray->set_recent_answers(&recent, clipboard);
    ASSERT_NE(tray->recent_menu(), nullptr);
    EXPECT_EQ(entries(tray->tray_menu())[1], "> Recent Answers");

    // The list is filled when the submenu is about to open, so the signal is emitted by hand
    // before each reading.
    emit tray->recent_menu()->aboutToShow();
    EXPECT_EQ(entries(tray->recent_menu()), std::vector<std::string>{"No answers yet (disabled)"});

    recent.add({"hello", "translation", "Bonjour"});
    // 60 letters followed by an ampersand and a line break, to make the entry too long for the
    // menu.
    recent.add(
        {"long", "polish", QString(60, QLatin1Char('x')) + QStringLiteral(" & more\non a line")});
    emit tray->recent_menu()->aboutToShow();
    const std::vector<std::string> shown = entries(tray->recent_menu());
    ASSERT_EQ(shown.size(), 2u);
    // Cut to 50 characters: 49 letters and the ellipsis. The ampersand and the line break lie
    // beyond the cut.
    EXPECT_EQ(shown[0], std::string(49, 'x') + "\u2026");
    EXPECT_EQ(shown[1], "Bonjour");
    EXPECT_TRUE(clipboard->text == "user's text");

    // Index 1 is the older answer, so this also shows that an entry copies its own answer and not
    // simply the latest.
    tray->recent_menu()->actions()[1]->trigger();
    EXPECT_EQ(clipboard->text, "Bonjour");
    // The copy is marked secret on the clipboard, which is what keeps it out of clipboard
    // histories.
    EXPECT_TRUE(clipboard->secret);
}

TEST_F(SystemTrayTest, SubmenuGroupsByProviderAndSortsByName) {
    // Providers appear in the order of their first model: gpt-b puts OpenAI ahead of DeepSeek
    // although gpt-a comes last, and A is then sorted before B. The category does not split a
    // group, as "chat" and "reasoning" share the OpenAI menu. A provider_name replaces the
    // provider in the title, with its ampersand doubled because Qt would read a single one as a
    // shortcut mark. A missing name falls back to the id and a missing provider to "Unknown".
    const std::vector<SubmenuCase> cases{
        {"providers in registry order, names sorted within",
         {{"gpt-b", model_info("B", "OpenAI", "chat")},
          {"ds", model_info("DeepSeek Chat", "DeepSeek", "chat")},
          {"gpt-a", model_info("A", "OpenAI", "reasoning")}},
         "gpt-a",
         {"OpenAI / [x] A", "OpenAI / [ ] B", "DeepSeek / [ ] DeepSeek Chat", "---",
          "Refresh Models", "Current: A (disabled)"}},
        {"the name the user gave a provider of their own",
         {{"local/llama3:8b",
           with(model_info("llama3:8b", "local", "chat"), "provider_name", "Ollama & co")},
          {"local/qwen2.5",
           with(model_info("qwen2.5", "local", "chat"), "provider_name", "Ollama & co")},
          {"c", model_info("Chat", "Qwen", "chat")}},
         "local/qwen2.5",
         {"Ollama && co / [ ] llama3:8b", "Ollama && co / [x] qwen2.5", "Qwen / [ ] Chat", "---",
          "Refresh Models", "Current: qwen2.5 (disabled)"}},
        {"no name, no provider",
         {{"bare-model", model_info("", "", "")}, {"x", model_info("X", "Qwen", "code")}},
         "bare-model",
         {"Unknown / [x] bare-model", "Qwen / [ ] X", "---", "Refresh Models",
          "Current: bare-model (disabled)"}},
        {"a current model outside the list shows its id and checks nothing",
         {{"m", model_info("M", "Qwen", "chat")}},
         "gone",
         {"Qwen / [ ] M", "---", "Refresh Models", "Current: gone (disabled)"}},
    };
    for (const SubmenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before make_tray, which copies both into the new service.
        models_ = c.models;
        current_ = c.current;
        auto tray = make_tray();
        EXPECT_EQ(model_lines(tray->model_menu()), c.expected);
        // Every model has one action, found both by id and in the group that makes the check marks
        // exclusive.
        EXPECT_EQ(tray->model_actions().size(), c.models.size());
        EXPECT_EQ(tray->model_action_group()->actions().size(),
                  static_cast<qsizetype>(c.models.size()));
    }
}

TEST_F(SystemTrayTest, RefreshModelsAsksTheControllerEvenWithoutModels) {
    for (const bool with_models : {true, false}) {
        // The fixture stays emptied from here on, so the pass with models has to come first. The
        // service itself is present in both passes; only its list is empty.
        if (!with_models) {
            models_ = {};
            current_.reset();
        }
        auto tray = make_tray();
        QSignalSpy asked(tray.get(), &SystemTray::refresh_models_requested);
        QAction* refresh = find_action(tray->model_menu(), QStringLiteral("Refresh Models"));
        // Stops the test here rather than triggering a null action.
        ASSERT_NE(refresh, nullptr);
        refresh->trigger();
        EXPECT_EQ(asked.count(), 1);
    }
}

TEST_F(SystemTrayTest, EntriesCarryTheDescriptionAsToolTip) {
    auto tray = make_tray();
    EXPECT_EQ(tray->model_actions().at("deepseek-chat")->toolTip(),
              QStringLiteral("Fast general chat"));
    EXPECT_EQ(tray->model_actions().at("gpt-4o")->toolTip(),
              QStringLiteral("No description available"));
    // In an exclusive group Qt unchecks the previous model when another is checked.
    EXPECT_TRUE(tray->model_action_group()->isExclusive());
}

TEST_F(SystemTrayTest, WithoutModelsTheSubmenuSaysSoAndNothingElse) {
    models_ = {};
    current_.reset();
    auto tray = make_tray();
    // No "Current:" line either, since there is no current model to name.
    EXPECT_EQ(model_lines(tray->model_menu()),
              (std::vector<std::string>{"No models available - Check credentials (disabled)", "---",
                                        "Refresh Models"}));
    EXPECT_TRUE(tray->model_actions().empty());
}

TEST_F(SystemTrayTest, AFacadeThatCannotListItsModelsLeavesAnEmptySubmenu) {
    auto models = std::make_unique<FakeTrayModels>();
    // Set before the service is handed over, because the tray already lists the models while it is
    // being built.
    models->listing_throws = true;
    FakeTrayModels* fake = models.get();
    std::unique_ptr<SystemTray> tray;
    {
        testing::LogCapture log;
        // The exception must not leave the constructor: the tray is still built, with an error in
        // the log. No window is passed, as none is needed here.
        tray = std::make_unique<SystemTray>(*config(), nullptr, std::move(models));
        EXPECT_TRUE(
            log.has("UI", "system_tray", "ERROR", "Failed to setup model menu: registry locked"));
    }
    // The submenu keeps its place in the tray menu even though it could not be filled.
    EXPECT_EQ(entries(tray->tray_menu()).at(2), "> Switch Model");
    EXPECT_TRUE(tray->model_menu()->actions().isEmpty());

    testing::LogCapture log;
    tray->refresh_model_menu();
    EXPECT_TRUE(
        log.has("UI", "system_tray", "ERROR", "Failed to refresh model menu: registry locked"));
    // The failure is not remembered: once listing works again, the next refresh fills the same
    // submenu with the three models.
    fake->listing_throws = false;
    fake->models = models_;
    tray->refresh_model_menu();
    EXPECT_EQ(tray->model_actions().size(), 3u);
}

TEST_F(SystemTrayTest, RebuildingTwiceKeepsOneSubmenuInPlaceWithThePresentModels) {
    auto tray = make_tray();
    // A QPointer turns null when its object is deleted, which lets the end of the test see that
    // the old nested menu is really gone.
    QPointer<QMenu> old_chat = tray->model_menu()->actions().at(0)->menu();
    QMenu* const model_menu = tray->model_menu();

    // One model stays, two go and one is new, and Qwen now comes before DeepSeek.
    fake_models_->models = {{"qwen-max", model_info("Qwen Max", "Qwen", "chat")},
                            {"deepseek-chat", model_info("DeepSeek Chat", "DeepSeek", "chat")}};
    fake_models_->current = "qwen-max";
    // Twice on purpose: a rebuild that added to the menu instead of replacing its content would
    // leave duplicates.
    tray->refresh_model_menu();
    tray->refresh_model_menu();

    const auto top = entries(tray->tray_menu());
    EXPECT_EQ(std::count(top.begin(), top.end(), "> Switch Model"), 1);
    EXPECT_EQ(top.at(2), "> Switch Model");
    // The submenu object itself survives; only its content is rebuilt.
    EXPECT_EQ(tray->model_menu(), model_menu);
    EXPECT_EQ(model_lines(tray->model_menu()),
              (std::vector<std::string>{"Qwen / [x] Qwen Max", "DeepSeek / [ ] DeepSeek Chat",
                                        "---", "Refresh Models", "Current: Qwen Max (disabled)"}));
    EXPECT_EQ(tray->model_actions().size(), 2u);
    // Actions of the replaced models must have left the group too, otherwise it would hold more
    // than two.
    EXPECT_EQ(tray->model_action_group()->actions().size(), 2);
    EXPECT_EQ(tray->model_action_group()->checkedAction(), tray->model_actions().at("qwen-max"));

    // The replaced nested menus are released once the event loop runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old_chat.isNull());
    // One nested menu each for Qwen and DeepSeek; leftovers from the first of the two rebuilds
    // would raise the count.
    EXPECT_EQ(tray->model_menu()->findChildren<QMenu*>().size(), 2);
}

TEST_F(SystemTrayTest, OnlyADoubleClickShowsTheFloatingWindow) {
    // The number is how many times the window must be shown for that kind of click.
    const std::vector<std::pair<QSystemTrayIcon::ActivationReason, int>> cases{
        {QSystemTrayIcon::Trigger, 0},     {QSystemTrayIcon::MiddleClick, 0},
        {QSystemTrayIcon::Context, 0},     {QSystemTrayIcon::Unknown, 0},
        {QSystemTrayIcon::DoubleClick, 1},
    };
    for (const auto& [reason, shows] : cases) {
        SCOPED_TRACE(static_cast<int>(reason));
        // A new tray for each kind of click, so the window's counter starts at zero.
        auto tray = make_tray();
        QSignalSpy requested(tray.get(), &SystemTray::show_floating_window_requested);
        // Emitted directly on the icon, so no desktop tray is needed.
        emit tray->tray_icon()->activated(reason);
        EXPECT_EQ(fake_window_->shows, shows);
        // The signal goes along with the window: both happen once, or neither does.
        EXPECT_EQ(requested.count(), shows);
    }
}

TEST_F(SystemTrayTest, ShowFloatingWindowEntryShowsItAndSignalsEvenWithoutAWindow) {
    auto tray = make_tray();
    QSignalSpy requested(tray.get(), &SystemTray::show_floating_window_requested);
    find_action(tray->tray_menu(), QStringLiteral("Show Floating Window"))->trigger();
    EXPECT_EQ(fake_window_->shows, 1);
    EXPECT_EQ(requested.count(), 1);

    // From here fake_window_ is null, so the signal is the only thing left to check.
    auto windowless = make_tray(/*with_models=*/true, /*with_window=*/false);
    QSignalSpy windowless_requested(windowless.get(), &SystemTray::show_floating_window_requested);
    emit windowless->tray_icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(windowless_requested.count(), 1);
}

TEST_F(SystemTrayTest, SettingsEntryLogsAndSignals) {
    auto tray = make_tray();
    QSignalSpy requested(tray.get(), &SystemTray::show_settings_requested);
    // Started after the tray is built, so the log holds what the click wrote and not the messages
    // of construction.
    testing::LogCapture log;
    find_action(tray->tray_menu(), QStringLiteral("Settings..."))->trigger();
    EXPECT_EQ(requested.count(), 1);
    EXPECT_TRUE(log.has("UI", "system_tray", "INFO", "Settings requested from system tray"));
}

TEST_F(SystemTrayTest, SuccessfulSwitchChecksTheModelNotifiesAndLogs) {
    auto tray = make_tray();
    testing::LogCapture log;
    tray->model_actions().at("deepseek-coder")->trigger();

    // The service is asked by id, once.
    EXPECT_EQ(fake_models_->switch_calls, std::vector<std::string>{"deepseek-coder"});
    EXPECT_EQ(tray->model_action_group()->checkedAction(),
              tray->model_actions().at("deepseek-coder"));
    // The balloon names the model by its id, not by the name shown in the menu, and stays 2000 ms.
    EXPECT_EQ(tray->messages,
              (std::vector<Message>{
                  {"Model Switched", "Successfully switched to deepseek-coder", 2000}}));
    EXPECT_TRUE(
        log.has("UI", "system_tray", "INFO", "Attempting to switch model to: deepseek-coder"));
    EXPECT_TRUE(
        log.has("UI", "system_tray", "INFO", "Model successfully switched to: deepseek-coder"));
    // Logged under AI rather than UI; the names come from the service's agent list, in its order.
    EXPECT_TRUE(log.has("AI", "system_tray", "INFO",
                        "Agents reinitialized: translation, polish, correction"));
    // The "Current:" line is written when the submenu is built, not by a switch.
    EXPECT_EQ(model_lines(tray->model_menu()).back(), "Current: GPT-4o (disabled)");
}

// One way for a switch to go wrong, with the balloon, the log line and the check mark that must
// follow.
struct FailureCase {
    const char* name;
    Switch outcome;
    // Left empty, the service stays on the model it had; otherwise it reports this one after
    // refusing.
    std::optional<std::string> current_after_failure;
    Message message;
    const char* error_log;
    // Id of the model that must carry the check mark in the end.
    const char* checked_after;
};

TEST_F(SystemTrayTest, FailedSwitchPutsTheCheckMarkBackOnTheModelInUse) {
    const std::vector<FailureCase> cases{
        {"switch refused",
         Switch::Fails,
         std::nullopt,
         {"Model Switch Failed", "Failed to switch to deepseek-coder", 3000},
         "Failed to switch to model: deepseek-coder",
         "gpt-4o"},
        {"switch throws",
         Switch::Throws,
         std::nullopt,
         {"Model Switch Error", "Error switching model: model registry unavailable", 3000},
         "Error switching model to deepseek-coder: model registry unavailable",
         "gpt-4o"},
        {"refused, but the facade moved on",
         Switch::Fails,
         "deepseek-coder",
         {"Model Switch Failed", "Failed to switch to deepseek-coder", 3000},
         "Failed to switch to model: deepseek-coder",
         "deepseek-coder"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto tray = make_tray();
        // Can be set after the tray is built, since the fake reads it only when a switch is asked
        // for.
        fake_models_->outcome = c.outcome;
        fake_models_->current_after_failure = c.current_after_failure;
        testing::LogCapture log;
        // Triggering makes Qt check deepseek-coder at once, before the outcome is known, so after
        // a failure the tray has to correct the mark itself.
        tray->model_actions().at("deepseek-coder")->trigger();

        EXPECT_EQ(fake_models_->switch_calls, std::vector<std::string>{"deepseek-coder"});
        EXPECT_EQ(tray->messages, std::vector<Message>{c.message});
        EXPECT_TRUE(log.has("UI", "system_tray", "ERROR", c.error_log));
        // The third row shows where the mark comes from: the service is asked again which model is
        // current. Going back to the previously checked entry would give gpt-4o there instead of
        // deepseek-coder.
        EXPECT_EQ(tray->model_action_group()->checkedAction(),
                  tray->model_actions().at(c.checked_after));
    }
}

TEST_F(SystemTrayTest, NotificationsSwitchedOffStillSwitchAndLog) {
    // Has to come before make_tray, so that the tray is given a store that has read this file.
    write_settings("[ui.system_tray]\nshow_notifications = false\n");
    auto tray = make_tray();
    testing::LogCapture log;
    tray->model_actions().at("deepseek-chat")->trigger();
    // Tries the other two ways to a balloon as well; the setting must silence them just like the
    // one for a switch.
    tray->show_notification(QStringLiteral("Title"), QStringLiteral("Text"));
    tray->show_login_ignored_notification();

    EXPECT_TRUE(tray->messages.empty());
    // The switch itself is not affected by the setting.
    EXPECT_EQ(fake_models_->current, "deepseek-chat");
    EXPECT_TRUE(
        log.has("UI", "system_tray", "INFO", "Model successfully switched to: deepseek-chat"));
}

TEST_F(SystemTrayTest, NotificationsAreShownByDefault) {
    auto tray = make_tray();
    tray->show_notification(QStringLiteral("Title"), QStringLiteral("Text"));
    tray->show_notification(QStringLiteral("Long"), QStringLiteral("Stays"), 9000);
    tray->show_login_ignored_notification();
    // No settings file is written here, so notifications are on by default. A duration left out
    // becomes 3000 ms, while a given one, 9000, is passed on unchanged.
    EXPECT_EQ(tray->messages, (std::vector<Message>{{"Title", "Text", 3000},
                                                    {"Long", "Stays", 9000},
                                                    {SystemTray::LOGIN_IGNORED_TITLE,
                                                     SystemTray::LOGIN_IGNORED_MESSAGE,
                                                     SystemTray::LOGIN_IGNORED_DURATION_MS}}));
}

TEST_F(SystemTrayTest, ExitSignalsBeforeTheApplicationQuits) {
    auto tray = make_tray();
    std::vector<std::string> order;
    // A nested event loop still runs while the application has not been told to quit, and
    // returns at once afterwards.
    QObject::connect(tray.get(), &SystemTray::exit_requested, [&] {
        // The timer ends this inner loop with 7, a code that shows the loop really ran; any other
        // result means it returned because the application was already quitting.
        QEventLoop probe;
        QTimer::singleShot(0, &probe, [&probe] { probe.exit(7); });
        order.emplace_back(probe.exec() == 7 ? "exit_requested, still running"
                                             : "exit_requested, already quitting");
    });
    // Kept so that it can be disconnected: the application outlives this test, while the lambda
    // refers to a local vector.
    QMetaObject::Connection quit =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { order.emplace_back("quit"); });
    testing::LogCapture log;
    // Triggered from inside the event loop, because a quit requested before exec() has started
    // would have no effect.
    QTimer::singleShot(0,
                       [&] { find_action(tray->tray_menu(), QStringLiteral("Exit"))->trigger(); });
    // Its code 3 makes the check below fail instead of letting the test hang.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });  // only if Exit did not quit
    const int code = QApplication::exec();
    QObject::disconnect(quit);

    // 0 is the code of a normal quit, which sets it apart from the timer's 3.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(order, (std::vector<std::string>{"exit_requested, still running", "quit"}));
    EXPECT_TRUE(log.has("UI", "system_tray", "INFO", "Exit requested from system tray"));
}

TEST_F(SystemTrayTest, ShowAndHideReportWhetherTheDesktopHasATray) {
    auto tray = make_tray();
    testing::LogCapture log;
    tray->show();
    tray->hide();
    tray->update_auth_status();
    // The outcome depends on the machine running the test, so each branch checks the log that fits
    // it. Hiding is logged in both cases.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_TRUE(log.has("UI", "system_tray", "INFO", "System tray icon shown"));
    } else {
        EXPECT_TRUE(log.has("UI", "system_tray", "WARNING", "System tray not available"));
        EXPECT_FALSE(log.contains("System tray icon shown"));
    }
    EXPECT_TRUE(log.has("UI", "system_tray", "INFO", "System tray icon hidden"));
    EXPECT_TRUE(
        log.has("UI", "system_tray", "INFO", "External auth status update ignored (user version)"));
}

// Starts from the default "Dorvella Tool" set at construction, so the new text must replace it and
// not be added to it.
TEST_F(SystemTrayTest, TooltipCanBeReplaced) {
    auto tray = make_tray();
    tray->update_tooltip(QStringLiteral("Dorvella Tool - GPT-4o"));
    EXPECT_EQ(tray->tray_icon()->toolTip(), QStringLiteral("Dorvella Tool - GPT-4o"));
}

TEST(SystemTrayIcon, DrawnIconIsAiInTheBrandColourAtTheTopLeft) {
    const QImage image = SystemTray::draw_fallback_icon().pixmap(32, 32).toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    // Counts fully opaque pixels of exactly this colour. Smoothed letter edges are blended and do
    // not count, so the limit below is a loose "more than 10" and does not depend on the font's
    // exact shape.
    int brand = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && c.red() == 201 && c.green() == 228 && c.blue() == 126) {
                ++brand;
            }
        }
    }
    EXPECT_GT(brand, 10);
    // Both lower corners are checked, which fits letters drawn at the top left on a transparent
    // ground.
    EXPECT_EQ(image.pixelColor(31, 31).alpha(), 0);  // the rest stays transparent
    EXPECT_EQ(image.pixelColor(0, 31).alpha(), 0);
}

TEST(SystemTrayIcon, IsTheProgramsOwnIconWhateverTheWorkingFolderHolds) {
    testing::TempDir dir;
    // The working folder belongs to the whole process, so it is remembered here and restored
    // before the comparisons and before the temporary folder is removed.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
    // An icon file planted in the working folder is not taken.
    std::filesystem::create_directories(dir / "resources/icons");
    // Plain red, so that a single pixel is enough to recognise it.
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString((dir / "resources/icons/icon.png").string())));
    const QImage shown = SystemTray::create_icon().pixmap(32, 32).toImage();
    QDir::setCurrent(previous);

    // The built-in icon brought to the same size and pixel format as the one shown.
    const QImage own = QImage(QString::fromLatin1(ICON_RESOURCE))
                           .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(shown.format());
    // Makes sure the resource could be loaded; without it the size comparison below would have
    // nothing to stand on.
    ASSERT_FALSE(own.isNull());
    // Rules out the drawn letters, which would also pass the check for red.
    EXPECT_NE(shown, SystemTray::draw_fallback_icon().pixmap(32, 32).toImage());
    // Pixel (8, 8) lies inside the planted 16 by 16 image even if that were not enlarged to 32.
    EXPECT_NE(shown.pixelColor(8, 8), QColor(255, 0, 0));
    EXPECT_EQ(shown.size(), own.size());
}

}  // namespace
}  // namespace dorvella::ui
