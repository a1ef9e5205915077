/*
 * Encrypts and decrypts byte strings with libsodium under one key per user, which stays in memory
 * once it has been read. protect() and unprotect() both get the key through key(), which loads the
 * key file under a mutex; only protect() lets it create a missing one. Creation has a fixed order:
 * the folders, a temporary file written and synced, a hard link to the final name, then a read
 * back through the same checks that an existing key file must pass. Failures are returned as
 * OsError values with Windows codes.
 */
#include "platform/posix/data_protection_posix.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/private_dir.h"
#include "platform/posix/unique_fd.h"

namespace dorvella::platform {

namespace {

constexpr std::uint8_t MAGIC[4] = {'D', 'V', 'P', 0x01};
// 4 + 24 = 28 bytes, so the shortest blob that unprotect() accepts, a 16-byte tag and no text, has
// 44.
constexpr std::size_t HEADER_SIZE = sizeof(MAGIC) + crypto_secretbox_NONCEBYTES;

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The levels are treated differently: for share/dorvella/keys, share is made with default
// permissions, dorvella is made with 0700 but accepted as it is when present, and keys must pass
// ensure_private_dir().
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

OsError key_unavailable(const char* function) {
    OsError error = windows_error(function, ERROR_CODE_GEN_FAILURE);
    error.message = "The data-protection key is not available.";
    return error;
}

// Reads a key file: a regular file (not a link) of this user holding exactly 32 bytes. A file
// that others may read is narrowed to 0600.
ReadResult read_key_file(const std::filesystem::path& path, std::array<std::uint8_t, 32>& key) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Bad;
    }
    struct stat st {};
    // Asking about the open descriptor, not the path, ties the answers to the very file that is
    // read below.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size != static_cast<off_t>(key.size()) ||
        ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0)) {
        return ReadResult::Bad;
    }
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n =
            retry_on_eintr([&] { return ::read(fd.get(), key.data() + got, key.size() - got); });
        if (n <= 0) {
            return ReadResult::Bad;
        }
        got += static_cast<std::size_t>(n);
    }
    return ReadResult::Ok;
}

// Writes a new random key beside `path` and links it into place. False when the key could not
// be written; true also when another process linked its key first (the caller reads it back).
bool create_key_file(const std::filesystem::path& path) {
    std::array<std::uint8_t, 32> fresh{};
    randombytes_buf(fresh.data(), fresh.size());

    std::uint8_t suffix[8];
    randombytes_buf(suffix, sizeof suffix);
    std::string name = "." + path.filename().string() + ".tmp-";
    for (std::uint8_t b : suffix) {
        static const char* digits = "0123456789abcdef";
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    std::filesystem::path temp = path.parent_path() / name;

    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        sodium_memzero(fresh.data(), fresh.size());
        return false;
    }
    bool ok = ::fchmod(fd.get(), 0600) == 0;
    std::size_t put = 0;
    while (ok && put < fresh.size()) {
        ssize_t n = retry_on_eintr(
            [&] { return ::write(fd.get(), fresh.data() + put, fresh.size() - put); });
        if (n <= 0) {
            ok = false;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    // The bytes must reach the disk before the link gives them their final name, or a crash could
    // leave an incomplete key there.
    ok = ok && ::fsync(fd.get()) == 0;
    ok = (fd.close() == 0) && ok;
    sodium_memzero(fresh.data(), fresh.size());
    // link() refuses an existing name where rename() would replace it, so a key that another
    // process already uses is kept.
    if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        ok = false;
    }
    ::unlink(temp.c_str());
    if (ok) {
        UniqueFd dir_fd(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir_fd) {
            ::fsync(dir_fd.get());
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

// The returned pointer refers to key_ itself and is used after the mutex is released. That works
// because key_ no longer changes once loaded_ is set, until the destructor wipes it. A failed read
// or creation is not remembered, so a later call tries again.
const SodiumDataProtection::Key* SodiumDataProtection::key(bool create) const {
    std::lock_guard lock(mutex_);
    if (loaded_) {
        return &key_;
    }
    if (key_file_.empty() || !sodium_ready()) {
        return nullptr;
    }
    ReadResult read = read_key_file(key_file_, key_);
    if (read == ReadResult::Missing && create) {
        if (!ensure_key_dir(key_file_.parent_path()) || !create_key_file(key_file_)) {
            return nullptr;
        }
        read = read_key_file(key_file_, key_);
    }
    if (read != ReadResult::Ok) {
        // A read that broke off halfway may have left part of a key in key_.
        sodium_memzero(key_.data(), key_.size());
        return nullptr;
    }
    loaded_ = true;
    return &key_;
}

Result<Bytes> SodiumDataProtection::protect(std::span<const std::uint8_t> plain) const {
    const Key* k = key(true);
    if (!k) {
        return key_unavailable("protect");
    }
    Bytes blob(HEADER_SIZE + crypto_secretbox_MACBYTES + plain.size());
    std::memcpy(blob.data(), MAGIC, sizeof(MAGIC));
    std::uint8_t* nonce = blob.data() + sizeof(MAGIC);
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(blob.data() + HEADER_SIZE, plain.data(), plain.size(), nonce,
                              k->data()) != 0) {
        return windows_error("crypto_secretbox_easy", ERROR_CODE_GEN_FAILURE);
    }
    return blob;
}

Result<Bytes> SodiumDataProtection::unprotect(std::span<const std::uint8_t> blob) const {
    // The length test comes first because the sizes below are found by subtraction and would wrap
    // around for a shorter blob.
    if (blob.size() < HEADER_SIZE + crypto_secretbox_MACBYTES ||
        std::memcmp(blob.data(), MAGIC, sizeof(MAGIC)) != 0) {
        return windows_error("unprotect", ERROR_CODE_INVALID_DATA);
    }
    // No key is created here: a fresh random key could not open a blob made under an earlier one.
    const Key* k = key(false);
    if (!k) {
        return key_unavailable("unprotect");
    }
    const std::uint8_t* nonce = blob.data() + sizeof(MAGIC);
    const std::uint8_t* cipher = blob.data() + HEADER_SIZE;
    std::size_t cipher_size = blob.size() - HEADER_SIZE;
    Bytes plain(cipher_size - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(plain.data(), cipher, cipher_size, nonce, k->data()) != 0) {
        return windows_error("crypto_secretbox_open_easy", ERROR_CODE_INVALID_DATA);
    }
    return plain;
}

// Any version of the format counts: a blob of a newer version is still ours, and must not be
// taken for plain text by an older program.
bool SodiumDataProtection::is_protected(std::span<const std::uint8_t> data) const {
    // "DVP" 0x02 counts as protected although unprotect() refuses it; "DVP" followed by a zero
    // byte, or by nothing, does not.
    return data.size() >= sizeof(MAGIC) && std::memcmp(data.data(), MAGIC, 3) == 0 && data[3] != 0;
}

Result<std::filesystem::path> default_key_file() {
    auto data = user_data_dir();
    if (!data) {
        return data.error();
    }
    return *data / "dorvella" / "keys" / "secret.key";
}

}  // namespace dorvella::platform
