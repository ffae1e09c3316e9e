// libcurl loaded at its first use: nothing maps it before, and the forwarders hand each kind of option
// argument (long, pointer, function, curl_off_t) and of information pointer through unchanged.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "curl_loader.h"
#include "file_helpers.h"

namespace {

size_t Collect(char* p, size_t nSize, size_t nCount, void* pUser)
{
    static_cast<std::string*>(pUser)->append(p, nSize * nCount);
    return nSize * nCount;
}

TEST(CurlLoader, loads_at_first_use_and_forwards_every_argument_kind)
{
    EXPECT_FALSE(IsCurlLoaded());  // this program does not link libcurl
    CTempDir dir;
    ASSERT_TRUE(WriteBytes(dir.Path("a.def"), "0123456789abcdef"));
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    EXPECT_TRUE(IsCurlLoaded());
    CURL* c = curl_easy_init();
    ASSERT_NE(c, nullptr);
    std::string sBody;
    const std::string sUrl = "file://" + dir.Path("a.def");
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_URL, sUrl.c_str()), CURLE_OK);                                  // pointer
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L), CURLE_OK);                                       // long
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(10)), CURLE_OK);     // off_t
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect), CURLE_OK);                            // function
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_WRITEDATA, &sBody), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(c), CURLE_OK);
    EXPECT_EQ(sBody, "abcdef");  // the resume offset arrived as a 64-bit value
    curl_off_t nBytes = 0;
    EXPECT_EQ(curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &nBytes), CURLE_OK);
    EXPECT_EQ(nBytes, 6);
    char* pszUrl = nullptr;
    EXPECT_EQ(curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &pszUrl), CURLE_OK);
    EXPECT_EQ(std::string(pszUrl != nullptr ? pszUrl : ""), sUrl);
    curl_easy_cleanup(c);
    CURLM* m = curl_multi_init();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, 4L), CURLM_OK);
    EXPECT_EQ(curl_multi_cleanup(m), CURLM_OK);
    EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
}

} // namespace
