// The trigger manager: the debounced text-change trigger, the immediate triggers, the
// processing flag and the statistics.

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "ui/windows/floating_window/trigger_manager.h"

namespace dorvella::ui {
namespace {

// Short enough for quick tests, long enough to tell "fired" from "still pending".
constexpr int kShortDebounce = 100;

// Records both outcomes of a pending trigger. A spy sees just what is emitted after its creation,
// so the tests build this before their first call, and after the manager so that it goes away
// first.
struct Spies {
    explicit Spies(TriggerManager& manager)
        : triggered(&manager, &TriggerManager::processing_triggered),
          cancelled(&manager, &TriggerManager::trigger_cancelled) {}
    QSignalSpy triggered;
    QSignalSpy cancelled;
};

// Flattens one recorded emission into strings, so that type, text and agent can be compared in a
// single check, as in {"text_change", "ab", "polish"}.
QStringList args(const QList<QVariant>& signal) {
    QStringList out;
    for (const QVariant& value : signal) {
        out << value.toString();
    }
    return out;
}

// Edits at 0 and 300 ms must give one trigger, about 1100 ms after the first edit, carrying the
// second text.
TEST(TriggerManagerDebounce, ASecondEditRestartsTheWaitAndOnlyTheLastTextFires) {
    TriggerManager manager;  // the program's 800 ms
    Spies spies(manager);
    manager.on_text_changed("a", "polish");
    QTest::qWait(300);
    QElapsedTimer since_second;
    // Started before the second edit, so the measured time cannot come out shorter than the real
    // wait.
    since_second.start();
    manager.on_text_changed("ab", "polish");

    // The debounce timer needs a running event loop, which wait() provides. The trigger therefore
    // cannot have fired before this line.
    ASSERT_TRUE(spies.triggered.wait(3000));
    // A timer still counting from the first edit would fire about 500 ms after the second one and
    // fail here. The bound leaves 5 ms of slack below 800.
    EXPECT_GE(since_second.elapsed(), 795);  // not 800 ms after the first edit
    QTest::qWait(300);
    ASSERT_EQ(spies.triggered.count(), 1);
    EXPECT_EQ(args(spies.triggered.at(0)), (QStringList{"text_change", "ab", "polish"}));
    EXPECT_EQ(spies.cancelled.count(), 0);
}

TEST(TriggerManagerDebounce, BlankTextNeverTriggersNorWithdrawsAPendingOne) {
    // Blank covers more than ASCII spaces: the ideographic space, the no-break space and the
    // control character U+001C count as well.
    const QString blanks[] = {"", "   ", "\t\r\n", QString::fromUtf8("\u3000\u00a0"), "\x1c "};
    for (const QString& blank : blanks) {
        // A new manager for each blank keeps the text left pending by one round out of the next.
        TriggerManager manager(kShortDebounce);
        Spies spies(manager);
        manager.on_text_changed(blank, "translation");
        EXPECT_FALSE(manager.get_trigger_statistics().find("has_pending_triggers")->to_bool());
        QTest::qWait(kShortDebounce * 3);
        EXPECT_EQ(spies.triggered.count(), 0) << blank.toStdString();

        // A blank report while a text is pending leaves that text pending.
        manager.on_text_changed("kept", "translation");
        manager.on_text_changed(blank, "translation");
        ASSERT_TRUE(spies.triggered.wait(2000));
        EXPECT_EQ(args(spies.triggered.at(0)), (QStringList{"text_change", "kept", "translation"}));
    }
}

// Raising the flag discards the pending text, and edits made while it is up are not queued.
// Lowering it replays nothing, so a new edit is needed to trigger again.
TEST(TriggerManagerProcessing, TheFlagDropsAPendingTriggerSilentlyAndLosesChangesMeanwhile) {
    TriggerManager manager(kShortDebounce);
    Spies spies(manager);
    manager.on_text_changed("pending", "polish");
    manager.set_processing_state(true);
    manager.on_text_changed("typed while processing", "polish");
    EXPECT_FALSE(manager.get_trigger_statistics().find("has_pending_triggers")->to_bool());

    manager.set_processing_state(false);
    QTest::qWait(kShortDebounce * 3);
    EXPECT_EQ(spies.triggered.count(), 0);  // nothing fires by itself after the flag drops
    // Dropping by the flag is silent, unlike cancel_pending_triggers(), which emits
    // trigger_cancelled.
    EXPECT_EQ(spies.cancelled.count(), 0);

    manager.on_text_changed("next edit", "polish");
    ASSERT_TRUE(spies.triggered.wait(2000));
    EXPECT_EQ(args(spies.triggered.at(0)), (QStringList{"text_change", "next edit", "polish"}));
}

// The signal is emitted just when something was really pending, and it carries the trigger type,
// not the text.
TEST(TriggerManagerProcessing, CancellingAPendingTriggerAnnouncesIt) {
    TriggerManager manager(kShortDebounce);
    Spies spies(manager);
    manager.cancel_pending_triggers();  // nothing pending: nothing announced
    EXPECT_EQ(spies.cancelled.count(), 0);

    manager.on_text_changed("text", "polish");
    manager.cancel_pending_triggers();
    ASSERT_EQ(spies.cancelled.count(), 1);
    EXPECT_EQ(spies.cancelled.at(0).at(0).toString(), "text_change");
    QTest::qWait(kShortDebounce * 3);
    EXPECT_EQ(spies.triggered.count(), 0);
}

TEST(TriggerManagerImmediate, FireAtOnceReplacePendingTextAndIgnoreTheFlag) {
    using Call = void (*)(TriggerManager&, const QString& text, const QString& agent);
    // The lambdas give the four methods one argument order. on_agent_switched takes the agent
    // before the text, the others the text first.
    const struct {
        const char* type;
        Call call;
    } cases[] = {
        {"enter_key", [](TriggerManager& m, const QString& t,
                         const QString& a) { m.on_enter_key_pressed(t, a); }},
        {"agent_switch",
         [](TriggerManager& m, const QString& t, const QString& a) { m.on_agent_switched(a, t); }},
        {"manual",
         [](TriggerManager& m, const QString& t, const QString& a) { m.trigger_manual(t, a); }},
        {"immediate",
         [](TriggerManager& m, const QString& t, const QString& a) { m.trigger_immediate(t, a); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TriggerManager manager(kShortDebounce);
        Spies spies(manager);
        manager.on_text_changed("pending text", "polish");

        c.call(manager, "now", "correction");
        // No event loop has run since the call, so a count of 1 means the signal was emitted
        // inside the call itself.
        ASSERT_EQ(spies.triggered.count(), 1);  // synchronously
        EXPECT_EQ(args(spies.triggered.at(0)), (QStringList{c.type, "now", "correction"}));

        // This call must leave the count at 1, which is why the "busy" trigger is later found at
        // index 1.
        c.call(manager, "  ", "correction");  // blank: nothing
        manager.set_processing_state(true);
        c.call(manager, "busy", "correction");  // the flag does not hold these back
        // Waits 300 ms, three debounce periods, so a text change still pending would show up as a
        // third trigger.
        QTest::qWait(kShortDebounce * 3);
        ASSERT_EQ(spies.triggered.count(), 2);  // the pending text change never fired
        EXPECT_EQ(args(spies.triggered.at(1)), (QStringList{c.type, "busy", "correction"}));
        // Replacing a pending text change is not reported as a cancellation.
        EXPECT_EQ(spies.cancelled.count(), 0);

        const ValueMap stats = manager.get_trigger_statistics();
        // The two are "now" and "busy". The blank call is not counted.
        EXPECT_EQ(*stats.find("trigger_counts")->as_map()->find(c.type), Value(2));
        EXPECT_EQ(*stats.find("total_triggers"), Value(2));
    }
}

// The setter keeps values within 100 to 5000 ms, so 50 becomes 100 and 10000 becomes 5000. The
// constructor stores what it is given.
TEST(TriggerManagerSettings, DebounceTimeIsClampedBySetterOnly) {
    const struct {
        int requested;
        int kept;
    } cases[] = {{50, 100}, {100, 100}, {300, 300}, {5000, 5000}, {10000, 5000}};
    for (const auto& c : cases) {
        TriggerManager manager;
        manager.set_debounce_time(c.requested);
        EXPECT_EQ(*manager.get_trigger_statistics().find("debounce_ms"), Value(c.kept))
            << c.requested;
    }
    EXPECT_EQ(*TriggerManager(50).get_trigger_statistics().find("debounce_ms"), Value(50));
}

TEST(TriggerManagerStatistics, CountEveryTypeAndReset) {
    TriggerManager manager(kShortDebounce);
    // Compares the whole map, so adding, removing or renaming a statistic means updating this
    // list. Types that have not fired are present with a count of 0.
    EXPECT_EQ(manager.get_trigger_statistics(),
              (ValueMap{{"trigger_counts", ValueMap{{"text_change", 0},
                                                    {"enter_key", 0},
                                                    {"agent_switch", 0},
                                                    {"manual", 0},
                                                    {"immediate", 0}}},
                        {"total_triggers", 0},
                        {"last_trigger_time", 0.0},
                        {"debounce_ms", kShortDebounce},
                        {"is_processing", false},
                        {"has_pending_triggers", false}}));

    QSignalSpy triggered(&manager, &TriggerManager::processing_triggered);
    manager.on_text_changed("typed", "polish");
    ASSERT_TRUE(triggered.wait(2000));
    manager.trigger_manual("m", "polish");
    manager.on_enter_key_pressed("e", "polish");
    // This edit never fires, because the flag raised next drops it. The text_change count
    // therefore stays at 1 and the total at 3.
    manager.on_text_changed("pending", "polish");
    manager.set_processing_state(true);

    // Seconds since the epoch as a double, the same unit as last_trigger_time. The 5 second
    // tolerance below absorbs the time the test itself takes.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ValueMap stats = manager.get_trigger_statistics();
    EXPECT_EQ(*stats.find("trigger_counts"), Value(ValueMap{{"text_change", 1},
                                                            {"enter_key", 1},
                                                            {"agent_switch", 0},
                                                            {"manual", 1},
                                                            {"immediate", 0}}));
    EXPECT_EQ(*stats.find("total_triggers"), Value(3));
    EXPECT_NEAR(*stats.find("last_trigger_time")->as_double(), now, 5.0);
    EXPECT_EQ(*stats.find("is_processing"), Value(true));

    // Besides the total, the reset returns the last trigger time to 0.0, its value before the
    // first trigger.
    manager.reset_statistics();
    stats = manager.get_trigger_statistics();
    EXPECT_EQ(*stats.find("total_triggers"), Value(0));
    EXPECT_EQ(*stats.find("last_trigger_time"), Value(0.0));
}

TEST(TriggerManagerLifecycle, CleanupStopsAPendingTrigger) {
    TriggerManager manager(kShortDebounce);
    QSignalSpy triggered(&manager, &TriggerManager::processing_triggered);
    manager.on_text_changed("text", "polish");
    // Nothing may fire after cleanup(), even though the manager itself still exists during the
    // wait.
    manager.cleanup();
    QTest::qWait(kShortDebounce * 3);
    EXPECT_EQ(triggered.count(), 0);
}

}  // namespace
}  // namespace dorvella::ui
