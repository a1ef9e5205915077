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

// Whether a listed id is one to chat with. A provider's list holds every model of its account,
// also those of other endpoints; an id is left out when one of its dash-separated words, or the
// start of one, names such a kind: embeddings ("embed"), speech and audio ("tts", "whisper",
// "transcribe", "audio", "realtime"), images ("dall", "image"), moderation ("moderation"),
// video ("sora"), old text completion ("instruct", "babbage", "davinci"). Case is ignored.
bool is_chat_model_id(std::string_view id);

// The ids of `ids` that are chat models, in order.
std::vector<std::string> chat_models_only(std::vector<std::string> ids);

// Asks the server for its models, with `api_key` as the bearer key when it is not empty.
// Blocks for at most the options' limits; throws ChatClientError on any failure.
std::vector<std::string> fetch_model_list(const std::string& base_url, const std::string& api_key,
                                          const ChatClientOptions& options);

}  // namespace dorvella::llm
