#pragma once

// Fakes of what the tray is given: a model service that answers from a table and switches as
// told (or fails, or throws), and a floating window that counts how often it was shown. The
// test keeps raw pointers to them after handing the owning pointers to the tray.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/system_tray/tray_services.h"

namespace dorvella::testing {

class FakeTrayModels final : public ui::TrayModelService {
public:
    enum class Switch { Succeeds, Fails, Throws };

    ValueMap models;
    std::optional<std::string> current;
    Switch outcome = Switch::Succeeds;
    // When set, a failed switch still leaves this model current (a facade whose switch
    // succeeded in the registry but failed to reinitialise the agents).
    std::optional<std::string> current_after_failure;
    std::vector<std::string> agents{"translation", "polish", "correction"};
    std::vector<std::string> switch_calls;
    bool listing_throws = false;

    ValueMap get_initialized_models() const override {
        if (listing_throws) {
            throw std::runtime_error("registry locked");
        }
        return models;
    }
    std::optional<std::string> get_current_model() const override { return current; }
    bool switch_model(const std::string& model_id) override {
        switch_calls.push_back(model_id);
        switch (outcome) {
            case Switch::Succeeds:
                current = model_id;
                return true;
            case Switch::Fails:
                if (current_after_failure) {
                    current = current_after_failure;
                }
                return false;
            case Switch::Throws:
                throw std::runtime_error("model registry unavailable");
        }
        return false;
    }
    std::vector<std::string> get_available_agents() const override { return agents; }
};

class FakeTrayWindow final : public ui::TrayWindow {
public:
    int shows = 0;
    void show_at_cursor() override { ++shows; }
};

// A model's information record as the facade returns it; empty texts are left out.
inline Value model_info(const std::string& name, const std::string& provider,
                        const std::string& category, const std::string& description = "") {
    ValueMap info;
    if (!name.empty()) {
        info.insert_or_assign("name", name);
    }
    if (!provider.empty()) {
        info.insert_or_assign("provider", provider);
    }
    if (!description.empty()) {
        info.insert_or_assign("description", description);
    }
    if (!category.empty()) {
        info.insert_or_assign("category", category);
    }
    return info;
}

// `info` with one more text member.
inline Value with(Value info, const std::string& key, const std::string& text) {
    ValueMap map = *info.as_map();
    map.insert_or_assign(key, text);
    return map;
}

}  // namespace dorvella::testing
