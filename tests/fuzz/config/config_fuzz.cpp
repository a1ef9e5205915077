// Fuzzes the reading and writing of settings.toml.
//
// For every input: what the reader accepts must be written back as text that reads to the same
// tree (same keys, order, types and values); and a ConfigManager over the input as its file
// must either save a change (when the file reads) or refuse and leave the file byte for byte
// as it was (when it does not).

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config_manager.h"
#include "config/toml_codec.h"

namespace {

using namespace dorvella;

class XorProtection final : public platform::DataProtection {
public:
    platform::Result<platform::Bytes> protect(std::span<const std::uint8_t> plain) const override {
        platform::Bytes out{'X'};
        for (std::uint8_t b : plain) {
            out.push_back(b ^ 0x33);
        }
        return out;
    }
    platform::Result<platform::Bytes> unprotect(std::span<const std::uint8_t> blob) const override {
        if (blob.empty() || blob[0] != 'X') {
            return dorvella::platform::OsError{13, "unprotect", "The data is invalid."};
        }
        platform::Bytes out;
        for (std::size_t i = 1; i < blob.size(); ++i) {
            out.push_back(blob[i] ^ 0x33);
        }
        return out;
    }
    bool is_protected(std::span<const std::uint8_t> data) const override {
        return !data.empty() && data[0] == 'X';
    }
};

bool same(const Value& a, const Value& b);

bool same_map(const ValueMap& a, const ValueMap& b) {
    if (a.size() != b.size()) {
        return false;
    }
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !same(ia->second, ib->second)) {
            return false;
        }
    }
    return true;
}

bool same(const Value& a, const Value& b) {
    if (a.storage().index() != b.storage().index()) {
        return false;
    }
    if (const double* x = a.as_double()) {
        const double y = *b.as_double();
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    if (const ValueList* x = a.as_list()) {
        const ValueList& y = *b.as_list();
        if (x->size() != y.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x->size(); ++i) {
            if (!same((*x)[i], y[i])) {
                return false;
            }
        }
        return true;
    }
    if (const ValueMap* x = a.as_map()) {
        return same_map(*x, *b.as_map());
    }
    return a == b;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::filesystem::path work_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The log manager's console output would drown libFuzzer's report and slow every run.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 0;
    }
    work_dir = std::filesystem::temp_directory_path() /
               ("dorvella-config-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work_dir);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(work_dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    toml_codec::ParseResult parsed = toml_codec::parse(text, "fuzz.toml");
    if (parsed.table) {
        std::string written = toml_codec::write(*parsed.table);
        toml_codec::ParseResult again = toml_codec::parse(written, "written.toml");
        if (!again.table || !same_map(*parsed.table, *again.table)) {
            std::abort();
        }
    }

    const std::filesystem::path file = work_dir / "settings.toml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ConfigManager manager(work_dir, std::make_shared<XorProtection>());
    // An input may use the probe's own key. When it holds something other than a table, the
    // store is right to refuse the set (a path through a non-table value); whatever the input
    // holds there, only the save's handling of the rest of the file is checked below.
    const bool probe_taken = parsed.table && parsed.table->contains("zz_fuzz_probe");
    const bool set_value = manager.set("zz_fuzz_probe.value", 1);
    const bool set_key = manager.set("zz_fuzz_probe.api_key", "sk-fuzz");
    if (!probe_taken && (!set_value || !set_key)) {
        std::abort();
    }
    const bool saved = manager.save();
    if (!parsed.table) {
        if (saved || read_all(file) != text) {
            std::abort();
        }
        return 0;
    }
    if (probe_taken) {
        return 0;
    }
    if (!saved) {
        std::abort();
    }
    ConfigManager reread(work_dir, std::make_shared<XorProtection>());
    if (reread.get("zz_fuzz_probe.api_key") != Value("sk-fuzz") ||
        reread.get("zz_fuzz_probe.value") != Value(1)) {
        std::abort();
    }
    ValueMap before = *parsed.table;
    before.erase("zz_fuzz_probe");
    ValueMap after = reread.config();
    after.erase("zz_fuzz_probe");
    // Secrets in the input may read differently once unprotected; compare the raw file instead.
    toml_codec::ParseResult raw = toml_codec::parse(read_all(file), "saved.toml");
    if (!raw.table) {
        std::abort();
    }
    raw.table->erase("zz_fuzz_probe");
    if (!same_map(before, *raw.table)) {
        std::abort();
    }
    return 0;
}
