/*
 * Runs SodiumDataProtection against real key files in a temporary folder. protect() creates the
 * key when there is none and seals the data, while unprotect() and is_protected() must leave a
 * missing key missing. Several objects over one key path stand in for separate processes, since a
 * new object has to take its key from the file. The later tests let threads and then real
 * processes compete for the first creation, and the last one goes through system_os() to check
 * where the key is kept.
 */
#include "platform/posix/data_protection_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::platform {
namespace {

namespace fs = std::filesystem;

using TempFolder = testing::TempDir;

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// lstat() reports on a link itself and not its target. The mask keeps the set-id and sticky bits,
// so an unexpected one also fails the comparison.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class SodiumDataProtectionTest : public ::testing::Test {
protected:
    TempFolder folder;
    // Initialised from folder, so it must stay declared after it. The three folders in between do
    // not exist yet, which leaves their creation to protect().
    fs::path key_file = folder.path() / "data" / "dorvella" / "keys" / "secret.key";
};

// A protected value must be told from plain text even when its key is gone, so that it is
// never taken for a key typed by hand.
TEST_F(SodiumDataProtectionTest, RecognisesItsBlobsWithoutTheirKey) {
    SodiumDataProtection maker(key_file);
    auto blob = maker.protect(bytes_of("sk-1"));
    ASSERT_TRUE(blob);
    fs::remove(key_file);
    // Built only after the key file is gone, so it cannot hold a key loaded earlier.
    SodiumDataProtection without_key(key_file);
    EXPECT_TRUE(without_key.is_protected(*blob));
    EXPECT_FALSE(without_key.unprotect(*blob));
    EXPECT_FALSE(fs::exists(key_file)) << "reading must not create a key";

    struct Case {
        const char* name;
        Bytes data;
        bool is_protected;
    };
    // Recognition needs only the three letters and a version byte that is not zero: version 2
    // counts although its body is no real blob, while version 0 and a three-byte value do not.
    const Case cases[] = {
        {"a later format version", {'D', 'V', 'P', 0x02, 1, 2, 3}, true},
        {"the bare prefix", {'D', 'V', 'P', 0x01}, true},
        {"plain key", bytes_of("sk-live-123"), false},
        {"prefix without version", {'D', 'V', 'P', 0x00, 1}, false},
        {"too short", {'D', 'V', 'P'}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(without_key.is_protected(c.data), c.is_protected) << c.name;
    }
}

TEST_F(SodiumDataProtectionTest, RoundTripsAndCreatesAPrivateKeyOnFirstUse) {
    SodiumDataProtection protection(key_file);
    EXPECT_FALSE(fs::exists(key_file));
    // A two-byte UTF-8 letter and a control byte show that the data is handled as raw bytes. The
    // text is 14 bytes long, so its blob has 4 + 24 + 16 + 14 = 58.
    const Bytes plain = bytes_of("sk-secret-ü-\x01");
    auto blob = protection.protect(plain);
    ASSERT_TRUE(blob);
    EXPECT_EQ(mode_of(key_file), 0600u);
    EXPECT_EQ(mode_of(key_file.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(key_file), 32u);

    // the version prefix, then a nonce, then the sealed text with its tag
    ASSERT_EQ(blob->size(), 4 + 24 + 16 + plain.size());
    EXPECT_EQ(Bytes(blob->begin(), blob->begin() + 4), (Bytes{'D', 'V', 'P', 0x01}));

    EXPECT_EQ(protection.unprotect(*blob), plain);
    SodiumDataProtection later(key_file);  // a later process reads the same key
    EXPECT_EQ(later.unprotect(*blob), plain);
    // Empty input still gives a blob, of 44 bytes, and must come back as a present but empty
    // value, not as the missing value that means failure.
    EXPECT_EQ(later.unprotect(*later.protect(Bytes{})), Bytes{});

    auto second = protection.protect(plain);
    EXPECT_NE(*second, *blob);  // a fresh nonce every time
}

TEST_F(SodiumDataProtectionTest, ForeignTruncatedOrAlteredBlobsFail) {
    SodiumDataProtection protection(key_file);
    auto blob = *protection.protect(bytes_of("secret"));

    SodiumDataProtection other(folder.path() / "other" / "secret.key");
    EXPECT_FALSE(other.unprotect(blob));  // no key there yet: nothing is created by unprotect
    EXPECT_FALSE(fs::exists(folder.path() / "other" / "secret.key"));
    ASSERT_TRUE(other.protect(bytes_of("x")));
    EXPECT_FALSE(other.unprotect(blob));  // another key

    // The cuts leave nothing, a part of the prefix, the prefix and nonce without any sealed text
    // (4 + 24 = 28), and a blob that lacks just its last byte.
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{28}, blob.size() - 1}) {
        EXPECT_FALSE(
            protection.unprotect(Bytes(blob.begin(), blob.begin() + static_cast<long>(cut))))
            << cut;
    }
    // Flips one bit in each of the 50 bytes in turn, so a change in the prefix, the nonce, the
    // sealed text or the tag has to be noticed.
    for (std::size_t at = 0; at < blob.size(); ++at) {
        Bytes altered = blob;
        altered[at] ^= 0x01;
        EXPECT_FALSE(protection.unprotect(altered)) << at;
    }
    // At 48 bytes this text is longer than the 44 that an empty secret takes, so a check of the
    // length alone would not turn it away.
    EXPECT_FALSE(
        protection.unprotect(bytes_of("sk-typed-by-hand-and-long-enough-for-a-header-xx")));
}

