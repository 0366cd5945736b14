#include "platform/curl_calls.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace tarno::platform {

namespace {

// The name the dynamic linker knows libcurl by (its soname, the same since libcurl 7.16).
constexpr const char* CURL_LIBRARY = "libcurl.so.4";

CurlCalls load_curl()
{
    // Kept for the life of the process, its symbols to itself.
    void* library = ::dlopen(CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* cause = ::dlerror();
        throw std::runtime_error(std::string("Cannot load ") + CURL_LIBRARY + ": " +
                                 (cause != nullptr ? cause : "unknown error"));
    }
    CurlCalls calls{};
    const auto take = [library](auto& call, const char* name) {
        void* found = ::dlsym(library, name);
        if (found == nullptr) {
            throw std::runtime_error(std::string(CURL_LIBRARY) + " lacks " + name);
        }
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(found);
    };
    take(calls.global_init, "curl_global_init");
    take(calls.version_info, "curl_version_info");
    take(calls.easy_init, "curl_easy_init");
    take(calls.easy_setopt, "curl_easy_setopt");
    take(calls.easy_perform, "curl_easy_perform");
    take(calls.easy_getinfo, "curl_easy_getinfo");
    take(calls.easy_cleanup, "curl_easy_cleanup");
    take(calls.easy_strerror, "curl_easy_strerror");
    take(calls.share_init, "curl_share_init");
    take(calls.share_setopt, "curl_share_setopt");
    take(calls.share_cleanup, "curl_share_cleanup");
    take(calls.share_strerror, "curl_share_strerror");
    take(calls.slist_append, "curl_slist_append");
    take(calls.slist_free_all, "curl_slist_free_all");
    return calls;
}

} // namespace

const CurlCalls& curl_calls()
{
    // A load that throws leaves the static unset, so the next call tries again.
    static const CurlCalls calls = load_curl();
    return calls;
}

} // namespace tarno::platform
