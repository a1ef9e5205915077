#include "services/ai/llm/http_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace dorvella::llm {

namespace {

void ensure_curl_initialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Aborts a transfer once neither direction has moved a byte for the stall time-out.
struct StallWatch {
    std::chrono::milliseconds limit;
    std::chrono::steady_clock::time_point last_change = std::chrono::steady_clock::now();
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    bool stalled = false;
};

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
    auto* watch = static_cast<StallWatch*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (down_now != watch->last_down || up_now != watch->last_up) {
        watch->last_down = down_now;
        watch->last_up = up_now;
        watch->last_change = now;
        return 0;
    }
    if (now - watch->last_change >= watch->limit) {
        watch->stalled = true;
        return 1;  // CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

std::string seconds_text(std::chrono::milliseconds ms) {
    return fmt::format("{:g} s", static_cast<double>(ms.count()) / 1000.0);
}

void check(CURLcode code) {
    if (code != CURLE_OK) {
        throw ChatClientError(
            ChatErrorKind::InvalidRequest,
            fmt::format("HTTP client setup failed: {}", curl_easy_strerror(code)));
    }
}

}  // namespace

HttpResult http_post(const HttpRequest& request, const ChatClientOptions& options) {
    ensure_curl_initialized();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
        throw ChatClientError(ChatErrorKind::Transport, "HTTP client could not be created");
    }
    CURL* h = curl.get();

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& line : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            throw ChatClientError(ChatErrorKind::Transport, "HTTP client out of memory");
        }
        (void)headers.release();
        headers.reset(grown);
    }

    HttpResult result;
    StallWatch watch{options.stall_timeout};
    char error_text[CURL_ERROR_SIZE] = {};

    check(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
    check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(h, CURLOPT_POST, 1L));
    check(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
    check(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size())));
    check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(options.connect_timeout.count())));
    check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
    check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch));
    check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body));
    check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body));
    check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text));

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        if (watch.stalled) {
            throw ChatClientError(ChatErrorKind::Timeout,
                                  fmt::format("Request to {} aborted: no data for {}", request.url,
                                              seconds_text(options.stall_timeout)));
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            throw ChatClientError(ChatErrorKind::Timeout,
                                  fmt::format("Request to {} timed out: {}", request.url, detail));
        }
        throw ChatClientError(ChatErrorKind::Transport,
                              fmt::format("Request to {} failed: {}", request.url, detail));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

}  // namespace dorvella::llm
