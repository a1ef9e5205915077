/*
 * Finds the libcurl functions by name at run time and keeps them in one table for the whole
 * process. The first call loads the library, fills the table and runs the global initialisation
 * under a mutex; later calls get the same table. A failure throws before the table is stored, so
 * nothing half-filled is ever handed out.
 */
#include "services/ai/llm/curl_library.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "platform/program_library.h"
#include "services/ai/llm/chat_types.h"

namespace dorvella::llm {

namespace {

// Function is deduced from the pointer passed in, and the cast checks nothing: that pointer's
// declared type must match the library function called name.
template <typename Function>
void resolve(const platform::LibraryHandle& library, const char* name, Function*& function) {
    platform::Result<void*> symbol = platform::library_symbol(library, name);
    if (!symbol) {
        throw ChatClientError(ChatErrorKind::Transport,
                              fmt::format("HTTP client library {} has no {}", library.file, name));
    }
    function = reinterpret_cast<Function*>(*symbol);
}

CurlLibrary load() {
    // Never unloaded: transfer handles of ending threads are released through it. On Windows
    // only the program's own copy is loaded (platform/program_library.h).
    platform::Result<platform::LibraryHandle> loaded =
        platform::load_program_library(platform::CURL_LIBRARY);
    if (!loaded) {
        throw ChatClientError(ChatErrorKind::Transport,
                              fmt::format("HTTP client library could not be loaded: {}",
                                          platform::to_string(loaded.error())));
    }
    const platform::LibraryHandle& library = *loaded;
    // Needed just once, so it stays a local and out of the table.
    CURLcode (*global_init)(long) = nullptr;
    resolve(library, "curl_global_init", global_init);
    CurlLibrary curl{};
    resolve(library, "curl_easy_init", curl.easy_init);
    resolve(library, "curl_easy_cleanup", curl.easy_cleanup);
    resolve(library, "curl_easy_reset", curl.easy_reset);
    resolve(library, "curl_easy_setopt", curl.easy_setopt);
    resolve(library, "curl_easy_getinfo", curl.easy_getinfo);
    resolve(library, "curl_easy_strerror", curl.easy_strerror);
    resolve(library, "curl_slist_append", curl.slist_append);
    resolve(library, "curl_slist_free_all", curl.slist_free_all);
    resolve(library, "curl_multi_init", curl.multi_init);
    resolve(library, "curl_multi_cleanup", curl.multi_cleanup);
    resolve(library, "curl_multi_add_handle", curl.multi_add_handle);
    resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle);
    resolve(library, "curl_multi_perform", curl.multi_perform);
    resolve(library, "curl_multi_poll", curl.multi_poll);
    resolve(library, "curl_multi_info_read", curl.multi_info_read);
    // Runs after the lookups, so a missing function fails before anything is initialised and
    // easy_strerror is there for the error text. It must still come before the first easy_init,
    // which callers can reach only through the returned table.
    if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        throw ChatClientError(ChatErrorKind::Transport,
                              fmt::format("HTTP client library could not be initialised: {}",
                                          curl.easy_strerror(code)));
    }
    return curl;
}

}  // namespace

const CurlLibrary& curl_library() {
    static std::mutex mutex;
    static std::optional<CurlLibrary> loaded;
    // Held during the load too: a second thread waits here and then finds the table filled. The
    // reference stays valid after unlocking because loaded is not assigned again once set.
    std::lock_guard lock(mutex);
    if (!loaded) {
        loaded = load();
    }
    return *loaded;
}

}  // namespace dorvella::llm
