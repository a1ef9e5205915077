/*
 * Asks a server for its model ids in one blocking GET and turns the JSON answer into a bounded
 * list without duplicates. The fetch builds the address and headers, lets http_post do the
 * transfer, and sorts out error statuses before the body goes to the parser. Error texts carry the
 * address with its credentials removed.
 */
#include "services/ai/llm/model_list.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "services/ai/llm/chat_completions.h"
#include "services/ai/llm/http_transport.h"

namespace dorvella::llm {

using nlohmann::ordered_json;

// A base ending in "/v1//" loses both slashes and ends in "/v1/models", so the joined path has no
// doubled slash.
std::string models_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') {
        base_url.remove_suffix(1);
    }
    return fmt::format("{}/models", base_url);
}

std::vector<std::string> parse_model_list(std::string_view body, std::string_view url) {
    // With exceptions off, malformed JSON yields a discarded value, which the next test turns into
    // a ChatClientError.
    const ordered_json json = ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) {
        throw ChatClientError(ChatErrorKind::InvalidResponse,
                              fmt::format("Model list from {} is not a JSON object", url), 200);
    }
    const auto data = json.find("data");
    if (data == json.end() || !data->is_array()) {
        throw ChatClientError(ChatErrorKind::InvalidResponse,
                              fmt::format("Model list from {} has no data list", url), 200);
    }
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (const ordered_json& entry : *data) {
        // Counts accepted ids, not entries read, so skipped entries do not use up the limit.
        if (ids.size() == kMaxListedModels) {
            break;
        }
        // A malformed entry is passed over, so one bad element does not cost the user the rest of
        // the list.
        if (!entry.is_object()) {
            continue;
        }
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string()) {
            continue;
        }
        std::string text = id->get<std::string>();
        // The set stores its own copy, which leaves text free to be moved; ids "a", "", "a", "b"
        // come out as "a", "b".
        if (!text.empty() && seen.insert(text).second) {
            ids.push_back(std::move(text));
        }
    }
    return ids;
}

std::vector<std::string> fetch_model_list(const std::string& base_url, const std::string& api_key,
                                          const ChatClientOptions& options) {
    HttpRequest request;
    request.method = "GET";
    request.url = models_url(base_url);
    request.headers = {"Accept: application/json"};
    if (!api_key.empty()) {
        request.headers.push_back("Authorization: Bearer " + api_key);
    }
    const std::string shown_url = url_without_credentials(request.url);
    const HttpResult result = http_post(request, options);
    // http_post returns error statuses as ordinary results, so they must be caught here, before
    // the body is taken for a model list.
    if (result.status >= 400) {
        const ordered_json json =
            ordered_json::parse(result.body, nullptr, /*allow_exceptions=*/false);
        // An error body that is not JSON, such as an HTML page, leaves the detail empty and the
        // message ends after the address.
        const std::string detail =
            json.is_discarded() ? std::string() : server_error_text(json, api_key);
        throw ChatClientError(
            ChatErrorKind::HttpStatus,
            detail.empty() ? fmt::format("HTTP {} from {}", result.status, shown_url)
                           : fmt::format("HTTP {} from {}: {}", result.status, shown_url, detail),
            result.status, detail);
    }
    return parse_model_list(result.body, shown_url);
}

}  // namespace dorvella::llm
