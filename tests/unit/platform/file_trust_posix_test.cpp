/*
 * Checks when a file or folder counts as the user's own and which text explains a refusal.
 * ownership_from_stat turns an owner, a mode and the current user into a FileOwnership, and
 * distrust_reason or parent_distrust_reason turns that into a reason, or nullopt for acceptance.
 * Two tests run tables of made-up values through this path. The other two change real files and
 * folders in a temporary folder, where file_ownership, untrusted_because and
 * untrusted_parents_because start from a path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/error_codes.h"
#include "platform/file_trust.h"
#include "platform/posix/file_trust_posix.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::platform {
namespace {

// These ids are only passed on as numbers, so no such accounts need to exist and the tables give
// the same results for whichever user runs them.
constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 1001;

// Who owns it, its mode and whether it is a link decide; nothing else.
TEST(FileTrustPosix, OwnerModeAndLinkDecide) {
    // When several reasons apply, the expected text fixes which one is reported: a link comes
    // before the owner, and the owner before the write bits. Another user's link is thus refused
    // as a link, and another user's 0777 folder for its owner.
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool trusted;
        const char* reason;
    };
    const Case cases[] = {
        {"own folder 0755", kUser, S_IFDIR | 0755, true, nullptr},
        {"own folder 0700", kUser, S_IFDIR | 0700, true, nullptr},
        {"own file 0644", kUser, S_IFREG | 0644, true, nullptr},
        {"own file 0600", kUser, S_IFREG | 0600, true, nullptr},
        {"own file, group may write", kUser, S_IFREG | 0664, false,
         "group or other users can write to it"},
        {"own folder, others may write", kUser, S_IFDIR | 0757, false,
         "group or other users can write to it"},
        {"own folder 0777 with sticky bit", kUser, S_IFDIR | S_ISVTX | 0777, false,
         "group or other users can write to it"},
        {"another user's folder 0755", kOther, S_IFDIR | 0755, false, "it belongs to another user"},
        {"another user's file 0600", kOther, S_IFREG | 0600, false, "it belongs to another user"},
        {"another user's world-writable folder", kOther, S_IFDIR | 0777, false,
         "it belongs to another user"},
        {"root's folder for a user", 0, S_IFDIR | 0755, false, "it belongs to another user"},
        {"own link", kUser, S_IFLNK | 0777, false, "it is a symbolic link"},
        {"another user's link", kOther, S_IFLNK | 0777, false, "it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> reason =
            distrust_reason(ownership_from_stat(c.owner, c.mode, kUser));
        EXPECT_EQ(!reason.has_value(), c.trusted);
        if (c.reason != nullptr) {
            // A missing reason becomes an empty text here, so a case that is wrongly accepted
            // fails the comparison instead of reading an empty optional.
            EXPECT_EQ(reason.value_or(""), c.reason);
        }
    }
}

TEST(FileTrustPosix, ReadsTheFileItselfNotWhatALinkPointsTo) {
    testing::TempDir dir;
    const auto file = dir.path() / "settings.toml";
    // The mode of a new file depends on the umask, so chmod sets it explicitly before each check
    // that relies on it.
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0600);
    Result<FileOwnership> own = file_ownership(file);
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(distrust_reason(*own), std::nullopt);
    EXPECT_EQ(untrusted_because(file, false), std::nullopt);

    ::chmod(file.c_str(), 0666);
    EXPECT_EQ(distrust_reason(*file_ownership(file)).value_or(""),
              "group or other users can write to it");
    EXPECT_NE(untrusted_because(file, false), std::nullopt);

    const auto link = dir.path() / "link.toml";
    ::chmod(file.c_str(), 0600);
    // The target is back at 0600 and would be accepted by itself, so the refusal can only come
    // from looking at the link.
    std::filesystem::create_symlink(file, link);
    EXPECT_EQ(distrust_reason(*file_ownership(link)).value_or(""), "it is a symbolic link");

    const auto missing = dir.path() / "missing";
    Result<FileOwnership> none = file_ownership(missing);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, ERROR_CODE_FILE_NOT_FOUND);
    // The flag decides about a file that does not exist: true accepts it, false gives a reason.
    // file_ownership itself reports the absence as an error.
    EXPECT_EQ(untrusted_because(missing, true), std::nullopt);
    EXPECT_NE(untrusted_because(missing, false), std::nullopt);
}

// The folders above a settings folder: the user's or root's, and writable by others only with
// the sticky bit, which keeps them from renaming what they do not own.
TEST(FileTrustPosix, FoldersAboveFollowTheOwnerAndStickyRule) {
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        const char* reason;  // nullptr: may be above
    };
    // This rule is looser than the one for the file or folder itself: root's 0755 and the user's
    // own 1777 are refused by distrust_reason but accepted here. The sticky bit does not help when
    // the owner is a third user, because a folder's owner may still rename what is in it.
    const Case cases[] = {
        {"own home 0755", kUser, S_IFDIR | 0755, nullptr},
        {"own home 0700", kUser, S_IFDIR | 0700, nullptr},
        {"root's /home 0755", 0, S_IFDIR | 0755, nullptr},
        {"root's /tmp 1777", 0, S_IFDIR | S_ISVTX | 0777, nullptr},
        {"own sticky shared folder 1777", kUser, S_IFDIR | S_ISVTX | 0777, nullptr},
        {"root's folder others can write 0777", 0, S_IFDIR | 0777,
         "group or other users can rename what it holds"},
        {"root's group-writable folder 0775", 0, S_IFDIR | 0775,
         "group or other users can rename what it holds"},
        {"own folder others can write 0757", kUser, S_IFDIR | 0757,
         "group or other users can rename what it holds"},
        {"another user's folder 0755", kOther, S_IFDIR | 0755, "it belongs to another user"},
        {"another user's sticky folder 1777", kOther, S_IFDIR | S_ISVTX | 0777,
         "it belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> reason =
            parent_distrust_reason(ownership_from_stat(c.owner, c.mode, kUser));
        // Acceptance is mapped to the same words on both sides, so one comparison covers accepted
        // and refused cases.
        EXPECT_EQ(reason.value_or("may be above"), c.reason ? c.reason : "may be above");
    }
}

TEST(FileTrustPosix, EveryFolderAboveIsCheckedUpToTheRoot) {
    testing::TempDir dir;
    // The folder "a" is two levels above the settings, so a check of the direct parent "b" alone
    // would not notice its mode.
    const auto settings = dir.path() / "a" / "b" / "settings";
    std::filesystem::create_directories(settings);
    ::chmod(dir.path().c_str(), 0755);
    // This holds only if the folders above the temporary one pass as well, since the walk goes up
    // to the root.
    EXPECT_EQ(untrusted_parents_because(settings), std::nullopt);

    ::chmod((dir.path() / "a").c_str(), 0777);
    const auto open_folder = untrusted_parents_because(settings);
    ASSERT_TRUE(open_folder.has_value());
    // The message names the folder at fault first and then the path that was asked about. For a
    // temporary folder /tmp/x it begins "/tmp/x/a (above /tmp/x/a/b/settings)".
    EXPECT_EQ(*open_folder, (dir.path() / "a").string() + " (above " + settings.string() +
                                ") is not safe: group or other users can rename what it holds");

    ::chmod((dir.path() / "a").c_str(), 01777);
    EXPECT_EQ(untrusted_parents_because(settings), std::nullopt);

    // A link on the way is followed to the folder it names, whose parents are checked.
    ::chmod((dir.path() / "a").c_str(), 0755);
    // The link lies directly in the temporary folder, so "a" is not among the parents of its own
    // path. The refusal at 0777 below therefore shows that the parents of the link's target were
    // checked.
    std::filesystem::create_symlink(settings, dir.path() / "shortcut");
    EXPECT_EQ(untrusted_parents_because(dir.path() / "shortcut"), std::nullopt);
    ::chmod((dir.path() / "a").c_str(), 0777);
    EXPECT_NE(untrusted_parents_because(dir.path() / "shortcut"), std::nullopt);
}

}  // namespace
}  // namespace dorvella::platform
