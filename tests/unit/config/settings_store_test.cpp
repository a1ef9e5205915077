// The settings store: a draft committed is checked, saved once and announced by section; what
// equals the value in effect (stored, or the program's default) is no change; a draft that fails
// a check, or a save that fails, changes nothing.

#include "config/settings_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_manager.h"
#include "fake_data_protection.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using testing::FakeDataProtection;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The baseline that drafts are compared with. max_tokens is an integer here so that a case can
// offer 1000.0 against it, and the ui and system tables are left out so that the program's
// defaults apply to them.
const char* const STORED = R"([hotkeys]
show_floating_window = "ctrl+alt+o"
[agents.translation]
max_tokens = 1000
[providers.openai]
api_key = "sk-stored-1"
)";

class SettingsStoreTest : public ::testing::Test {
protected:
    // The order matters: the file has to exist before the manager opens it, the store is built on
    // that manager, and the signal is connected last, before a test makes its first commit.
    SettingsStoreTest() {
        write_file(dir / "settings.toml", STORED);
        config =
            std::make_unique<ConfigManager>(dir.path(), std::make_shared<FakeDataProtection>());
        store = std::make_unique<SettingsStore>(*config);
        QObject::connect(store.get(), &SettingsStore::changed,
                         [this](SettingsSection section) { announced.push_back(section); });
    }

    // Members are destroyed in reverse order, so the store goes before the manager it was built
    // on, and the directory goes after both.
    TempDir dir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<SettingsStore> store;
    std::vector<SettingsSection> announced;
};

TEST_F(SettingsStoreTest, EachDraftAnnouncesTheSectionsItReallyChanges) {
    using S = SettingsSection;
    struct Case {
        const char* name;
        ValueMap draft;
        std::vector<SettingsSection> announced;
    };
    // The cases share one store and each commit stays in effect, so their order is part of the
    // test: a later draft is compared with what earlier ones left behind. Sections are expected in
    // the order in which the draft first touches them, which is why PROVIDERS comes before HOTKEYS
    // when the API key is listed first.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"the stored values again",
         {{"hotkeys.show_floating_window", "ctrl+alt+o"},
          {"providers.openai.api_key", "sk-stored-1"}},
         {}},
        {"a number of the other kind", {{"agents.translation.max_tokens", 1000.0}}, {}},
        {"defaults of keys the file lacks",
         {{"ui.system_tray.minimize_to_tray", true}, {"system.auto_start", false}},
         {}},
        {"a prompt", {{"agents.polish.prompt", "Shorter."}}, {S::AGENTS}},
        {"a hotkey and a key, in edit order",
         {{"providers.qwen.api_key", "qwen-key-12345"},
          {"hotkeys.show_floating_window", "ctrl+alt+p"}},
         {S::PROVIDERS, S::HOTKEYS}},
        {"two keys of one section, announced once",
         {{"agents.polish.temperature", 0.9}, {"agents.correction.enabled", false}},
         {S::AGENTS}},
        {"the window's look and start at login",
         {{"ui.floating_window.theme", "light"}, {"system.auto_start", true}},
         {S::UI, S::SYSTEM}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector belongs to the fixture and would otherwise still hold the sections of the
        // previous case.
        announced.clear();
        const CommitResult result = store->commit(c.draft);
        EXPECT_TRUE(result.ok);
        // The returned list and the emitted signals are checked separately, since a caller may
        // rely on either one.
        EXPECT_EQ(result.changed, c.announced);
        EXPECT_EQ(announced, c.announced);
        EXPECT_FALSE(store->differs(c.draft)) << "committed, the draft equals the store";
    }
    // Everything committed is in the file, protected where it is a key; nothing else was added.
    ConfigManager reread(dir.path(), std::make_shared<FakeDataProtection>());
    // A second manager is opened on the directory, so these values come from the file and not from
    // the memory of the one that was committed to.
    EXPECT_EQ(reread.get("hotkeys.show_floating_window"), Value("ctrl+alt+p"));
    EXPECT_EQ(reread.get("providers.qwen.api_key"), Value("qwen-key-12345"));
    // Looks at the raw text, because reading through a manager gives the key back in plain form
    // and would not show how it is stored.
    EXPECT_EQ(read_file(dir / "settings.toml").find("qwen-key-12345"), std::string::npos);
    // minimize_to_tray was committed with a value equal to its default. That is no change, so not
    // even its table was written.
    EXPECT_TRUE(reread.get("ui.system_tray").is_null());
}

