// libcurl is loaded by the first use, not with the program. A program of its own, so that no
// other test has loaded it first.

#include "services/ai/llm/curl_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace dorvella::llm {
namespace {

bool curl_is_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    EXPECT_NE(text.str().find("libc.so"), std::string::npos) << "the maps were not read";
    return text.str().find("libcurl") != std::string::npos;
}

TEST(CurlLibrary, IsLoadedByTheFirstUseOnly) {
    EXPECT_FALSE(curl_is_mapped()) << "the program maps libcurl before a chat call needs it";
    const CurlLibrary& curl = curl_library();
    EXPECT_TRUE(curl_is_mapped());
    EXPECT_EQ(&curl_library(), &curl) << "loaded once";

    CURL* handle = curl.easy_init();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(curl.easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
    EXPECT_STREQ(curl.easy_strerror(CURLE_OK), "No error");
    curl.easy_cleanup(handle);
}

}  // namespace
}  // namespace dorvella::llm
