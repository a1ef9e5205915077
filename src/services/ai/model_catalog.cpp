/*
 * Keeps the last model list of each provider in a map from provider id to base address and list,
 * mirrored in a JSON file. The constructor fills the map from the file once; after that reads are
 * answered from memory, and the file is rewritten only when store or keep_only really changes
 * something. One mutex covers both the map and the writing, so the saving step runs with the lock
 * already held.
 */
#include "services/ai/model_catalog.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/atomic_file.h"
#include "services/ai/llm/model_list.h"
#include "utils/logging.h"

namespace dorvella {

namespace {

constexpr LogCategory kCategory = LogCategory::AI;
using nlohmann::ordered_json;

}  // namespace

ModelCatalog::ModelCatalog(std::filesystem::path cache_file)
    : logger_(setup_logger("model_catalog", kCategory)), cache_file_(std::move(cache_file)) {
    _load();
}

void ModelCatalog::_load() {
    if (cache_file_.empty()) {
        return;
    }
    // With an error code, a failed check counts as "no file" instead of throwing out of the
    // constructor.
    std::error_code ignored;
    if (!std::filesystem::exists(cache_file_, ignored)) {
        return;
    }
    std::ifstream file(cache_file_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // With exceptions switched off, broken or empty text gives a discarded value, which the test
    // below catches.
    const ordered_json json = ordered_json::parse(text.str(), nullptr, false);
    const auto providers = json.is_object() ? json.find("providers") : json.end();
    if (json.is_discarded() || providers == json.end() || !providers->is_object()) {
        log_warning(logger_, "Model list cache could not be read; it is ignored", kCategory);
        return;
    }
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : providers->items()) {
        // One malformed entry is skipped alone; the other providers keep their lists.
        if (!entry.is_object() || !entry.contains("base_url") || !entry["base_url"].is_string() ||
            !entry.contains("models") || !entry["models"].is_array()) {
            continue;
        }
        Entry kept{entry["base_url"].get<std::string>(), {}};
        for (const ordered_json& model : entry["models"]) {
            if (model.is_string() && kept.models.size() < llm::kMaxListedModels) {
                kept.models.push_back(model.get<std::string>());
            }
        }
        entries_[id] = std::move(kept);
    }
    log_info(logger_,
             fmt::format("Model lists of {} providers read from the cache", entries_.size()),
             kCategory);
}

std::optional<std::vector<std::string>> ModelCatalog::models(std::string_view provider_id,
                                                             std::string_view base_url) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(std::string(provider_id));
    // An address differing by even a slash counts as unknown. A known but empty list is still
    // returned as a list.
    if (it == entries_.end() || it->second.base_url != base_url) {
        return std::nullopt;
    }
    return it->second.models;
}

bool ModelCatalog::store(const std::string& provider_id, const std::string& base_url,
                         std::vector<std::string> models) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[provider_id];
    // The comparison includes order, so the same ids in another order are stored and written
    // again.
    if (entry.base_url == base_url && entry.models == models) {
        return false;
    }
    entry = Entry{base_url, std::move(models)};
    _save_locked();
    return true;
}

void ModelCatalog::keep_only(const std::vector<std::string>& provider_ids) {
    std::lock_guard lock(mutex_);
    bool removed = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (std::find(provider_ids.begin(), provider_ids.end(), it->first) == provider_ids.end()) {
            it = entries_.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) {
        _save_locked();
    }
}

// The caller must hold mutex_; locking it here again would deadlock.
void ModelCatalog::_save_locked() const {
    if (cache_file_.empty()) {
        return;
    }
    ordered_json providers = ordered_json::object();
    for (const auto& [id, entry] : entries_) {
        providers[id] = {{"base_url", entry.base_url}, {"models", entry.models}};
    }
    // The version is only written; _load does not look at it.
    const ordered_json json = {{"version", 1}, {"providers", providers}};
    std::error_code ignored;
    std::filesystem::create_directories(cache_file_.parent_path(), ignored);
    // Invalid UTF-8 in an id is replaced, where dump would otherwise throw. Mode 0600 leaves the
    // file to its owner.
    const auto written = platform::write_file_atomically(
        cache_file_, json.dump(2, ' ', false, ordered_json::error_handler_t::replace), 0600);
    if (!written) {
        log_warning(logger_,
                    fmt::format("Model list cache not written: {}", written.error().message),
                    kCategory);
    }
}

}  // namespace dorvella