TEST_F(SettingsStoreTest, ADraftThatFailsACheckChangesNothing) {
    const std::string before = read_file(dir / "settings.toml");
    struct Case {
        const char* name;
        ValueMap draft;
        // Returned by the callback passed to commit. In the first two cases it is empty, so the
        // refusal there comes from the store's own checks.
        std::vector<std::string> extra;  // the caller's own check says this
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"no key",
         {{"hotkeys.show_floating_window", "ctrl+alt+"}},
         {},
         {"hotkeys.show_floating_window: Invalid hotkey format"}},
        {"a temperature out of range",
         {{"agents.polish.temperature", 5.0}},
         {},
         {"agents.polish.temperature: must be between 0 and 2"}},
        {"the caller's check",
         {{"agents.polish.prompt", "x"}},
         {"Prompt too short"},
         {"Prompt too short"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        announced.clear();
        const CommitResult result =
            store->commit(c.draft, [&](const ValueMap&) { return c.extra; });
        EXPECT_FALSE(result.ok);
        ASSERT_FALSE(result.errors.empty());
        // Compares the part before the first colon, so the exact wording may vary: for the
        // temperature case it looks for "agents.polish.temperature". "Prompt too short" has no
        // colon, find gives npos, and substr then takes the whole text.
        EXPECT_NE(result.errors[0].find(c.errors[0].substr(0, c.errors[0].find(':'))),
                  std::string::npos)
            << result.errors[0];
        EXPECT_TRUE(announced.empty());
        // The refused values did not reach the store, so the draft still counts as an unsaved
        // change.
        EXPECT_TRUE(store->differs(c.draft));
    }
    // Compared once after the three refusals; a write by one of them that altered the file would
    // show here.
    EXPECT_EQ(read_file(dir / "settings.toml"), before);
}

TEST_F(SettingsStoreTest, AFailedSaveIsReportedAndAnnouncesNothing) {
    // The file became unreadable behind the program's back: the save refuses to overwrite it.
    write_file(dir / "settings.toml", "[hotkeys\n");
    const CommitResult result = store->commit({{"hotkeys.show_floating_window", "ctrl+alt+p"}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errors, std::vector<std::string>{"The settings file could not be saved"});
    EXPECT_TRUE(announced.empty());
    // The damaged text is left as it was, so whatever the user had in the file can still be
    // repaired by hand.
    EXPECT_EQ(read_file(dir / "settings.toml"), "[hotkeys\n");
}

TEST(SettingsSections, KeysBelongToTheSectionOfTheirFirstSegment) {
    EXPECT_EQ(settings_section_of("hotkeys.show_floating_window"), SettingsSection::HOTKEYS);
    EXPECT_EQ(settings_section_of("agents.x.prompt"), SettingsSection::AGENTS);
    // A key without a dot is its own first segment.
    EXPECT_EQ(settings_section_of("agents"), SettingsSection::AGENTS);
    EXPECT_EQ(settings_section_of("providers.qwen.api_key"), SettingsSection::PROVIDERS);
    EXPECT_EQ(settings_section_of("ui.floating_window.theme"), SettingsSection::UI);
    EXPECT_EQ(settings_section_of("system.auto_start"), SettingsSection::SYSTEM);
    EXPECT_EQ(settings_section_of("ai_services.current_model"), SettingsSection::AI_SERVICES);
    EXPECT_EQ(settings_section_of("voice.enabled"), SettingsSection::VOICE);
    // Keys of one, two and three segments, two of them sharing the parent "a", have to survive
    // being nested and flattened again.
    const ValueMap flat{{"a.b", 1}, {"a.c.d", "x"}, {"e", true}};
    EXPECT_EQ(flatten_to_dotted_keys(nest_dotted_keys(flat)), flat);
}

}  // namespace
}  // namespace dorvella
