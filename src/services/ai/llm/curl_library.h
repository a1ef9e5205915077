#pragma once

// libcurl, loaded when the first chat call needs it instead of with the program. With its TLS,
// Kerberos, LDAP and SSH dependencies it brings about 26 shared libraries (over 5 MiB resident
// and some 15 ms of loading) into a start-up that never uses them: the first chat call comes
// after the user has typed, on a worker thread.

#include <curl/curl.h>

namespace dorvella::llm {

// The libcurl functions the HTTP transport calls.
struct CurlLibrary {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    void (*easy_reset)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
};

// The library, loaded and globally initialised once (safe from any thread); it stays loaded
// until the process ends. Throws ChatClientError (a transport error naming the library) when
// it cannot be loaded or lacks one of the functions; the next call tries again.
const CurlLibrary& curl_library();

}  // namespace dorvella::llm
