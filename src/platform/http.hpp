#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarno::platform {

// How long a transfer may wait: a connection (TLS handshake included) must stand within
// connect_timeout, and a transfer that moves less than one byte per second for stall_time is
// given up. A slow transfer that keeps moving is never cut.
struct TransferLimits {
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds stall_time{60};
};

// The configuration of every HTTPS request: the CA bundle file that ships with the program, and
// the limits of each transfer.
struct TlsContext {
    std::filesystem::path ca_bundle;
    TransferLimits limits;
};

// Checks that the bundle file can be read and holds at least one certificate.
// Throws std::runtime_error naming the file and the cause.
TlsContext load_tls_context(const std::filesystem::path& ca_bundle);

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The User-Agent that goes out when a request sets none of its own: libcurl's name and version.
std::string default_user_agent();

// One GET over HTTPS only (redirects too, at most 30), verified against the context's bundle.
// headers are "Name: value" lines sent with the first request and again after each redirect.
// Throws std::runtime_error with libcurl's description when no response arrives or a limit of
// the context ends the transfer; any status is returned to the caller.
HttpResponse http_get(const TlsContext& tls, const std::string& url,
                      const std::vector<std::string>& headers = {});

// http_get, with a final status outside 200 to 299 thrown as std::runtime_error
// ("HTTP status 404").
std::string http_get_ok(const TlsContext& tls, const std::string& url,
                        const std::vector<std::string>& headers = {});

} // namespace tarno::platform
