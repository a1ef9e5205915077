#pragma once

// The models an OpenAI-compatible server offers: `GET {base}/models`, answered with
// `{"data": [{"id": "..."}, ...]}` (further members of the list and of each entry are ignored).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/llm/chat_types.h"

namespace dorvella::llm {

// More ids than any server offers to chat with; a longer list is cut here, so a misbehaving
// server cannot fill the tray's menu or the cache file without bound.
inline constexpr std::size_t kMaxListedModels = 500;

// `{base}/models`, trailing slashes of the base dropped.
std::string models_url(std::string_view base_url);

// The ids of `data[].id` in the server's order, each once, without empty ones, at most
// kMaxListedModels. Throws ChatClientError (InvalidResponse) for a body that is not JSON or has
// no `data` list; an empty list is an answer (the server offers none).
std::vector<std::string> parse_model_list(std::string_view body, std::string_view url);

// Asks the server for its models, with `api_key` as the bearer key when it is not empty.
// Blocks for at most the options' limits; throws ChatClientError on any failure.
std::vector<std::string> fetch_model_list(const std::string& base_url, const std::string& api_key,
                                          const ChatClientOptions& options);

}  // namespace dorvella::llm
