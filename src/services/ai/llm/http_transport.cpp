#include "services/ai/llm/http_transport.h"

#include <fmt/format.h>

#include <cctype>
#include <memory>
#include <optional>

#include "services/ai/llm/chat_completions.h"
#include "services/ai/llm/curl_library.h"
#include "services/ai/llm/provider_address.h"
#include "utils/ascii.h"
#include "utils/cancellation.h"
#include "utils/uri.h"

namespace dorvella::llm {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_library().easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_library().multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_library().slist_free_all(list); }
};

// The calling thread's transfer handle, created on the first call and reset (options back to
// their defaults; open connections, the DNS cache and TLS sessions kept) on every later one.
// It is released when the thread ends.
CURL* thread_handle(const CurlLibrary& curl) {
    thread_local std::unique_ptr<CURL, EasyDeleter> handle;
    if (handle) {
        curl.easy_reset(handle.get());
    } else {
        handle.reset(curl.easy_init());
    }
    return handle.get();
}

// The calling thread's transfer driver. The transfer runs in small steps so that a cancelled
// call (utils/cancellation.h) is noticed within one step; open connections are kept here
// between calls. Declared after the transfer handle so that it is released before it.
CURLM* thread_multi(const CurlLibrary& curl) {
    thread_local std::unique_ptr<CURLM, MultiDeleter> multi;
    if (!multi) {
        multi.reset(curl.multi_init());
    }
    return multi.get();
}

// Longest time between two looks at the cancellation flag while the transfer waits.
constexpr int kCancelCheckMs = 20;

