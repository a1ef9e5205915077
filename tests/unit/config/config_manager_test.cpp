#include "config/config_manager.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fake_data_protection.h"
#include "log_capture.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

using testing::FakeDataProtection;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* LOGGER = "config_manager";

// GoogleTest builds a new fixture for each test, so folder, file and protection are never carried
// over from one test to the next.
class ConfigManagerTest : public ::testing::Test {
protected:
    std::filesystem::path settings() const { return dir / "settings.toml"; }

    // Takes the folder, not the file, which need not exist yet. Several managers can be open on it
    // at once.
    std::unique_ptr<ConfigManager> open() {
        return std::make_unique<ConfigManager>(dir.path(), protection);
    }

    // Writes the file first because the constructor is what loads it. A later call in the same
    // test overwrites the earlier content.
    std::unique_ptr<ConfigManager> open_with(const std::string& content) {
        write_file(settings(), content);
        return open();
    }

    // The stored (Base64 of protected bytes) form of a secret under the fake protection.
    static std::string stored_form(const std::string& plain, std::uint8_t key = 0x5A) {
        // The default key has to be the one a default-built FakeDataProtection uses, or the stored
        // texts expected in the tests would not match. Another key, such as 0x11, gives a value
        // that the fixture's protection cannot open.
        FakeDataProtection fake(key);
        auto blob = fake.protect(
            std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
        // The length is given because protected bytes may contain zeros, which would end a plain C
        // string early.
        return QByteArray(reinterpret_cast<const char*>(blob->data()),
                          static_cast<qsizetype>(blob->size()))
            .toBase64()
            .toStdString();
    }

    TempDir dir;
    // Kept here as well as in the managers, so that a test can make it fail while a manager is
    // already open.
    std::shared_ptr<FakeDataProtection> protection = std::make_shared<FakeDataProtection>();
};

// Holds pairs that are easily confused, such as 42 and 3.0 or a date-time with and without an
// offset. The two agents stand in an order that is not alphabetical, so sorting would show.
const char* const TYPED_FILE = R"(title = "Dorvella"
count = 42
ratio = 0.5
whole_float = 3.0
enabled = true
born = 1979-05-27T07:32:00-08:00
local_dt = 1979-05-27T07:32:00
day = 1979-05-27
alarm = 07:32:00.5
ports = [8000, 8001]
mixed = [1, "two", 3.5]

[ui.floating_window]
theme = "dark"
font_size = 14

[agents.translation]
name = "翻译"
enabled = true

[agents.polish]
name = "润色"
)";

TEST_F(ConfigManagerTest, ReadsEveryTomlTypeAndWholeTablesInFileOrder) {
    auto cm = open_with(TYPED_FILE);
    EXPECT_EQ(cm->get("title"), Value("Dorvella"));
    EXPECT_EQ(cm->get("count"), Value(42));
    // The type is checked apart from the value: 42 must stay an integer, and 3.0 further down must
    // stay a float although it is whole.
    EXPECT_TRUE(cm->get("count").is_int());
    EXPECT_EQ(cm->get("ratio"), Value(0.5));
    EXPECT_TRUE(cm->get("whole_float").is_double());
    EXPECT_EQ(cm->get("enabled"), Value(true));
    EXPECT_EQ(cm->get("born"), Value(DateTimeValue{DateTimeValue::Kind::OffsetDateTime,
                                                   "1979-05-27T07:32:00-08:00"}));
    EXPECT_EQ(cm->get("local_dt"),
              Value(DateTimeValue{DateTimeValue::Kind::LocalDateTime, "1979-05-27T07:32:00"}));
    EXPECT_EQ(cm->get("day"), Value(DateTimeValue{DateTimeValue::Kind::LocalDate, "1979-05-27"}));
    // A fraction of a second comes back with three digits: .5 in the file reads as .500.
    EXPECT_EQ(cm->get("alarm"),
              Value(DateTimeValue{DateTimeValue::Kind::LocalTime, "07:32:00.500"}));
    EXPECT_EQ(cm->get("ports"), Value(ValueList{8000, 8001}));
    EXPECT_EQ(cm->get("mixed"), Value(ValueList{1, "two", 3.5}));
    EXPECT_EQ(cm->get("ui.floating_window.theme"), Value("dark"));

    Value agents = cm->get("agents");
    ASSERT_TRUE(agents.is_map());
    std::vector<std::string> names;
    // Walks the table because the order matters; a sorted map would give "polish" before
    // "translation".
    for (const auto& [key, value] : *agents.as_map()) {
        names.push_back(key);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"translation", "polish"}));
    EXPECT_EQ(cm->get("agents.translation.name"), Value("翻译"));

    std::vector<std::string> top;
    for (const auto& [key, value] : cm->config()) {
        top.push_back(key);
    }
    // "ui" and "agents" have no header of their own in the file; they exist only through
    // [ui.floating_window] and the agent tables, and still count as top-level keys.
    EXPECT_EQ(top, (std::vector<std::string>{"title", "count", "ratio", "whole_float", "enabled",
                                             "born", "local_dt", "day", "alarm", "ports", "mixed",
                                             "ui", "agents"}));
}

