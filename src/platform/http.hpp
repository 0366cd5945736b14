// HTTPS through libcurl: verified GETs and downloads with time-outs and stall limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    // The bundle's text as load_tls_context read it: every request trusts these bytes, so the
    // file is read once per process. Empty: each connection reads ca_bundle itself.
    std::shared_ptr<const std::string> ca_bundle_text;
};

// Reads the bundle file and checks that it holds at least one certificate; the context keeps
// the text. Throws std::runtime_error naming the file and the cause.
TlsContext load_tls_context(const std::filesystem::path& ca_bundle);

// Connections, TLS sessions and host-name answers kept for the requests that this thread makes
// while the session lives: downloads from one host reuse one connection and one handshake.
// Sessions nest; the innermost is used. Without one, every request connects afresh. One user
// action opens one, so nothing is kept from one action to the next.
class HttpSession {
  public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    struct State;

  private:
    std::unique_ptr<State> m_state;
    State* m_outer; // the session this one is inside, if any
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// One GET over HTTPS only (redirects too, at most 30), verified against the context's bundle.
// headers are "Name: value" lines sent with the first request and again after each redirect.
// Throws std::runtime_error with libcurl's description when no response arrives, when a limit
// of the context ends the transfer, and when the body grows past max_body bytes; any status is
// returned to the caller.
HttpResponse http_get(const TlsContext& tls, const std::string& url,
                      const std::vector<std::string>& headers = {},
                      std::size_t max_body = std::numeric_limits<std::size_t>::max());

// Throws std::runtime_error ("HTTP status 404") when a final status is outside 200 to 299.
void require_ok_status(long status);

// http_get, with a final status outside 200 to 299 thrown as std::runtime_error
// ("HTTP status 404").
std::string http_get_ok(const TlsContext& tls, const std::string& url,
                        const std::vector<std::string>& headers = {},
                        std::size_t max_body = std::numeric_limits<std::size_t>::max());

struct DownloadOptions {
    std::vector<std::string> headers; // as for http_get
    // Each piece of the final response's body, in order, before it is written.
    std::function<void(std::string_view)> on_data;
    // The file was emptied for another response's body (after a redirect or an interim reply);
    // what on_data was given so far no longer counts.
    std::function<void()> on_restart;
    // Called often while the transfer runs, also while nothing arrives: the bytes received so
    // far, and the total when the server sent a length.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
    // Polled as often; true ends the transfer with a failure.
    std::function<bool()> cancelled;
};

// The GET of http_get with the body written to file (created, or emptied) while it arrives,
// never held whole in memory. Returns the final status. Throws std::runtime_error as http_get
// does, and when the file cannot be written; a transfer that ends early (a reset connection, a
// body shorter than its length) throws with libcurl's description. The file stays either way.
long http_download(const TlsContext& tls, const std::string& url, const std::filesystem::path& file,
                   const DownloadOptions& options);

} // namespace tarno::platform
