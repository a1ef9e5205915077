#pragma once

// ConfigurationSection, ConfigurationValidationResult and ConfigurationBusinessLogic: a small
// in-memory registry of named configuration sections with required keys. ConfigManager keeps
// one (its `core_config`); the business-logic container registers its own instance as the
// configuration business object; several services keep one for their own bookkeeping.
//
// Not internally locked: each owner guards its instance as it needs (ConfigManager does so
// under its own lock).

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace dorvella {

struct ConfigurationSection {
    std::string name;
    ValueMap data;                           // empty at creation
    std::vector<std::string> required_keys;  // empty when none are given

    ConfigurationSection() = default;
    explicit ConfigurationSection(std::string section_name, std::vector<std::string> required = {})
        : name(std::move(section_name)), required_keys(std::move(required)) {}

    // True when every required key is present in `data`.
    bool is_valid() const;
    // The required keys absent from `data`, in the order of `required_keys`.
    std::vector<std::string> get_missing_keys() const;
    // The value under `key`, or `default_value`.
    Value get_value(std::string_view key, Value default_value = {}) const;
    void set_value(std::string_view key, Value value);
};

struct ConfigurationValidationResult {
    bool is_valid = true;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> missing_sections;
    std::vector<std::string> invalid_sections;
};

class ConfigurationBusinessLogic {
public:
    // Section name -> section, in order of definition. The sections are shared: a copy of the
    // map points at the same section objects.
    using SectionMap = std::vector<std::pair<std::string, std::shared_ptr<ConfigurationSection>>>;

    ConfigurationBusinessLogic() = default;

    // Creates a new empty section with those required keys, puts it under `name` (replacing any
    // section of that name, in that section's place) and returns it.
    std::shared_ptr<ConfigurationSection> define_section(
        std::string_view name, std::vector<std::string> required_keys = {});
    // The section, or nullptr.
    std::shared_ptr<ConfigurationSection> get_section(std::string_view name) const;
    bool has_section(std::string_view name) const;
    // A copy of the name-to-section map (the sections themselves are shared).
    SectionMap get_all_sections() const;
    // The names in definition order.
    std::vector<std::string> get_section_names() const;

    // Over all sections in definition order: each invalid section is listed in
    // `invalid_sections` with one error "Missing required key '{key}' in section '{name}'" per
    // missing key.
    ConfigurationValidationResult validate_configuration() const;
    // The same for one section; an unknown name gives is_valid false, the name in
    // `missing_sections` and the error "Section '{section_name}' not found".
    ConfigurationValidationResult validate_section(std::string_view name) const;

    // The value, or `default_value` when the section or the key is missing.
    Value get_value(std::string_view section, std::string_view key, Value default_value = {}) const;
    // Stores the value; a missing section is defined (no required keys) when `create_section`
    // is true, else the call gives false.
    bool set_value(std::string_view section, std::string_view key, Value value,
                   bool create_section = true);

    // For each entry whose value is a table: the section of that name (defined when missing)
    // takes the table's entries (same keys replaced, other entries kept). Other entries are
    // ignored. True, or false when the map cannot be walked.
    bool load_from_dict(const ValueMap& map);

    // True when the section exists and is valid.
    bool is_section_valid(std::string_view name) const;

private:
    SectionMap sections_;
};

}  // namespace dorvella