TEST_F(SodiumDataProtectionTest, ABadKeyFileIsRefusedAndLeftAlone) {
    fs::create_directories(key_file.parent_path());
    { std::ofstream(key_file) << "short"; }
    ::chmod(key_file.c_str(), 0600);
    // The mode is already 0600, which leaves the length, 5 bytes where a key has 32, as the reason
    // for the refusal.
    SodiumDataProtection protection(key_file);
    EXPECT_FALSE(protection.protect(bytes_of("x")));
    EXPECT_EQ(fs::file_size(key_file), 5u);  // never replaced: old secrets would be lost

    fs::remove(key_file);
    // The target gets 32 bytes, the right length for a key, so it is the link that must cause the
    // refusal.
    fs::create_symlink(folder.path() / "elsewhere.key", key_file);
    { std::ofstream(folder.path() / "elsewhere.key") << std::string(32, 'k'); }
    EXPECT_FALSE(SodiumDataProtection(key_file).protect(bytes_of("x")));
}

TEST_F(SodiumDataProtectionTest, ALooseKeyFolderOrFileIsNarrowed) {
    {
        SodiumDataProtection first(key_file);
        ASSERT_TRUE(first.protect(bytes_of("x")));
    }
    ::chmod(key_file.c_str(), 0644);
    ::chmod(key_file.parent_path().c_str(), 0755);
    // A new object has to open the file again and so meets the loosened modes.
    SodiumDataProtection again(key_file);
    ASSERT_TRUE(again.protect(bytes_of("x")));
    EXPECT_EQ(mode_of(key_file), 0600u);
}

TEST_F(SodiumDataProtectionTest, ThreadsSharingOneObjectUseOneKey) {
    SodiumDataProtection protection(key_file);
    std::vector<std::thread> threads;
    std::vector<std::optional<Bytes>> blobs(8);
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        // Each thread writes only its own slot of a vector that is already at full size, so no
        // lock is needed. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] {
            if (auto blob = protection.protect(bytes_of("t" + std::to_string(i)))) {
                blobs[i] = std::move(*blob);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Reads the key that ended up on disk. A blob sealed with a key that lost the race would not
    // open here.
    SodiumDataProtection reader(key_file);
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        ASSERT_TRUE(blobs[i]);
        EXPECT_EQ(reader.unprotect(*blobs[i]), bytes_of("t" + std::to_string(i)));
    }
}

TEST_F(SodiumDataProtectionTest, ProcessesRacingToCreateTheKeyEndUpWithTheSameKey) {
    constexpr int N = 12;
    std::vector<FILE*> pipes;
    const std::string command = std::string(KEY_RACE_PROBE_PATH) + " '" + key_file.string() + "'";
    fs::create_directories(key_file.parent_path());
    // popen() returns without waiting for the command, so all the probes are started before the
    // first result is read and their key creations can overlap.
    for (int i = 0; i < N; ++i) {
        FILE* p = ::popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        pipes.push_back(p);
    }
    SodiumDataProtection reader(key_file);
    int opened = 0;
    for (FILE* p : pipes) {
        // The probe seals four bytes, so its line has (4 + 24 + 16 + 4) * 2 = 96 hex digits and a
        // newline, well within the buffer.
        char line[512] = {};
        bool got = std::fgets(line, sizeof line, p) != nullptr;
        // pclose() waits for the probe and returns its status; the probe exits with 0 only after
        // it has printed a blob.
        EXPECT_EQ(::pclose(p), 0);
        ASSERT_TRUE(got);
        std::string hex(line);
        while (!hex.empty() && hex.back() == '\n') {
            hex.pop_back();
        }
        Bytes blob;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            blob.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        if (reader.unprotect(blob) == bytes_of("race")) {
            ++opened;
        }
    }
    EXPECT_EQ(opened, N);
    int leftovers = 0;
    for (const auto& entry : fs::directory_iterator(key_file.parent_path())) {
        // Adds one for every entry other than the key itself, such as a temporary file left by a
        // probe that lost the race.
        leftovers += entry.path() != key_file;
    }
    EXPECT_EQ(leftovers, 0);
}

TEST(DataProtectionFactoryTest, KeepsItsKeyUnderTheUsersDataFolder) {
    TempFolder data;
    // Set before both the factory call and the first protect(), so the temporary folder is used
    // whichever of the two reads the variable.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.path().c_str(), 1), 0);
    auto protection = system_os().data_protection;
    auto blob = protection->protect(bytes_of("x"));
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(blob);
    EXPECT_TRUE(fs::exists(data.path() / "dorvella" / "keys" / "secret.key"));
    // The variable is unset by now, so the object must still find its key without it.
    EXPECT_EQ(protection->unprotect(*blob), bytes_of("x"));
}

}  // namespace
}  // namespace dorvella::platform
