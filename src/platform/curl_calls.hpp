// libcurl's functions as this program calls them. On Windows libcurl is linked in; elsewhere it
// is loaded at the first call, so that a run that never goes online is spared loading it and
// the TLS, Kerberos and LDAP libraries behind it: about two thirds of the program's start-up.
#pragma once

#include <curl/curl.h>

namespace tarno::platform {

struct CurlCalls {
    decltype(&curl_global_init) global_init;
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_share_cleanup) share_cleanup;
    decltype(&curl_share_strerror) share_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// The calls, libcurl loaded first if need be. Throws std::runtime_error naming the cause when it
// cannot be loaded (the next call tries again).
const CurlCalls& curl_calls();

} // namespace tarno::platform
