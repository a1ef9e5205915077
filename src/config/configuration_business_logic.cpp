/*
 * Keeps named sections of settings in a vector and checks them against the keys each one requires.
 * Lookups go through get_section, a linear search by exact name, and new sections enter through
 * define_section, which keeps names unique. Sections are handed out as shared pointers, so a
 * caller that holds one changes the registry's own data. Validation reads `data` at the moment of
 * the call and stores no verdict.
 */
#include "config/configuration_business_logic.h"

#include <algorithm>

namespace dorvella {

// A key counts as present whatever its value, and a section without required keys is valid even
// when `data` is empty.
bool ConfigurationSection::is_valid() const {
    return std::all_of(required_keys.begin(), required_keys.end(),
                       [&](const std::string& key) { return data.contains(key); });
}

std::vector<std::string> ConfigurationSection::get_missing_keys() const {
    std::vector<std::string> missing;
    for (const std::string& key : required_keys) {
        if (!data.contains(key)) {
            missing.push_back(key);
        }
    }
    return missing;
}

Value ConfigurationSection::get_value(std::string_view key, Value default_value) const {
    if (const Value* v = data.find(key)) {
        return *v;
    }
    return default_value;
}

void ConfigurationSection::set_value(std::string_view key, Value value) {
    data.insert_or_assign(std::string(key), std::move(value));
}

std::shared_ptr<ConfigurationSection> ConfigurationBusinessLogic::define_section(
    std::string_view name, std::vector<std::string> required_keys) {
    auto section =
        std::make_shared<ConfigurationSection>(std::string(name), std::move(required_keys));
    for (auto& entry : sections_) {
        if (entry.first == name) {
            // Only the registry's pointer changes here: callers that still hold the old section
            // keep it alive, but their writes no longer reach the registry.
            entry.second = section;
            return section;
        }
    }
    sections_.emplace_back(std::string(name), section);
    return section;
}

std::shared_ptr<ConfigurationSection> ConfigurationBusinessLogic::get_section(
    std::string_view name) const {
    for (const auto& entry : sections_) {
        if (entry.first == name) {
            return entry.second;
        }
    }
    return nullptr;
}

bool ConfigurationBusinessLogic::has_section(std::string_view name) const {
    return get_section(name) != nullptr;
}

ConfigurationBusinessLogic::SectionMap ConfigurationBusinessLogic::get_all_sections() const {
    return sections_;
}

std::vector<std::string> ConfigurationBusinessLogic::get_section_names() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const auto& entry : sections_) {
        names.push_back(entry.first);
    }
    return names;
}

namespace {

// Adds to `result` and clears `is_valid` without ever setting it, so one bad section keeps the
// whole verdict false however many good ones follow. A section missing two keys gives one entry in
// `invalid_sections` and two in `errors`.
void add_section_findings(const ConfigurationSection& section,
                          ConfigurationValidationResult& result) {
    if (section.is_valid()) {
        return;
    }
    result.is_valid = false;
    result.invalid_sections.push_back(section.name);
    for (const std::string& key : section.get_missing_keys()) {
        result.errors.push_back("Missing required key '" + key + "' in section '" + section.name +
                                "'");
    }
}

}  // namespace

ConfigurationValidationResult ConfigurationBusinessLogic::validate_configuration() const {
    ConfigurationValidationResult result;
    for (const auto& entry : sections_) {
        add_section_findings(*entry.second, result);
    }
    return result;
}

ConfigurationValidationResult ConfigurationBusinessLogic::validate_section(
    std::string_view name) const {
    ConfigurationValidationResult result;
    auto section = get_section(name);
    // An unknown name goes into `missing_sections`, not `invalid_sections`, and must return here,
    // before the null pointer would be dereferenced below.
    if (!section) {
        result.is_valid = false;
        result.missing_sections.emplace_back(name);
        result.errors.push_back("Section '" + std::string(name) + "' not found");
        return result;
    }
    add_section_findings(*section, result);
    return result;
}

Value ConfigurationBusinessLogic::get_value(std::string_view section, std::string_view key,
                                            Value default_value) const {
    auto s = get_section(section);
    if (!s) {
        return default_value;
    }
    return s->get_value(key, std::move(default_value));
}

bool ConfigurationBusinessLogic::set_value(std::string_view section, std::string_view key,
                                           Value value, bool create_section) {
    auto s = get_section(section);
    if (!s) {
        if (!create_section) {
            return false;
        }
        s = define_section(section);
    }
    s->set_value(key, std::move(value));
    return true;
}

bool ConfigurationBusinessLogic::load_from_dict(const ValueMap& map) {
    for (const auto& [name, value] : map) {
        const ValueMap* table = value.as_map();
        if (!table) {
            continue;
        }
        // Looking up first matters: define_section alone would replace an existing section and
        // lose its data and required keys. An empty table still defines its section.
        auto section = get_section(name);
        if (!section) {
            section = define_section(name);
        }
        // Merges one level deep: with {a: 1, t: {x: 1}} stored, loading {t: {y: 2}} keeps a, but t
        // becomes {y: 2}.
        for (const auto& [key, item] : *table) {
            section->data.insert_or_assign(key, item);
        }
    }
    return true;
}

bool ConfigurationBusinessLogic::is_section_valid(std::string_view name) const {
    auto section = get_section(name);
    return section && section->is_valid();
}

}  // namespace dorvella
