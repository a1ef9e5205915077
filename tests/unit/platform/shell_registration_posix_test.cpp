/*
 * Checks what a desktop registration leaves on disk: a URL scheme handler entry, its default in
 * mimeapps.list and an autostart entry. The fixture points HOME and two XDG variables into a
 * temporary folder, so the tests call the one shell object and then read back real files under
 * data() and config(). The environment belongs to the whole process, which is why the old values
 * are saved before they are changed and put back when the test ends.
 */
#include "platform/posix/shell_registration_posix.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error_codes.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// HOME and the XDG folders point into a temporary folder for the test and are restored after.
class ShellRegistrationTest : public ::testing::Test {
protected:
    // shell is a member, so it is built before this body sets the variables. The tests therefore
    // need it to look up the environment during a call and not in its constructor.
    ShellRegistrationTest() {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // The value is copied because a later setenv() may invalidate the pointer from
            // getenv(). nullopt keeps an unset variable apart from one set to an empty string.
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        ::setenv("HOME", (temp / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", data().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    }
    // A variable that was unset before is unset again, not left empty, so code that tells the two
    // apart sees the earlier state.
    ~ShellRegistrationTest() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

    fs::path data() const { return temp / "data"; }
    fs::path config() const { return temp / "config"; }
    // This file name is also the value written to the scheme's line in mimeapps.list, so both
    // expectations change together.
    fs::path handler_entry() const { return data() / "applications/dorvella-url-handler.desktop"; }
    fs::path mimeapps() const { return config() / "mimeapps.list"; }
    fs::path autostart_entry() const { return config() / "autostart/dorvella.desktop"; }

    testing::TempDir temp;
    XdgShellRegistration shell;

private:
    // The names may stay raw pointers because they come from string literals, while the values are
    // owned copies.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ShellRegistrationTest, RegistersTheHandlerEntryAndMakesItTheDefault) {
    ASSERT_TRUE(shell.register_url_scheme("zondrel", "/opt/dorvella/dorvella").ok());

    // The whole file is compared, so an extra key or a changed order fails too. %u stands outside
    // the quotes because the desktop entry rules leave a field code inside a quoted argument
    // undefined.
    EXPECT_EQ(read_file(handler_entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Dorvella Tool\n"
              "Comment=Hands a browser login to the running Dorvella Tool\n"
              "Exec=\"/opt/dorvella/dorvella\" --url-callback %u\n"
              "MimeType=x-scheme-handler/zondrel;\n"
              "NoDisplay=true\n"
              "Terminal=false\n");
    EXPECT_EQ(read_file(mimeapps()),
              "[Default Applications]\n"
              "x-scheme-handler/zondrel=dorvella-url-handler.desktop;\n");
}

// The executable as the Exec key's first argument: quoted, with the quoting rule's escapes
// written through the string rule (so a backslash becomes four), and '%' doubled.
TEST_F(ShellRegistrationTest, QuotesTheExecutableForTheExecKey) {
    struct Case {
        std::string executable;
        std::string exec_line;
    };
    // A quote shows the two rounds of escaping: the quoting rule turns it into backslash-quote,
    // then the string rule doubles that backslash, which gives two backslashes and a quote.
    // Spaces, single quotes and the two UTF-8 bytes C3 A9 pass through unchanged; that last case
    // is no raw string because it needs the byte escapes.
    const Case cases[] = {
        {"/opt/Dorvella Tool/dorvella", R"(Exec="/opt/Dorvella Tool/dorvella" --url-callback %u)"},
        {R"(/home/a "b" c/dorvella)", R"(Exec="/home/a \\"b\\" c/dorvella" --url-callback %u)"},
        {R"(/srv/$HOME/`x`/dorvella)", R"(Exec="/srv/\\$HOME/\\`x\\`/dorvella" --url-callback %u)"},
        {R"(/srv/back\slash/dorvella)", R"(Exec="/srv/back\\\\slash/dorvella" --url-callback %u)"},
        {"/srv/100%/dorvella", R"(Exec="/srv/100%%/dorvella" --url-callback %u)"},
        {"/srv/caf\xc3\xa9 'n' tea/dorvella",
         "Exec=\"/srv/caf\xc3\xa9 'n' tea/dorvella\" --url-callback %u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        ASSERT_TRUE(shell.register_url_scheme("zondrel", c.executable).ok());
        const auto lines = testing::read_lines(handler_entry());
        // Whole lines are compared, so text left over after %u would fail as well. The rounds
        // share one entry file, and a match also proves that the previous round's line was
        // replaced.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.exec_line), lines.end())
            << read_file(handler_entry());
    }
}

// An existing mimeapps.list keeps every line and section; only the scheme's line in
// [Default Applications] is added or replaced.
TEST_F(ShellRegistrationTest, EditsMimeappsListInPlace) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::string ours = "x-scheme-handler/zondrel=dorvella-url-handler.desktop;\n";
    // In the replacement case the new line takes the place of the first match, which is found
    // despite the spaces around its equals sign, and the second match further down is dropped. The
    // zondrelx line stays because the key has to match in full, not just by its start. Where there
    // is no section yet, a blank line and the header are added before the new line.
    const Case cases[] = {
        {"other sections only", "[Added Associations]\ntext/plain=gedit.desktop;\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + ours},
        {"appended at the section's end, before the blank line and the next section",
         "# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n[Removed Associations]\n"
         "image/png=gimp.desktop;\n",
         "# mine\n[Default Applications]\ntext/html=firefox.desktop\n" + ours +
             "\n[Removed Associations]\nimage/png=gimp.desktop;\n"},
        {"an earlier handler replaced, duplicates dropped",
         "[Default Applications]\nx-scheme-handler/zondrel = old.desktop;\n"
         "text/html=firefox.desktop\nx-scheme-handler/zondrel=older.desktop\n",
         "[Default Applications]\n" + ours + "text/html=firefox.desktop\n"},
        {"the same scheme in another section is left alone",
         "[Added Associations]\nx-scheme-handler/zondrel=other.desktop;\n"
         "[Default Applications]\nx-scheme-handler/zondrelx=x.desktop\n",
         "[Added Associations]\nx-scheme-handler/zondrel=other.desktop;\n"
         "[Default Applications]\nx-scheme-handler/zondrelx=x.desktop\n" +
             ours},
        {"no final line break", "[Default Applications]\ntext/html=firefox.desktop",
         "[Default Applications]\ntext/html=firefox.desktop\n" + ours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // create_directories() accepts a folder that is already there, so later rounds can repeat
        // it; write_file() then replaces the previous round's result.
        fs::create_directories(config());
        write_file(mimeapps(), c.before);
        ASSERT_TRUE(shell.register_url_scheme("zondrel", "/opt/dorvella/dorvella").ok());
        EXPECT_EQ(read_file(mimeapps()), c.after);
        // A second start finds its own line and changes nothing.
        ASSERT_TRUE(shell.register_url_scheme("zondrel", "/opt/dorvella/dorvella").ok());
        EXPECT_EQ(read_file(mimeapps()), c.after);
    }
}

TEST_F(ShellRegistrationTest, EveryCallRewritesTheEntryForTheCurrentExecutable) {
    ASSERT_TRUE(shell.register_url_scheme("zondrel", "/old/place/dorvella").ok());
    // The entry is changed by hand between two registrations. Neither this path nor the first one
    // may survive, which rules out merging with what the file held.
    write_file(handler_entry(), "[Desktop Entry]\nExec=/somewhere/else %u\n");
    ASSERT_TRUE(shell.register_url_scheme("zondrel", "/new/place/dorvella").ok());
    const std::string entry = read_file(handler_entry());
    EXPECT_NE(entry.find("Exec=\"/new/place/dorvella\" --url-callback %u\n"), std::string::npos);
    EXPECT_EQ(entry.find("/somewhere/else"), std::string::npos);
    EXPECT_EQ(entry.find("/old/place"), std::string::npos);
}

TEST_F(ShellRegistrationTest, FoldersDefaultUnderHomeWhenTheVariablesAreUnsetOrRelative) {
    // The null pointer stands for an unset variable; the cast gives both list elements one type.
    // The XDG rules ask for absolute paths, so a relative value has to count as unset and lead to
    // .local/share and .config under HOME.
    for (const char* value : {static_cast<const char*>(nullptr), "relative/folder"}) {
        SCOPED_TRACE(value ? value : "unset");
        if (value) {
            ::setenv("XDG_DATA_HOME", value, 1);
            ::setenv("XDG_CONFIG_HOME", value, 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("XDG_CONFIG_HOME");
        }
        ASSERT_TRUE(shell.register_url_scheme("zondrel", "/opt/dorvella/dorvella").ok());
        ASSERT_TRUE(shell.set_autostart(true, "/opt/dorvella/dorvella").ok());
        const fs::path home = temp / "home";
        EXPECT_TRUE(
            fs::is_regular_file(home / ".local/share/applications/dorvella-url-handler.desktop"));
        EXPECT_TRUE(fs::is_regular_file(home / ".config/mimeapps.list"));
        EXPECT_TRUE(fs::is_regular_file(home / ".config/autostart/dorvella.desktop"));
        // This looks in the test's working folder, where a relative value used as it stands would
        // have created its files.
        EXPECT_FALSE(fs::exists("relative"));
        // Emptying the home folder makes the second round prove its own files instead of finding
        // those of the first.
        fs::remove_all(home);
    }
}

TEST_F(ShellRegistrationTest, AutostartEntryIsWrittenAndRemoved) {
    // The autostart folder does not exist yet, and that is a plain false, not an error.
    EXPECT_EQ(shell.autostart_enabled(), false);

    ASSERT_TRUE(shell.set_autostart(true, "/opt/Dorvella Tool/dorvella").ok());
    EXPECT_EQ(read_file(autostart_entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Dorvella Tool\n"
              "Exec=\"/opt/Dorvella Tool/dorvella\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(shell.autostart_enabled(), true);

    // Switching off accepts an empty executable, as no Exec line has to be written.
    ASSERT_TRUE(shell.set_autostart(false, "").ok());
    EXPECT_FALSE(fs::exists(autostart_entry()));
    EXPECT_EQ(shell.autostart_enabled(), false);
    // Nothing left to remove is no failure.
    EXPECT_TRUE(shell.set_autostart(false, "").ok());
}

TEST_F(ShellRegistrationTest, AnEntrySwitchedOffByTheDesktopIsNotEnabled) {
    fs::create_directories(autostart_entry().parent_path());
    // The file exists in both rounds, so its presence alone must not decide the answer; either of
    // these lines turns it off.
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        SCOPED_TRACE(line);
        write_file(autostart_entry(), std::string("[Desktop Entry]\nExec=x\n") + line + "\n");
        EXPECT_EQ(shell.autostart_enabled(), false);
    }
}

TEST_F(ShellRegistrationTest, RefusesBadArgumentsAndWritesNothing) {
    struct Case {
        std::string scheme;
        std::string executable;
    };
    // The schemes are empty, start with a digit, hold a space or end in a colon. The executables
    // are empty, not absolute, or hold a line break, which would split the Exec line in two.
    const Case cases[] = {
        {"", "/opt/dorvella"},
        {"1zondrel", "/opt/dorvella"},
        {"zon drel", "/opt/dorvella"},
        {"zondrel:", "/opt/dorvella"},
        {"zondrel", ""},
        {"zondrel", "dorvella"},
        {"zondrel", "/opt/a\nb/dorvella"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme + " / " + c.executable);
        Result<void> result = shell.register_url_scheme(c.scheme, c.executable);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, ERROR_CODE_INVALID_PARAMETER);
    }
    EXPECT_FALSE(shell.set_autostart(true, "relative/dorvella").ok());
    // The fixture sets the variables without creating these folders, so their absence shows that
    // the arguments are checked before the file system is touched.
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(ShellRegistrationTest, FileSystemFailuresAreReportedAndLeaveOtherFilesAlone) {
    // The configuration folder is a file: the handler entry is written, the default is not.
    write_file(config(), "not a folder");
    Result<void> result = shell.register_url_scheme("zondrel", "/opt/dorvella/dorvella");
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().function.empty());
    // The message has to name the path in the way, so that a user can tell which location failed.
    EXPECT_NE(result.error().message.find(config().string()), std::string::npos);
    EXPECT_EQ(read_file(config()), "not a folder");

    EXPECT_FALSE(shell.set_autostart(true, "/opt/dorvella/dorvella").ok());
    // A path below a plain file is reported as a failure, unlike a missing entry, which answers
    // false.
    EXPECT_FALSE(shell.autostart_enabled().ok());
}

}  // namespace
}  // namespace dorvella::platform
