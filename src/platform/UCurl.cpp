#include "UCurl.h"

#include <mutex>

#include "TSecretMemory.h"

bool StartCurl() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        started = curl_global_init_mem(CURL_GLOBAL_DEFAULT, SecretMalloc, SecretFree, SecretRealloc, SecretStrdup,
                                       SecretCalloc) == CURLE_OK;
    });
    return started;
}

std::string CurlUrlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return "";
    std::string text = value;
    curl_free(value);
    return text;
}
