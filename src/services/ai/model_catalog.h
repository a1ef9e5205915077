#pragma once

// The model lists the providers gave when last asked (`GET <base>/models`), kept in a JSON file
// in the user's state folder so that a start without the network still offers them:
//
//   {"version": 1, "providers": {"<id>": {"base_url": "...", "models": ["...", ...]}}}
//
// A list belongs to a provider at one address: once the address changes, the old list is no
// longer the provider's. The file holds no key. A file that cannot be read counts as empty.
//
// Threads: lists are stored from the discovery's worker thread and read from the main thread;
// one lock guards them, and the file is written under it.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvella {

class Logger;

class ModelCatalog {
public:
    // Reads `cache_file` when it exists; an empty path keeps the lists in memory only.
    explicit ModelCatalog(std::filesystem::path cache_file = {});

    // The last list the provider gave at this address; nothing when none is known.
    std::optional<std::vector<std::string>> models(std::string_view provider_id,
                                                   std::string_view base_url) const;

    // Keeps the list of the provider at this address and writes the file (a failure to write is
    // logged; the list is kept in memory). False when the list is what was known already.
    bool store(const std::string& provider_id, const std::string& base_url,
               std::vector<std::string> models);

    // Forgets the lists of providers not in `provider_ids` (removed in the settings).
    void keep_only(const std::vector<std::string>& provider_ids);

    const std::filesystem::path& cache_file() const { return cache_file_; }

private:
    struct Entry {
        std::string base_url;
        std::vector<std::string> models;
    };

    void _load();
    void _save_locked() const;

    Logger& logger_;
    std::filesystem::path cache_file_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace dorvella
