/*
 * Loads libcurl on demand and hands out its functions as a table of pointers, so callers reach the
 * library through that table. The first request for the table goes through a function-local static
 * loader, which is given bind to fill in the pointers and run libcurl's global initialisation.
 * Load and setup failures come back as result values and become a transport ChatClientError at the
 * boundary.
 */
#include "services/ai/llm/curl_library.h"

#include <fmt/format.h>

#include "platform/program_library.h"
#include "services/ai/llm/chat_types.h"

namespace dorvella::llm {

namespace {

platform::Result<void> bind(platform::LibraryFunctions& functions, CurlLibrary& curl) {
    // Kept local and out of the table, because nothing after this setup step needs to call it.
    CURLcode (*global_init)(long) = nullptr;
    functions.bind("curl_global_init", global_init);
    functions.bind("curl_easy_init", curl.easy_init);
    functions.bind("curl_easy_cleanup", curl.easy_cleanup);
    functions.bind("curl_easy_reset", curl.easy_reset);
    functions.bind("curl_easy_setopt", curl.easy_setopt);
    functions.bind("curl_easy_getinfo", curl.easy_getinfo);
    functions.bind("curl_easy_strerror", curl.easy_strerror);
    functions.bind("curl_slist_append", curl.slist_append);
    functions.bind("curl_slist_free_all", curl.slist_free_all);
    functions.bind("curl_multi_init", curl.multi_init);
    functions.bind("curl_multi_cleanup", curl.multi_cleanup);
    functions.bind("curl_multi_add_handle", curl.multi_add_handle);
    functions.bind("curl_multi_remove_handle", curl.multi_remove_handle);
    functions.bind("curl_multi_perform", curl.multi_perform);
    functions.bind("curl_multi_poll", curl.multi_poll);
    functions.bind("curl_multi_info_read", curl.multi_info_read);
    // Binding results are checked together here, before the first call through a bound pointer,
    // which could otherwise still be null.
    if (platform::Result<void> all = functions.result(); !all) {
        return all;
    }
    // Global initialisation has to come before any handle is created; easy_strerror is already
    // bound, so a failure can be described in libcurl's own words.
    if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        return platform::OsError{static_cast<int>(code), "curl_global_init",
                                 curl.easy_strerror(code)};
    }
    return {};
}

}  // namespace

const CurlLibrary& curl_library() {
    // Never unloaded: transfer handles of ending threads are released through it. On Windows
    // only the program's own copy is loaded (platform/program_library.h).
    static platform::LazyProgramLibrary<CurlLibrary> library(platform::CURL_LIBRARY, bind);
    platform::Result<const CurlLibrary*> loaded = library.get();
    if (!loaded) {
        throw ChatClientError(ChatErrorKind::Transport,
                              fmt::format("HTTP client library could not be loaded: {}",
                                          platform::to_string(loaded.error())));
    }
    // The first dereference opens the result, the second follows the pointer to the table.
    return **loaded;
}

}  // namespace dorvella::llm