// Runs the transfer to its end, or until the calling thread's call is cancelled (nothing).
std::optional<CURLcode> perform(const CurlLibrary& curl, CURL* h) {
    CURLM* m = thread_multi(curl);
    if (m == nullptr) {
        throw ChatClientError(ChatErrorKind::Transport, "HTTP client could not be created");
    }
    if (curl.multi_add_handle(m, h) != CURLM_OK) {
        throw ChatClientError(ChatErrorKind::Transport, "HTTP client could not start the call");
    }
    std::optional<CURLcode> result;
    while (!current_call_cancelled()) {
        int running = 0;
        if (curl.multi_perform(m, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl.multi_info_read(m, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
                result = message->data.result;
            }
        }
        if (result) {
            break;
        }
        curl.multi_poll(m, nullptr, 0, kCancelCheckMs, nullptr);
    }
    curl.multi_remove_handle(m, h);
    return result;
}

// Collects the body up to the size limit, or hands it on as it arrives when it is an event
// stream and the caller asked for that; a byte more than the limit aborts the transfer.
struct BodySink {
    HttpResult* result;
    std::size_t limit;
    const std::function<bool(std::string_view)>* on_stream_data;
    CURL* handle;
    std::size_t received = 0;
    bool decided = false;
    bool too_large = false;
};

bool is_event_stream(const CurlLibrary& curl, CURL* handle) {
    long status = 0;
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const char* type = nullptr;
    curl.easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
    if (status >= 400 || type == nullptr) {
        return false;
    }
    constexpr std::string_view wanted = "text/event-stream";
    const std::string_view given(type);
    return given.size() >= wanted.size() &&
           ascii_equal_ignoring_case(given.substr(0, wanted.size()), wanted);
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t bytes = size * count;
    if (current_call_cancelled()) {
        return 0;  // CURLE_WRITE_ERROR; reported as cancelled
    }
    if (bytes > sink->limit - sink->received) {
        sink->too_large = true;
        return 0;  // CURLE_WRITE_ERROR
    }
    sink->received += bytes;
    if (!sink->decided) {
        sink->decided = true;
        sink->result->streamed =
            *sink->on_stream_data && is_event_stream(curl_library(), sink->handle);
    }
    if (sink->result->streamed) {
        if (!(*sink->on_stream_data)(std::string_view(data, bytes))) {
            sink->result->stopped_by_consumer = true;
            return 0;  // CURLE_WRITE_ERROR; the consumer reports its own error
        }
        return bytes;
    }
    sink->result->body.append(data, bytes);
    return bytes;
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
    if (current_call_cancelled()) {
        return 1;  // CURLE_ABORTED_BY_CALLBACK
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

std::string size_text(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0) {
        return fmt::format("{} MiB", bytes / (1024 * 1024));
    }
    return fmt::format("{} bytes", bytes);
}

void check(CURLcode code) {
    if (code != CURLE_OK) {
        throw ChatClientError(
            ChatErrorKind::InvalidRequest,
            fmt::format("HTTP client setup failed: {}", curl_library().easy_strerror(code)));
    }
}

}  // namespace

std::optional<std::string> proxy_for(std::string_view url, std::string_view proxy_setting) {
    // The key travels in a header: through a proxy only inside TLS (libcurl tunnels https with
    // CONNECT). This computer is reached directly whatever the settings say.
    const UriSplit split = split_uri(url);
    const bool tls = split.parts && split.parts->scheme == "https";
    if (is_loopback_url(url) || !tls || proxy_setting == "none") {
        return std::string();
    }
    if (proxy_setting.empty() || proxy_setting == "system") {
        return std::nullopt;
    }
    return std::string(proxy_setting);
}

HttpResult http_post(const HttpRequest& request, const ChatClientOptions& options) {
    // Loaded by the first call (a transport error when it cannot be).
    const CurlLibrary& curl = curl_library();
    CURL* h = thread_handle(curl);
    if (h == nullptr) {
        throw ChatClientError(ChatErrorKind::Transport, "HTTP client could not be created");
    }
    // Error texts name the address without a user name or password it may carry.
    const std::string shown_url = url_without_credentials(request.url);
    const std::string_view credentials = url_credentials(request.url);

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& line : request.headers) {
        curl_slist* grown = curl.slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            throw ChatClientError(ChatErrorKind::Transport, "HTTP client out of memory");
        }
        (void)headers.release();
        headers.reset(grown);
    }

    HttpResult result;
    BodySink sink{&result, options.max_response_bytes, &request.on_stream_data, h};
    StallWatch watch{options.stall_timeout};
    char error_text[CURL_ERROR_SIZE] = {};

    check(curl.easy_setopt(h, CURLOPT_URL, request.url.c_str()));
    check(curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    check(curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    check(curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!options.ca_file.empty()) {
        check(curl.easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str()));
    }
    check(curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    if (request.method == "GET") {
        check(curl.easy_setopt(h, CURLOPT_HTTPGET, 1L));
    } else {
        check(curl.easy_setopt(h, CURLOPT_POST, 1L));
        check(curl.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
        check(curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(request.body.size())));
    }
    const std::optional<std::string> proxy = proxy_for(request.url, options.proxy);
    if (proxy) {
        check(curl.easy_setopt(h, CURLOPT_PROXY, proxy->c_str()));
    }
    check(curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    check(curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(options.connect_timeout.count())));
    check(
        curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())));
    // An announced length above the limit fails before the body is read.
    check(curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                           static_cast<curl_off_t>(options.max_response_bytes)));
    check(curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    check(curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
    check(curl.easy_setopt(h, CURLOPT_XFERINFODATA, &watch));
    check(curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body));
    check(curl.easy_setopt(h, CURLOPT_WRITEDATA, &sink));
    check(curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text));

    if (current_call_cancelled()) {
        throw ChatClientError(ChatErrorKind::Cancelled,
                              fmt::format("Request to {} cancelled", shown_url));
    }
    const std::optional<CURLcode> performed = perform(curl, h);
    // The handle outlives this call: it must not point at this frame's buffers any more.
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (!performed || current_call_cancelled()) {
        throw ChatClientError(ChatErrorKind::Cancelled,
                              fmt::format("Request to {} cancelled", shown_url));
    }
    const CURLcode code = *performed;
    if (result.stopped_by_consumer) {
        curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
        return result;
    }
    if (code != CURLE_OK) {
        std::string detail = error_text[0] != '\0' ? error_text : curl.easy_strerror(code);
        detail = redact_secret(std::move(detail), credentials);
        if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            throw ChatClientError(ChatErrorKind::Transport,
                                  fmt::format("Response from {} is larger than {}", shown_url,
                                              size_text(options.max_response_bytes)));
        }
        if (watch.stalled) {
            throw ChatClientError(ChatErrorKind::Timeout,
                                  fmt::format("Request to {} aborted: no data for {}", shown_url,
                                              seconds_text(options.stall_timeout)));
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            throw ChatClientError(ChatErrorKind::Timeout,
                                  fmt::format("Request to {} timed out: {}", shown_url, detail));
        }
        throw ChatClientError(ChatErrorKind::Transport,
                              fmt::format("Request to {} failed: {}", shown_url, detail));
    }
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

}  // namespace dorvella::llm
