#pragma once

// Typed reads of the settings: `reader.get<keys::FontSize>()`, `reader.get<keys::AgentPrompt>(
// "polish")`. The answer is the stored value when it has the key's type and passes its check,
// otherwise the key's default (settings_keys.h). The settings store and the configuration manager
// under it answer the same way.

#include <optional>
#include <string>
#include <string_view>

#include "config/secret_location.h"
#include "config/settings_keys.h"
#include "utils/value.h"

namespace dorvella {

class SettingsReader {
public:
    virtual ~SettingsReader() = default;

    // The value stored at a dotted key, as it is (null when absent). For what the typed reads
    // do not answer: reports naming the stored text, and keys the table does not know.
    virtual Value stored(std::string_view dotted_key) const = 0;

    // Where secret settings (API keys) saved now are kept.
    virtual SecretLocation secret_location() const { return SecretLocation::FILE_NO_KEYRING; }

    // The value in effect: the stored one when it passes the key's check, else the default.
    template <keys::FixedKey K>
    typename K::Type get() const {
        if (auto value = find<K>()) {
            return std::move(*value);
        }
        return K::default_value();
    }
    template <keys::KeyTemplate K>
    typename K::Type get(std::string_view parameter) const {
        if (auto value = find<K>(parameter)) {
            return std::move(*value);
        }
        return K::default_value(parameter);
    }

    // The stored value when it passes the key's check; nothing when it is absent or does not.
    template <keys::FixedKey K>
    std::optional<typename K::Type> find() const {
        return keys::checked<K>(stored(K::name));
    }
    template <keys::KeyTemplate K>
    std::optional<typename K::Type> find(std::string_view parameter) const {
        return keys::checked<K>(stored(keys::instantiate(K::pattern, parameter)));
    }

protected:
    SettingsReader() = default;
    SettingsReader(const SettingsReader&) = default;
    SettingsReader& operator=(const SettingsReader&) = default;
};

}  // namespace dorvella
