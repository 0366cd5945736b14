/*
 * Hands out a table of the linked libcurl functions' addresses, so getting it here never throws.
 */
#include "platform/curl_calls.hpp"

namespace tarno::platform {

const CurlCalls& curl_calls()
{
    // Filled by position: keep this order the same as the fields of CurlCalls.
    static const CurlCalls calls{
        &curl_global_init,  &curl_version_info,   &curl_easy_init,     &curl_easy_setopt,
        &curl_easy_perform, &curl_easy_getinfo,   &curl_easy_cleanup,  &curl_easy_strerror,
        &curl_share_init,   &curl_share_setopt,   &curl_share_cleanup, &curl_share_strerror,
        &curl_slist_append, &curl_slist_free_all,
    };
    return calls;
}

} // namespace tarno::platform
