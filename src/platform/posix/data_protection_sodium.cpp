/*
 * Protects byte strings with libsodium's secretbox and manages the key file behind it, reporting
 * failure as an empty optional without a reason. A call to protect() or unprotect() first asks
 * key() for the key, which comes from memory after the first successful load and from the checked
 * key file before that. Creating the file is left to protect(), and whatever was created is read
 * back before use. make_data_protection() ties this to the default place of the key file.
 */
#include "platform/posix/data_protection_sodium.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace dorvella::platform {

namespace {

constexpr std::uint8_t MAGIC[4] = {'D', 'V', 'P', 0x01};
constexpr std::size_t HEADER_SIZE = sizeof(MAGIC) + crypto_secretbox_NONCEBYTES;

bool sodium_ready() {
    // sodium_init() gives 1 when the library is already set up, so 0 and 1 both count as ready.
    // The static makes the call happen once, even with several threads.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Makes `dir` a folder of this user that nobody else can enter: created with mode 0700 when
// missing; an existing one must be a real folder (not a link) owned by this user, and is
// narrowed to 0700.
bool ensure_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st {};
    // mkdir() also reports EEXIST for a file or a link, so the kind and owner are checked here;
    // lstat() looks at a link itself, not its target.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

bool ensure_key_dir(const std::filesystem::path& key_dir) {
    std::filesystem::path parent = key_dir.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::path grand = parent.parent_path();
        if (!grand.empty()) {
            std::filesystem::create_directories(grand, ec);
            if (ec) {
                return false;
            }
        }
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return ensure_private_dir(key_dir);
}

enum class ReadResult { Ok, Missing, Bad };

// Reads a key file: a regular file (not a link) of this user holding exactly 32 bytes. A file
// that others may read is narrowed to 0600.
ReadResult read_key_file(const std::filesystem::path& path, std::array<std::uint8_t, 32>& key) {
    // O_NOFOLLOW makes open() fail on a link with ELOOP, which gives Bad and not Missing, so key()
    // does not go on to create a key.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Bad;
    }
    struct stat st {};
    ReadResult result = ReadResult::Bad;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size == static_cast<off_t>(key.size()) &&
        ((st.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0)) {
        std::size_t got = 0;
        // read() may deliver fewer bytes than asked, so it is repeated; an early end of file
        // leaves got below 32 and the result Bad.
        while (got < key.size()) {
            ssize_t n = ::read(fd, key.data() + got, key.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (got == key.size()) {
            result = ReadResult::Ok;
        }
    }
    ::close(fd);
    return result;
}

// Writes a new random key beside `path` and links it into place. False when the key could not
// be written; true also when another process linked its key first (the caller reads it back).
bool create_key_file(const std::filesystem::path& path) {
    std::array<std::uint8_t, 32> fresh{};
    randombytes_buf(fresh.data(), fresh.size());

    std::uint8_t suffix[8];
    randombytes_buf(suffix, sizeof suffix);
    std::string name = "." + path.filename().string() + ".tmp-";
    // Each byte becomes two digits, high half first: 0xAF gives "af", and the 8 bytes give 16
    // characters.
    for (std::uint8_t b : suffix) {
        static const char* digits = "0123456789abcdef";
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    std::filesystem::path temp = path.parent_path() / name;

    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        sodium_memzero(fresh.data(), fresh.size());
        return false;
    }
    // The umask can take bits away from the mode given to open(); this sets exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t put = 0;
    while (ok && put < fresh.size()) {
        ssize_t n = ::write(fd, fresh.data() + put, fresh.size() - put);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close() stands first so that it runs even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    sodium_memzero(fresh.data(), fresh.size());
    if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        ok = false;
    }
    ::unlink(temp.c_str());
    if (ok) {
        // Syncing the folder makes the new name itself durable. A failure here does not change the
        // result, as the key is already in place.
        int dir_fd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd >= 0) {
            ::fsync(dir_fd);
            ::close(dir_fd);
        }
    }
    return ok;
}

}  // namespace

SodiumDataProtection::SodiumDataProtection(std::filesystem::path key_file)
    : key_file_(std::move(key_file)) {}

SodiumDataProtection::~SodiumDataProtection() {
    sodium_memzero(key_.data(), key_.size());
}

const SodiumDataProtection::Key* SodiumDataProtection::key(bool create) const {
    std::lock_guard lock(mutex_);
    if (loaded_) {
        return &key_;
    }
    if (key_file_.empty() || !sodium_ready()) {
        return nullptr;
    }
    ReadResult read = read_key_file(key_file_, key_);
    // Only a missing file leads to a new key. Replacing one that is merely unreadable or fails a
    // check would make the blobs written under it impossible to open.
    if (read == ReadResult::Missing && create) {
        if (!ensure_key_dir(key_file_.parent_path()) || !create_key_file(key_file_)) {
            return nullptr;
        }
        // The file may hold the key of another process that linked first, so the one on disk
        // counts, not the one just generated.
        read = read_key_file(key_file_, key_);
    }
    if (read != ReadResult::Ok) {
        sodium_memzero(key_.data(), key_.size());
        return nullptr;
    }
    loaded_ = true;
    return &key_;
}

std::optional<Bytes> SodiumDataProtection::protect(std::span<const std::uint8_t> plain) const {
    const Key* k = key(true);
    if (!k) {
        return std::nullopt;
    }
    // 5 bytes of text give 28 + 16 + 5 = 49 bytes.
    Bytes blob(HEADER_SIZE + crypto_secretbox_MACBYTES + plain.size());
    std::memcpy(blob.data(), MAGIC, sizeof(MAGIC));
    std::uint8_t* nonce = blob.data() + sizeof(MAGIC);
    // A nonce must not repeat under the same key; 24 random bytes make that practically
    // impossible, and equal texts give different blobs.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(blob.data() + HEADER_SIZE, plain.data(), plain.size(), nonce,
                              k->data()) != 0) {
        return std::nullopt;
    }
    return blob;
}

std::optional<Bytes> SodiumDataProtection::unprotect(std::span<const std::uint8_t> blob) const {
    if (blob.size() < HEADER_SIZE + crypto_secretbox_MACBYTES ||
        std::memcmp(blob.data(), MAGIC, sizeof(MAGIC)) != 0) {
        return std::nullopt;
    }
    const Key* k = key(false);
    if (!k) {
        return std::nullopt;
    }
    const std::uint8_t* nonce = blob.data() + sizeof(MAGIC);
    const std::uint8_t* cipher = blob.data() + HEADER_SIZE;
    std::size_t cipher_size = blob.size() - HEADER_SIZE;
    // For a blob of 49 bytes, cipher_size is 21 and the text 5.
    Bytes plain(cipher_size - crypto_secretbox_MACBYTES);
    // The tag is checked as part of this call, so a wrong key or altered ciphertext ends here.
    if (crypto_secretbox_open_easy(plain.data(), cipher, cipher_size, nonce, k->data()) != 0) {
        return std::nullopt;
    }
    return plain;
}

std::optional<std::filesystem::path> default_key_file() {
    auto data = user_data_dir();
    if (!data) {
        return std::nullopt;
    }
    return *data / "dorvella" / "keys" / "secret.key";
}

// Without a data folder the object is still made, but with an empty path, for which key() gives
// nothing and both operations fail.
std::shared_ptr<DataProtection> make_data_protection() {
    return std::make_shared<SodiumDataProtection>(
        default_key_file().value_or(std::filesystem::path{}));
}

}  // namespace dorvella::platform
