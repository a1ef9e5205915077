#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config_manager.h"
#include "fake_data_protection.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

// Readers on several threads see either the old or the new value of a key, never anything
// else, while the main thread sets, saves and reloads.
TEST(ConfigManagerThreadsTest, ReadersRunWhileSetSaveAndReloadRun) {
    testing::TempDir dir;
    testing::write_file(
        dir / "settings.toml",
        "[ui.floating_window]\ntheme = \"v0\"\n[hotkeys]\nshow_floating_window = \"win+alt+o\"\n");
    auto protection = std::make_shared<testing::FakeDataProtection>();
    ConfigManager cm(dir.path(), protection);

    constexpr int ROUNDS = 60;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                Value theme = cm.get("ui.floating_window.theme");
                const std::string* text = theme.as_string();
                if (!text || text->size() < 2 || (*text)[0] != 'v') {
                    ++bad;
                }
                if (cm.get<keys::HotkeyTable>().find("show_floating_window") == nullptr) {
                    ++bad;
                }
                Value secret = cm.get("providers.openai.api_key", "none");
                if (!secret.is_string()) {
                    ++bad;
                }
                if (cm.config().empty()) {
                    ++bad;
                }
                ++reads;
            }
        });
    }
    for (int i = 1; i <= ROUNDS; ++i) {
        ASSERT_TRUE(cm.set("ui.floating_window.theme", "v" + std::to_string(i)));
        ASSERT_TRUE(cm.set("providers.openai.api_key", "sk-" + std::to_string(i)));
        if (i % 3 == 0) {
            ASSERT_TRUE(cm.save());
        }
        if (i % 10 == 0) {
            ASSERT_TRUE(cm.reload());
        }
    }
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 0);
    ASSERT_TRUE(cm.save());
    ConfigManager again(dir.path(), protection);
    EXPECT_EQ(again.get("ui.floating_window.theme"), Value("v" + std::to_string(ROUNDS)));
    EXPECT_EQ(again.get("providers.openai.api_key"), Value("sk-" + std::to_string(ROUNDS)));
}

// Two threads saving at once each leave a whole file holding every change made before.
TEST(ConfigManagerThreadsTest, ConcurrentSavesLeaveAWholeFile) {
    testing::TempDir dir;
    auto protection = std::make_shared<testing::FakeDataProtection>();
    ConfigManager cm(dir.path(), protection);
    std::vector<std::thread> savers;
    for (int t = 0; t < 2; ++t) {
        // The loop variable t changes while the threads run, so it is captured by value. Each
        // thread then writes its own table, t0 or t1, and no key is written by both.
        savers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                cm.set("t" + std::to_string(t) + ".k" + std::to_string(i), i);
                cm.save();
            }
        });
    }
    for (std::thread& t : savers) {
        t.join();
    }
    ASSERT_TRUE(cm.save());
    ConfigManager again(dir.path(), protection);
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(again.get("t" + std::to_string(t) + ".k" + std::to_string(i)), Value(i));
        }
    }
}

}  // namespace
}  // namespace dorvella
