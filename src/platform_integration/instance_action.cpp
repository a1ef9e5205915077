#include "platform_integration/instance_action.h"

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace dorvella {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::array<std::pair<InstanceActionKind, std::string_view>, 6> ACTION_NAMES{{
    {InstanceActionKind::Show, "show"},
    {InstanceActionKind::Toggle, "toggle"},
    {InstanceActionKind::Agent, "agent"},
    {InstanceActionKind::Dictate, "dictate"},
    {InstanceActionKind::Settings, "settings"},
    {InstanceActionKind::Quit, "quit"},
}};

}  // namespace

std::string_view action_name(InstanceActionKind kind) {
    for (const auto& [candidate, name] : ACTION_NAMES) {
        if (candidate == kind) {
            return name;
        }
    }
    return "unknown";
}

std::optional<InstanceActionKind> action_kind_named(std::string_view name) {
    for (const auto& [kind, candidate] : ACTION_NAMES) {
        if (candidate == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string build_action_message(const InstanceAction& action) {
    ordered_json message = ordered_json::object();
    message["action"] = std::string(action_name(action.kind));
    if (action.kind == InstanceActionKind::Agent) {
        message["agent"] = action.agent;
    }
    return message.dump(-1, ' ', /*ensure_ascii=*/true);
}

std::optional<InstanceAction> parse_action_message(std::span<const std::uint8_t> data) {
    ordered_json object = ordered_json::parse(data.begin(), data.end(), nullptr,
                                              /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object()) {
        // The login callback's reader says what is wrong with such a message.
        return std::nullopt;
    }
    auto member = object.find("action");
    if (member == object.end()) {
        return std::nullopt;
    }
    if (!member->is_string()) {
        throw std::runtime_error("the action member is not a string");
    }
    std::optional<InstanceActionKind> kind = action_kind_named(member->get<std::string>());
    if (!kind) {
        throw std::runtime_error("unknown action");
    }
    InstanceAction action{*kind, {}};
    if (*kind == InstanceActionKind::Agent) {
        auto agent = object.find("agent");
        if (agent == object.end() || !agent->is_string() || agent->get<std::string>().empty()) {
            throw std::runtime_error("the agent action has no agent key");
        }
        action.agent = agent->get<std::string>();
    }
    return action;
}

}  // namespace dorvella
