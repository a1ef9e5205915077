/*
 * Turns the settings tree into a JSON file and back. On the way out the store's snapshot, whose
 * secrets are open, is walked and a text under a secret key is sealed before it reaches the file.
 * On the way in the file is checked for size, parsed, and its secrets are opened again. Both walks
 * carry the nesting depth and whether the key just above was a secret one. Failures found here are
 * thrown, so callers have to catch them.
 */
#include "config/config_export.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/config_manager.h"
#include "config/secret_keys.h"
#include "platform/atomic_file.h"

namespace dorvella {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uintmax_t MAX_IMPORT_BYTES = 16U * 1024U * 1024U;
// The root is depth 0, so a value 64 levels down is still taken and one at 65 throws.
constexpr int MAX_DEPTH = 64;

// `seal` turns each secret into its stored form (export); null leaves secrets as they are.
Json to_json_value(const Value& value, const ConfigManager* seal, bool secret, int depth) {
    if (depth > MAX_DEPTH) {
        throw std::runtime_error("the configuration is nested too deeply");
    }
    if (const std::string* s = value.as_string()) {
        // An empty secret stays an empty text, as there is nothing to protect. When sealing fails
        // the whole export stops, so the key does not reach the file in clear.
        if (secret && seal != nullptr && !s->empty()) {
            auto sealed = seal->protect_secret(*s);
            if (!sealed) {
                throw std::runtime_error("an API key could not be protected");
            }
            return Json(*sealed);
        }
        return Json(*s);
    }
    if (const bool* b = value.as_bool()) {
        return Json(*b);
    }
    if (const std::int64_t* i = value.as_int()) {
        return Json(*i);
    }
    if (const double* d = value.as_double()) {
        return Json(*d);
    }
    if (const DateTimeValue* dt = value.as_datetime()) {
        return Json(dt->text);
    }
    if (const ValueList* list = value.as_list()) {
        Json out = Json::array();
        for (const Value& item : *list) {
            // A list entry has no key of its own, so it is not treated as a secret; a table inside
            // the list judges its own keys again.
            out.push_back(to_json_value(item, seal, false, depth + 1));
        }
        return out;
    }
    if (const ValueMap* map = value.as_map()) {
        Json out = Json::object();
        for (const auto& [key, item] : *map) {
            out[key] = to_json_value(item, seal, is_secret_segment(key), depth + 1);
        }
        return out;
    }
    return Json(nullptr);
}

// `keep` set to false tells the caller to leave the entry out. Two cases do so: a secret that does
// not open, whose path goes to `dropped`, and a JSON null, which is left out without being named.
Value from_json_value(const Json& json, const ConfigManager& config, const std::string& path,
                      bool secret, std::vector<std::string>& dropped, bool& keep, int depth) {
    keep = true;
    if (depth > MAX_DEPTH) {
        throw std::runtime_error("the file is nested too deeply");
    }
    switch (json.type()) {
        case Json::value_t::string: {
            const std::string& s = json.get_ref<const std::string&>();
            if (secret) {
                auto plain = config.reveal_secret(s);
                if (!plain) {
                    dropped.push_back(path);
                    keep = false;
                    return {};
                }
                return Value(std::move(*plain));
            }
            return Value(s);
        }
        case Json::value_t::boolean:
            return Value(json.get<bool>());
        case Json::value_t::number_integer:
            return Value(static_cast<long long>(json.get<std::int64_t>()));
        // The parser gives this type to integers without a minus sign, so a plain 800 passes
        // through here. A value above INT64_MAX, such as 9223372036854775808, does not fit the
        // signed type and becomes a double.
        case Json::value_t::number_unsigned: {
            const auto u = json.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) {
                return Value(static_cast<double>(u));
            }
            return Value(static_cast<long long>(u));
        }
        case Json::value_t::number_float:
            return Value(json.get<double>());
        case Json::value_t::array: {
            ValueList list;
            for (const Json& item : json) {
                bool item_keep = true;
                Value v = from_json_value(item, config, path + "[]", false, dropped, item_keep,
                                          depth + 1);
                if (item_keep) {
                    list.push_back(std::move(v));
                }
            }
            return Value(std::move(list));
        }
        case Json::value_t::object: {
            ValueMap map;
            for (const auto& [key, item] : json.items()) {
                bool item_keep = true;
                // The path grows to, say, "providers.openai.api_key"; the root's path is empty, so
                // its entries start without a dot. List entries add "[]" and no index.
                Value v = from_json_value(item, config, path.empty() ? key : path + "." + key,
                                          is_secret_segment(key), dropped, item_keep, depth + 1);
                if (item_keep) {
                    map.insert_or_assign(key, std::move(v));
                }
            }
            return Value(std::move(map));
        }
        default:
            // null (and anything else JSON may hold) has no place in the settings.
            keep = false;
            return {};
    }
}

}  // namespace

void export_configuration(const ConfigManager& config_manager, const std::filesystem::path& path) {
    const Json json = to_json_value(Value(config_manager.config()), &config_manager, false, 0);
    const std::string text = json.dump(2, ' ', false) + "\n";
    if (auto written = platform::write_file_atomically(path, text, 0600); !written) {
        throw std::runtime_error(written.error().message);
    }
}

ValueMap read_exported_configuration(const ConfigManager& config_manager,
                                     const std::filesystem::path& path,
                                     std::vector<std::string>* dropped_keys) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        throw std::runtime_error("cannot read " + path.string() + ": " + ec.message());
    }
    if (size > MAX_IMPORT_BYTES) {
        throw std::runtime_error(path.string() + " is too large for a configuration file");
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened shows here: its stream starts out failed, and copying from
    // the buffer does not clear that.
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    // Nesting is refused while parsing: a file of nothing but brackets would otherwise be
    // built whole (many times its size in memory) before the depth check below sees it.
    const Json json = Json::parse(
        text.str(),
        [&path](int depth, Json::parse_event_t /*event*/, Json& /*parsed*/) {
            if (depth > MAX_DEPTH) {
                throw std::runtime_error(path.string() + " is nested too deeply");
            }
            return true;
        },
        false);
    // Parsing runs with exceptions off, so malformed text arrives as a discarded value. A list or
    // a number at the top level is refused by the same test.
    if (json.is_discarded() || !json.is_object()) {
        throw std::runtime_error(path.string() + " is not a JSON object");
    }
    std::vector<std::string> dropped;
    bool keep = true;
    Value value = from_json_value(json, config_manager, "", false, dropped, keep, 0);
    if (dropped_keys != nullptr) {
        *dropped_keys = dropped;
    }
    return value.is_map() ? *value.as_map() : ValueMap{};
}

}  // namespace dorvella