// A path misses when a name is absent, when it leads through a text or an integer, or when a
// segment is empty. Without a default the answer is null, and a default is ignored when the key
// exists: b.c.d gives 1, not 7.
TEST_F(ConfigManagerTest, MissingKeysGiveTheDefault) {
    auto cm = open_with("a = \"text\"\n[b.c]\nd = 1\n");
    struct Case {
        const char* key;
    } cases[] = {{"missing"}, {"b.c.missing"}, {"a.below_text"}, {"b.c.d.below_int"},
                 {""},        {"b..c"},        {".a"},           {"a."}};
    for (const Case& c : cases) {
        EXPECT_EQ(cm->get(c.key, "fallback"), Value("fallback")) << c.key;
        EXPECT_TRUE(cm->get(c.key).is_null()) << c.key;
    }
    EXPECT_EQ(cm->get("b.c.d", 7), Value(1));
}

TEST_F(ConfigManagerTest, WithoutAFileReadsGiveDefaultsAndTheFirstSaveCreatesIt) {
    LogCapture log;
    auto cm = open();
    EXPECT_EQ(cm->get("ui.floating_window.theme", "dark"), Value("dark"));
    // Asking with a default does not store it, so the configuration is still empty after the read
    // above.
    EXPECT_TRUE(cm->config().empty());
    ASSERT_TRUE(cm->set("ui.floating_window.theme", "light"));
    ASSERT_TRUE(cm->save());
    // The dotted key creates both tables on its way, and the outer one gets a header although it
    // holds no value itself.
    EXPECT_EQ(read_file(settings()), "[ui]\n\n[ui.floating_window]\ntheme = \"light\"\n");
    // A new file is readable and writable by its owner alone (0600). The mask leaves just the
    // permission bits for the comparison.
    EXPECT_EQ(std::filesystem::status(settings()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(log.has("CONFIG", LOGGER, "INFO", "Configuration manager initialized"));
    EXPECT_TRUE(
        log.has("CONFIG", LOGGER, "INFO", "Configuration file not found: " + settings().string()));
    // An ordinary key is logged with its value; for a secret key or a table that holds one, the
    // line ends after the name.
    EXPECT_TRUE(
        log.has("CONFIG", LOGGER, "INFO", "Set config key 'ui.floating_window.theme' = light"));
    EXPECT_TRUE(log.has("CONFIG", LOGGER, "INFO", "Configuration saved to " + settings().string()));
}

TEST_F(ConfigManagerTest, ConstructionLogsTheFileAndTheGatewayUrl) {
    // Capturing has to start before the manager is opened, because these lines come from its
    // constructor.
    LogCapture log;
    auto cm = open_with("[ai_services]\nai_gateway_url = \"https://gw.test/v1\"\n");
    EXPECT_TRUE(
        log.has("CONFIG", LOGGER, "INFO", "Loading configuration from: " + settings().string()));
    EXPECT_TRUE(
        log.has("CONFIG", LOGGER, "INFO", "Test config read - ai_gateway_url: https://gw.test/v1"));
}

TEST_F(ConfigManagerTest, TheLoggedGatewayUrlHasNoUserNameOrPassword) {
    LogCapture log;
    auto cm = open_with("[ai_services]\nai_gateway_url = \"https://ann:hunter2@gw.test/v1\"\n");
    EXPECT_TRUE(
        log.has("CONFIG", LOGGER, "INFO", "Test config read - ai_gateway_url: https://gw.test/v1"));
    EXPECT_EQ(log.text().find("hunter2"), std::string::npos) << log.text();
}

TEST_F(ConfigManagerTest, SaveChangesOnlyThePendingKeysAndKeepsHandAddedKeysTypesAndOrder) {
    auto cm = open_with(TYPED_FILE);
    ASSERT_TRUE(cm->set("ui.floating_window.theme", "light"));

    // Edited by hand while the program runs.
    write_file(settings(), std::string(TYPED_FILE) + "\n[hand]\nadded = 7\nwhen = 2024-01-02\n");

    // The save reads the file again and changes only the theme in it. Writing out the manager's
    // own older view instead would lose the [hand] table.
    ASSERT_TRUE(cm->save());
    auto again = open();
    EXPECT_EQ(again->get("ui.floating_window.theme"), Value("light"));
    EXPECT_EQ(again->get("ui.floating_window.font_size"), Value(14));
    EXPECT_EQ(again->get("hand.added"), Value(7));
    EXPECT_EQ(again->get("hand.when"),
              Value(DateTimeValue{DateTimeValue::Kind::LocalDate, "2024-01-02"}));
    EXPECT_TRUE(again->get("whole_float").is_double());
    EXPECT_TRUE(again->get("count").is_int());
    EXPECT_EQ(again->get("born"), cm->get("born"));
    EXPECT_EQ(again->get("alarm"), cm->get("alarm"));
    EXPECT_EQ(again->get("mixed"), cm->get("mixed"));

    ValueMap expected = cm->config();
    // The saving manager's view plus the table added by hand is the complete expected content;
    // this works whether or not the manager has already taken that table in.
    expected.insert_or_assign(
        "hand",
        Value(ValueMap{{"added", 7},
                       {"when", DateTimeValue{DateTimeValue::Kind::LocalDate, "2024-01-02"}}}));
    EXPECT_EQ(again->config(), expected);  // same keys, values and order
}

// A key has one pending entry, placed where it was first set and holding its last value. The save
// therefore applies ui.theme = blue, then voice.language = de, then the whole voice table, which
// removes the language again. ui.keep was never set and stays as it was in the file.
TEST_F(ConfigManagerTest, TheLastValueOfAKeyIsWrittenAndChangesApplyInFirstSetOrder) {
    auto cm = open_with("[ui]\nkeep = 1\n");
    ASSERT_TRUE(cm->set("ui.theme", "light"));
    ASSERT_TRUE(cm->set("ui.theme", "blue"));
    ASSERT_TRUE(cm->set("voice.language", "en"));
    ASSERT_TRUE(cm->set("voice", ValueMap{{"enabled", true}}));
    ASSERT_TRUE(cm->set("voice.language", "de"));  // keeps its first place, before `voice`
    ASSERT_TRUE(cm->save());

    auto again = open();
    EXPECT_EQ(again->get("ui.theme"), Value("blue"));
    EXPECT_EQ(again->get("ui.keep"), Value(1));
    // `voice` was first set after `voice.language`, so the whole table replaced it.
    EXPECT_EQ(again->get("voice"), Value(ValueMap{{"enabled", true}}));
}

TEST_F(ConfigManagerTest, AFailedSaveLeavesTheFileAndKeepsThePendingChanges) {
    auto cm = open_with("[ui]\ntheme = \"dark\"\n");
    ASSERT_TRUE(cm->set("ui.theme", "light"));

    const std::string broken = "[ui\ntheme = \"dark\"\n";
    // The header lacks its closing bracket, so the save cannot parse the file it has to change and
    // gives up before writing.
    write_file(settings(), broken);
    LogCapture log;
    EXPECT_FALSE(cm->save());
    EXPECT_EQ(read_file(settings()), broken);
    EXPECT_TRUE(log.has("CONFIG", LOGGER, "ERROR", "Failed to save configuration"));

    write_file(settings(), "[ui]\ntheme = \"dark\"\nsize = 3\n");
    // Once the file can be parsed again, the same manager saves its kept change without a new
    // set(), and the size added meanwhile survives.
    ASSERT_TRUE(cm->save());
    auto again = open();
    EXPECT_EQ(again->get("ui.theme"), Value("light"));
    EXPECT_EQ(again->get("ui.size"), Value(3));
}

// ui was a table when the key was set, but is a text by the time of the save. Going on would mean
// throwing away what was typed there, so the whole save is refused, while the value stays readable
// in memory.
TEST_F(ConfigManagerTest, APendingKeyThroughAValueThatIsNoLongerATableFailsTheSave) {
    auto cm = open_with("[ui]\ntheme = \"dark\"\n");
    ASSERT_TRUE(cm->set("ui.window.theme", "light"));
    const std::string edited = "ui = \"plain text now\"\n";
    write_file(settings(), edited);
    EXPECT_FALSE(cm->save());
    EXPECT_EQ(read_file(settings()), edited);
    EXPECT_EQ(cm->get("ui.window.theme"), Value("light"));
}

// Refused are a path through a text, an empty path or segment, a null alone or inside a list, a
// text that is not UTF-8 and a date that does not parse. They have to fail here, since a recorded
// value that cannot be written would stand in the way of later saves.
TEST_F(ConfigManagerTest, SettingAKeyBelowANonTableFails) {
    auto cm = open_with("name = \"x\"\n");
    LogCapture log;
    EXPECT_FALSE(cm->set("name.first", "y"));
    EXPECT_FALSE(cm->set("", 1));
    EXPECT_FALSE(cm->set("a..b", 1));
    EXPECT_FALSE(cm->set("nothing", Value()));
    EXPECT_FALSE(cm->set("list", ValueList{1, Value()}));
    EXPECT_FALSE(cm->set("bytes", std::string("\xff\xfe")));
    EXPECT_FALSE(cm->set("when", DateTimeValue{DateTimeValue::Kind::LocalDate, "not a date"}));
    EXPECT_TRUE(log.has("CONFIG", LOGGER, "ERROR", "Failed to set config key 'name.first'"));
    EXPECT_EQ(cm->get("name"), Value("x"));
    ASSERT_TRUE(cm->save());  // nothing was recorded by the failed calls
    EXPECT_EQ(read_file(settings()), "name = \"x\"\n");
}

TEST_F(ConfigManagerTest, AnUnparseableFileIsReportedWithLineAndColumnAndNeverOverwritten) {
    const std::string broken = "[ui]\ntheme = \"dark\" junk\n";
    write_file(settings(), broken);
    LogCapture log;
    auto cm = open();
    EXPECT_TRUE(cm->config().empty());
    // Columns count from 1: in the second line the closing quote is at column 14 and the stray
    // word starts at 16.
    EXPECT_TRUE(log.contains(settings().string() + " at line 2, column 16"));
    // Setting works in memory even when the file could not be read; it is the save that refuses,
    // because it would destroy text the user can still repair.
    ASSERT_TRUE(cm->set("ui.theme", "light"));
    EXPECT_FALSE(cm->save());
    EXPECT_EQ(read_file(settings()), broken);
}

TEST_F(ConfigManagerTest, BadFilesGiveALogLineDefaultsAndStayUnchanged) {
    struct Case {
        const char* name;
        std::string content;
        const char* log_fragment;
    };
    // The oversized file has 10 MiB of padding plus 9 bytes for key, quotes and line end. The
    // nested list is 5000 levels deep and the dotted key has 100001 segments, which a parser that
    // recurses without a limit could answer with a stack overflow; both must end in an ordinary
    // message.
    const Case cases[] = {
        {"malformed", "a = = 1\n", "cannot parse"},
        {"not utf-8", "a = \"caf\xe9\"\n", "not UTF-8"},
        {"too large", "pad = \"" + std::string(10 * 1024 * 1024, 'x') + "\"\n", "too large"},
        {"deep nesting", "a = " + std::string(5000, '[') + std::string(5000, ']') + "\n",
         "nesting deeper"},
        {"long dotted key",
         [] {
             std::string key;
             for (int i = 0; i < 100000; ++i)
                 key += "k.";
             return key + "k = 1\n";
         }(),
         "segments"},
        {"integer overflow", "a = 99999999999999999999\n", "integer out of range"},
        {"float overflow", "a = 1e999\n", "float out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(settings(), c.content);
        // A fresh capture for each case keeps a message of an earlier file from satisfying the
        // check of a later one.
        LogCapture log;
        auto cm = open();
        // A number out of range is not clipped or rounded; the whole file is discarded and the
        // default applies.
        EXPECT_EQ(cm->get("a", "default"), Value("default"));
        EXPECT_TRUE(log.contains(c.log_fragment));
        EXPECT_TRUE(log.contains(settings().string()));
        ASSERT_TRUE(cm->set("b", 1));
        EXPECT_FALSE(cm->save());
        EXPECT_EQ(read_file(settings()), c.content);
    }
}

// A folder in the file's place is neither read nor replaced. Values can still be set and read in
// memory, but both save() and reload() report failure.
TEST_F(ConfigManagerTest, ASettingsPathThatIsAFolderIsReportedAndLeftAlone) {
    std::filesystem::create_directory(settings());
    LogCapture log;
    auto cm = open();
    EXPECT_TRUE(log.contains("is not a regular file"));
    EXPECT_EQ(cm->get("a", 5), Value(5));
    ASSERT_TRUE(cm->set("a", 1));
    EXPECT_FALSE(cm->save());
    EXPECT_FALSE(cm->reload());
    EXPECT_TRUE(std::filesystem::is_directory(settings()));
}

// Root reads any file, so as root the check runs in a probe process of the user "nobody".
TEST_F(ConfigManagerTest, AnUnreadableFileGivesDefaultsAndIsLeftAlone) {
    const std::string content = "a = 1\n";
    write_file(settings(), content);
    namespace fs = std::filesystem;
    // The probe may run as another user, who must be able to enter and list the folder (0755).
    // Only the file itself is closed, so the failure comes from reading it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::permissions(settings(), fs::perms::none);
    fs::path home = dir / "home";
    fs::create_directory(home);
    // Open to everyone for the same reason: the probe gets this folder as its HOME and may not be
    // its owner.
    fs::permissions(home, fs::perms::all);
    std::string command = "HOME='" + home.string() + "' ";
    if (::geteuid() == 0) {
        // The supplementary groups are dropped too, because they would otherwise stay with the
        // process after the change of user.
        command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    command += std::string(UNREADABLE_PROBE_PATH) + " '" + dir.path().string() + "' > /dev/null";
    int status = std::system(command.c_str());
    // std::system returns a wait status rather than an exit code, and WEXITSTATUS has a meaning
    // only if the process ended normally.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Reading is allowed again before the comparison, because with no permissions read_file would
    // fail for a user other than root.
    fs::permissions(settings(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(settings()), content);
}

TEST_F(ConfigManagerTest, SaveReplacesTheFileAtomicallyAndKeepsItsMode) {
    auto cm = open_with("a = 1\n");
    // 0640 differs from the 0600 of a newly created file, so finding it after the save shows that
    // the old mode was carried over.
    std::filesystem::permissions(settings(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write |
                                                 std::filesystem::perms::group_read);
    ASSERT_TRUE(cm->set("b", 2));
    ASSERT_TRUE(cm->save());
    EXPECT_EQ(std::filesystem::status(settings()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);  // no temporary file left behind
    EXPECT_EQ(read_file(settings()), "a = 1\nb = 2\n");
}

// A link in the place of settings.toml may lead anywhere (into another user's folder): it is
// neither read nor written through, and stays as it is.
TEST_F(ConfigManagerTest, ALinkedSettingsFileIsNeitherReadNorWrittenThrough) {
    TempDir elsewhere;
    write_file(elsewhere / "real.toml", "a = 1\n");
    std::filesystem::create_symlink(elsewhere / "real.toml", settings());
    LogCapture log;
    auto cm = open();
    EXPECT_EQ(cm->get("a", "absent"), Value("absent"));
    ASSERT_TRUE(cm->set("b", 2));
    EXPECT_FALSE(cm->save());
    EXPECT_TRUE(log.contains("settings.toml is not used: it is a symbolic link")) << log.text();
    EXPECT_TRUE(std::filesystem::is_symlink(settings()));
    EXPECT_EQ(read_file(elsewhere / "real.toml"), "a = 1\n");
}

TEST_F(ConfigManagerTest, SecretsAreStoredProtectedAndNeverLogged) {
    const std::string secret = "sk-live-0123456789";
    auto cm = open();
    LogCapture log;
    ASSERT_TRUE(cm->set("providers.openai.api_key", secret));
    ASSERT_TRUE(cm->set("ai_services.ai_gateway_api_key", secret + "-gw"));
    // Here the secret sits inside a table that is set as a whole under an ordinary key. It has to
    // be found there, both to protect it in the file and to keep it out of the log.
    ASSERT_TRUE(cm->set("providers.qwen", ValueMap{{"model", "q"}, {"api_key", secret + "-q"}}));
    EXPECT_EQ(cm->get("providers.openai.api_key"), Value(secret));
    ASSERT_TRUE(cm->save());

    const std::string text = read_file(settings());
    // The three secrets begin with the same text and differ only in the ending, so one search
    // covers them all; the same holds for the log below.
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_NE(text.find("api_key = \"" + stored_form(secret) + "\""), std::string::npos);
    EXPECT_NE(text.find("ai_gateway_api_key = \"" + stored_form(secret + "-gw") + "\""),
              std::string::npos);
    EXPECT_NE(text.find(stored_form(secret + "-q")), std::string::npos);

    EXPECT_TRUE(log.has("CONFIG", LOGGER, "INFO", "Set config key 'providers.openai.api_key'"));
    EXPECT_TRUE(log.has("CONFIG", LOGGER, "INFO", "Set config key 'providers.qwen'"));
    EXPECT_FALSE(log.contains(secret));

    auto again = open();
    EXPECT_EQ(again->get("providers.openai.api_key"), Value(secret));
    EXPECT_EQ(again->get("ai_services.ai_gateway_api_key"), Value(secret + "-gw"));
    EXPECT_EQ(again->get("providers.qwen.api_key"), Value(secret + "-q"));
    EXPECT_EQ(again->get("providers.qwen.model"), Value("q"));
}

// Plain text (typed by hand, or Base64 that is not a blob) reads as typed; a value with the
// protection's marker that does not open (made under another key: a lost key file, another
// user) counts as missing, at any depth, and is never taken for a key nor rewritten.
TEST_F(ConfigManagerTest, SecretsReadAsTypedUnlessTheyAreBlobsThatDoNotOpen) {
    // Sealed with a different key than the fixture's, so it is recognised as protected but cannot
    // be opened.
    const std::string other_user = stored_form("sk-other", 0x11);
    const std::string text =
        "[providers.openai]\napi_key = \"sk-typed-by-hand\"\n"
        "[providers.deepseek]\napi_key = \"" +
        other_user +
        "\"\nmodel = \"d\"\n"
        "[providers.qwen]\napi_key = \"QUJD\"\n"  // Base64, but not a blob
        "[[profiles]]\nname = \"p\"\nteam_api_key = \"" +
        other_user +
        "\"\n"
        "[plain]\nnote = \"" +
        stored_form("not a secret key") + "\"\n";
    LogCapture log;
    auto cm = open_with(text);
    EXPECT_EQ(cm->get("providers.openai.api_key"), Value("sk-typed-by-hand"));
    EXPECT_EQ(cm->get("providers.deepseek.api_key", "absent"), Value("absent"));
    EXPECT_EQ(cm->get("providers.deepseek.model"), Value("d"));
    EXPECT_EQ(cm->get("providers.qwen.api_key"), Value("QUJD"));
    // Kept in a variable because as_list() returns a pointer into the value, which would dangle if
    // it pointed into a temporary.
    const Value profiles_value = cm->get("profiles");
    const ValueList* profiles = profiles_value.as_list();
    ASSERT_TRUE(profiles && profiles->size() == 1);
    // The key is left out of the table altogether, so neither a null nor the stored text can be
    // mistaken for a secret.
    EXPECT_FALSE((*profiles)[0].as_map()->contains("team_api_key"));
    // only secret keys are unprotected
    EXPECT_EQ(cm->get("plain.note"), Value(stored_form("not a secret key")));
    EXPECT_TRUE(log.has("CONFIG", LOGGER, "WARNING",
                        "The protected value of 'providers.deepseek.api_key' in " +
                            settings().string() +
                            " cannot be decrypted (its data-protection key is missing or belongs "
                            "to another user); the setting counts as missing and the file keeps "
                            "it"))
        << log.text();
    // Elements of a list appear as [] in the path, without their index.
    EXPECT_TRUE(log.contains("The protected value of 'profiles[].team_api_key'"));

    // Nothing is rewritten by reading, and a save of something else keeps every stored value.
    EXPECT_EQ(read_file(settings()), text);
    ASSERT_TRUE(cm->set("ui.theme", "light"));
    ASSERT_TRUE(cm->save());
    const std::string saved = read_file(settings());
    EXPECT_NE(saved.find("api_key = \"sk-typed-by-hand\""), std::string::npos);
    EXPECT_NE(saved.find("api_key = \"" + other_user + "\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("team_api_key = \"" + other_user + "\""), std::string::npos) << saved;
}

// A leftover is known by its name, which must begin with that of this settings file, and goes
// whether it is empty or half written. The temporary file of another settings file stays, so the
// count in the log is 2, not 3.
TEST_F(ConfigManagerTest, TemporaryFilesOfInterruptedSavesAreRemovedOnOpen) {
    write_file(dir / ".settings.toml.tmp-Ab3xYz", "a = ");
    write_file(dir / ".settings.toml.tmp-ZZ0000", "");
    write_file(dir / ".other.toml.tmp-Ab3xYz", "kept");
    LogCapture log;
    auto cm = open_with("a = 1\n");
    EXPECT_FALSE(std::filesystem::exists(dir / ".settings.toml.tmp-Ab3xYz"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".settings.toml.tmp-ZZ0000"));
    EXPECT_TRUE(std::filesystem::exists(dir / ".other.toml.tmp-Ab3xYz"));
    EXPECT_TRUE(log.has(
        "CONFIG", LOGGER, "INFO",
        "Removed 2 temporary file(s) left by an interrupted save of " + settings().string()));
    EXPECT_EQ(cm->get("a"), Value(1));
}

TEST_F(ConfigManagerTest, WhenProtectionFailsTheSecretIsNotWrittenAndNotLogged) {
    const std::string secret = "sk-must-not-leak";
    auto cm = open_with("a = 1\n");
    ASSERT_TRUE(cm->set("providers.openai.api_key", secret));
    // Switched on only after set(), because the secret is protected when it is saved, not when it
    // is set.
    protection->set_failing(true);
    LogCapture log;
    EXPECT_FALSE(cm->save());
    // The whole save is given up; the file gets neither the plain secret nor a table without it.
    EXPECT_EQ(read_file(settings()), "a = 1\n");
    EXPECT_TRUE(log.has("CONFIG", LOGGER, "ERROR", "Failed to save configuration"));
    EXPECT_TRUE(log.contains("'providers.openai.api_key' could not be protected"));
    EXPECT_FALSE(log.contains(secret));
    protection->set_failing(false);
    // The change was still pending, so the same manager can save it as soon as protection works
    // again.
    EXPECT_TRUE(cm->save());
}

// The parse message may name the line but must not quote it, because the broken line itself holds
// the secret.
TEST_F(ConfigManagerTest, ASecretInABrokenLineNeverReachesTheLog) {
    LogCapture log;
    auto cm = open_with("[providers.openai]\napi_key = \"sk-in-broken-line\" oops\n");
    EXPECT_TRUE(log.contains("line 2"));
    EXPECT_FALSE(log.contains("sk-in-broken-line"));
}

TEST_F(ConfigManagerTest, ReloadReadsTheFileAgainAndKeepsPendingChanges) {
    auto cm = open_with("a = 1\nb = 1\n");
    ASSERT_TRUE(cm->set("b", 2));
    write_file(settings(), "a = 10\nb = 10\nc = 10\n");
    {
        // The inner scope ends this capture before the second one starts.
        LogCapture log;
        ASSERT_TRUE(cm->reload());
        EXPECT_TRUE(log.has("CONFIG", LOGGER, "INFO", "Configuration reloaded"));
    }
    EXPECT_EQ(cm->get("a"), Value(10));
    // The pending 2 wins over the 10 now in the file, while a and c, which have no pending change,
    // take the file's values.
    EXPECT_EQ(cm->get("b"), Value(2));
    EXPECT_EQ(cm->get("c"), Value(10));

    write_file(settings(), "broken = \n");
    LogCapture log;
    EXPECT_FALSE(cm->reload());
    EXPECT_EQ(cm->get("a"), Value(10));  // the previous view stays
    EXPECT_TRUE(log.has("CONFIG", LOGGER, "ERROR", "Failed to reload configuration"));
}

TEST_F(ConfigManagerTest, HotkeysComeBackInTableOrder) {
    EXPECT_TRUE(open_with("a = 1\n")->get<keys::HotkeyTable>().empty());
    EXPECT_TRUE(open_with("hotkeys = \"not a table\"\n")->get<keys::HotkeyTable>().empty());
    auto cm = open_with("[hotkeys]\nshow_floating_window = \"win+alt+o\"\nother = \"ctrl+k\"\n");
    EXPECT_EQ(cm->get<keys::HotkeyTable>(),
              (ValueMap{{"show_floating_window", "win+alt+o"}, {"other", "ctrl+k"}}));
}

// Neither an empty file nor a table the program does not know makes the validation fail.
TEST_F(ConfigManagerTest, ValidatePassesForAnyReadableFile) {
    for (const char* content : {"", "a = 1\n[hotkeys]\nx = \"y\"\n[custom]\nz = 1\n"}) {
        auto cm = open_with(content);
        LogCapture log;
        EXPECT_TRUE(cm->validate());
        EXPECT_TRUE(log.has("CONFIG", LOGGER, "INFO", "Configuration validation passed"));
    }
}

TEST_F(ConfigManagerTest, ValuesOfEveryShapeSurviveSetAndSave) {
    auto cm = open();
    // Chosen for what the writer must get right: control characters need escapes, the lowest
    // integer has a magnitude that does not fit as a positive number, and infinity has its own
    // spelling. A list made up of tables can be written in another form than a mixed one, and keys
    // that are empty or contain spaces or dots need quotes.
    const Value values[] = {
        Value("quote \" backslash \\ newline \n tab \t bell \x07 del \x7f"),
        Value("日本語 and emoji 😀"),
        Value(std::numeric_limits<long long>::min()),
        Value(1e300),
        Value(-0.0),
        Value(std::numeric_limits<double>::infinity()),
        Value(ValueList{}),
        Value(ValueMap{}),
        Value(ValueList{ValueMap{{"a", 1}}, ValueMap{{"b", ValueMap{{"c", 2}}}}}),
        Value(ValueList{1, ValueMap{{"inline", true}}, ValueList{2, 3}}),
        Value(ValueMap{{"key with spaces", 1}, {"dotted.key", 2}, {"", 3}}),
        Value(DateTimeValue{DateTimeValue::Kind::OffsetDateTime, "2024-02-29T23:59:59.123456Z"}),
    };
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // The values go to shape.v0 up to shape.v11. The dot in "dotted.key" lies inside a value,
        // not in the path, so it must not be split into two tables.
        ASSERT_TRUE(cm->set("shape.v" + std::to_string(i), values[i])) << i;
    }
    ASSERT_TRUE(cm->save());
    auto again = open();
    // Read by a second manager, so the values must have passed through the file and not just
    // through memory.
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(again->get("shape.v" + std::to_string(i)), values[i]) << i;
    }
}

}  // namespace
}  // namespace dorvella
