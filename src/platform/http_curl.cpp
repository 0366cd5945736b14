#include "platform/curl_calls.hpp"
#include "platform/folders.hpp"
#include "platform/http.hpp"
#include "platform/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tarno::platform {

namespace {

namespace fs = std::filesystem;

// A Content-Length beyond this is not believed when reserving; the body may still grow past it.
constexpr curl_off_t MAX_RESERVE = curl_off_t{1} << 30;
constexpr long MAX_REDIRECTS = 30;
// Below this many bytes per second, for the context's stall time, a transfer counts as stalled.
constexpr long STALL_BYTES_PER_SECOND = 1;
constexpr std::string_view CERTIFICATE_MARKER = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view USER_AGENT_NAME = "User-Agent";

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_calls().easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct ShareCleanup {
    void operator()(CURLSH* share) const { curl_calls().share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_calls().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

void init_curl()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode code = curl_calls().global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) {
            throw std::runtime_error(curl_calls().easy_strerror(code));
        }
    });
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The value of a "User-Agent: x" line, or nothing when the line is another header.
std::optional<std::string> user_agent_value(std::string_view line)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos ||
        !ascii_equal_ignoring_case(trim(line.substr(0, colon)), USER_AGENT_NAME)) {
        return std::nullopt;
    }
    return std::string(trim(line.substr(colon + 1)));
}

void append_header(HeaderList& list, const std::string& line)
{
    curl_slist* head = curl_calls().slist_append(list.get(), line.c_str());
    if (head == nullptr) {
        throw std::bad_alloc();
    }
    // The head stays the same once the list exists; only the first append creates it.
    list.release();
    list.reset(head);
}

struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    bool reserved = false;
    bool out_of_memory = false;
    std::size_t max_body = std::numeric_limits<std::size_t>::max();
    bool too_large = false;
    // A download: the body goes to this file as it arrives instead of into body.
    const DownloadOptions* download = nullptr;
    const fs::path* file_path = nullptr;
    std::ofstream file;
    // What a callback failed with; thrown once libcurl has returned.
    std::string failure;
};

void open_download_file(Transfer& transfer)
{
    if (transfer.file.is_open()) {
        transfer.file.close();
    }
    errno = 0;
    transfer.file.open(*transfer.file_path, std::ios::binary | std::ios::trunc);
    if (!transfer.file) {
        const int cause = errno;
        throw std::runtime_error("Cannot create " + path_to_utf8(*transfer.file_path) + ": " +
                                 (cause != 0 ? std::strerror(cause) : "cannot open file"));
    }
}

size_t on_download_body(Transfer& transfer, const char* data, size_t bytes)
{
    try {
        if (transfer.download->on_data) {
            transfer.download->on_data(std::string_view(data, bytes));
        }
        transfer.file.write(data, static_cast<std::streamsize>(bytes));
        if (!transfer.file) {
            throw std::runtime_error("Cannot write " + path_to_utf8(*transfer.file_path));
        }
    } catch (const std::exception& e) {
        transfer.failure = e.what();
        return 0;
    }
    return bytes;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    const DownloadOptions& options = *transfer->download;
    if (options.cancelled && options.cancelled()) {
        transfer->failure = "interrupted";
        return 1;
    }
    if (options.on_progress) {
        try {
            options.on_progress(static_cast<std::uint64_t>(std::max<curl_off_t>(now, 0)),
                                total > 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
        } catch (const std::exception& e) {
            transfer->failure = e.what();
            return 1;
        }
    }
    return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // Each redirect brings a new header block; only the final response's body counts.
    if (line.substr(0, 5) == "HTTP/") {
        transfer->body.clear();
        transfer->reserved = false;
        if (transfer->download != nullptr && transfer->file.tellp() != 0) {
            try {
                open_download_file(*transfer);
                if (transfer->download->on_restart) {
                    transfer->download->on_restart();
                }
            } catch (const std::exception& e) {
                transfer->failure = e.what();
                return 0;
            }
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->download != nullptr) {
        return on_download_body(*transfer, data, bytes);
    }
    if (bytes > transfer->max_body - transfer->body.size()) {
        transfer->too_large = true;
        return 0;
    }
    try {
        if (!transfer->reserved) {
            transfer->reserved = true;
            curl_off_t length = -1;
            if (curl_calls().easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                          &length) == CURLE_OK &&
                length > 0) {
                transfer->body.reserve(static_cast<size_t>(std::min(length, MAX_RESERVE)));
            }
        }
        transfer->body.append(data, bytes);
    } catch (const std::bad_alloc&) {
        // No exception may cross libcurl; a short count makes it abort the transfer.
        transfer->out_of_memory = true;
        return 0;
    }
    return bytes;
}

template <typename T> void set_option(CURL* curl, CURLoption option, T value)
{
    const CURLcode code = curl_calls().easy_setopt(curl, option, value);
    if (code != CURLE_OK) {
        throw std::runtime_error(curl_calls().easy_strerror(code));
    }
}

} // namespace

TlsContext load_tls_context(const std::filesystem::path& ca_bundle)
{
    const std::string shown = path_to_utf8(ca_bundle);
    auto fail = [&](const std::string& cause) {
        return std::runtime_error("Cannot read CA bundle " + shown + ": " + cause);
    };

    std::error_code ec;
    if (fs::is_directory(ca_bundle, ec)) {
        throw fail(std::make_error_code(std::errc::is_a_directory).message());
    }
    errno = 0;
    std::ifstream in(ca_bundle, std::ios::binary);
    if (!in) {
        const int cause = errno;
        throw fail(cause != 0 ? std::strerror(cause) : "cannot open file");
    }
    const auto size = fs::file_size(ca_bundle, ec);
    if (ec) {
        throw fail(ec.message());
    }
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        throw fail("read failed");
    }

    if (text.find(CERTIFICATE_MARKER) == std::string::npos) {
        throw std::runtime_error("CA bundle " + shown + " holds no certificate");
    }
    return TlsContext{ca_bundle, TransferLimits{},
                      std::make_shared<const std::string>(std::move(text))};
}

// Used by one thread only (the session is the thread's own), so the share needs no lock.
struct HttpSession::State {
    ShareHandle share; // made at the first request: a session without one costs nothing
};

namespace {

thread_local HttpSession::State* t_current_session = nullptr;

void share_option(CURLSH* share, curl_lock_data data)
{
    const CURLSHcode code = curl_calls().share_setopt(share, CURLSHOPT_SHARE, data);
    if (code != CURLSHE_OK) {
        throw std::runtime_error(curl_calls().share_strerror(code));
    }
}

// The share of the innermost session, made now if it has none yet; null without a session.
CURLSH* current_share()
{
    if (t_current_session == nullptr) {
        return nullptr;
    }
    ShareHandle& share = t_current_session->share;
    if (!share) {
        ShareHandle made(curl_calls().share_init());
        if (!made) {
            throw std::runtime_error("Cannot start a libcurl share");
        }
        share_option(made.get(), CURL_LOCK_DATA_CONNECT);
        share_option(made.get(), CURL_LOCK_DATA_SSL_SESSION);
        share_option(made.get(), CURL_LOCK_DATA_DNS);
        share = std::move(made);
    }
    return share.get();
}

} // namespace

HttpSession::HttpSession() : m_state(std::make_unique<State>()), m_outer(t_current_session)
{
    t_current_session = m_state.get();
}

HttpSession::~HttpSession()
{
    t_current_session = m_outer;
}

namespace {

// The User-Agent that goes out when a request sets none of its own: libcurl's name and version.
std::string default_user_agent()
{
    return std::string("libcurl/") + curl_calls().version_info(CURLVERSION_NOW)->version;
}

// One GET with the body going where the transfer says; returns the final status.
long perform_get(const TlsContext& tls, const std::string& url,
                 const std::vector<std::string>& headers, Transfer& transfer)
{
    init_curl();
    EasyHandle handle(curl_calls().easy_init());
    if (!handle) {
        throw std::runtime_error("Cannot start a libcurl transfer");
    }
    CURL* curl = handle.get();

    std::string user_agent = default_user_agent();
    HeaderList header_list;
    for (const auto& line : headers) {
        if (auto value = user_agent_value(line)) {
            user_agent = std::move(*value);
        } else {
            append_header(header_list, line);
        }
    }

    char error_buffer[CURL_ERROR_SIZE] = {};
    transfer.curl = curl;

    set_option(curl, CURLOPT_ERRORBUFFER, error_buffer);
    set_option(curl, CURLOPT_URL, url.c_str());
    set_option(curl, CURLOPT_PROTOCOLS_STR, "https");
    set_option(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set_option(curl, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // libcurl waits for ever by default: a server that takes the request and never answers
    // would hold the program. A time-out of zero would mean none, so never pass one.
    set_option(curl, CURLOPT_CONNECTTIMEOUT,
               static_cast<long>(
                   std::max<std::chrono::seconds::rep>(tls.limits.connect_timeout.count(), 1)));
    set_option(curl, CURLOPT_LOW_SPEED_LIMIT, STALL_BYTES_PER_SECOND);
    set_option(
        curl, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<std::chrono::seconds::rep>(tls.limits.stall_time.count(), 1)));
    std::string ca_bundle;
    if (tls.ca_bundle_text) {
        curl_blob blob{const_cast<char*>(tls.ca_bundle_text->data()), tls.ca_bundle_text->size(),
                       CURL_BLOB_COPY};
        set_option(curl, CURLOPT_CAINFO_BLOB, &blob);
    } else {
        ca_bundle = path_to_utf8(tls.ca_bundle);
        set_option(curl, CURLOPT_CAINFO, ca_bundle.c_str());
    }
    // Without this the system's certificate folder would stay trusted beside the bundle.
    // A TLS library without certificate folders (Schannel on Windows) refuses the option:
    // there the bundle is all that is trusted anyway.
    const CURLcode no_ca_path =
        curl_calls().easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (no_ca_path != CURLE_OK && no_ca_path != CURLE_NOT_BUILT_IN) {
        throw std::runtime_error(curl_calls().easy_strerror(no_ca_path));
    }
    set_option(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (CURLSH* share = current_share(); share != nullptr) {
        set_option(curl, CURLOPT_SHARE, share);
    }
    // CURLOPT_USERAGENT goes out with every request, after a redirect to another host too.
    set_option(curl, CURLOPT_USERAGENT, user_agent.c_str());
    set_option(curl, CURLOPT_HTTPHEADER, header_list.get());
    set_option(curl, CURLOPT_HEADERFUNCTION, on_header);
    set_option(curl, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set_option(curl, CURLOPT_WRITEFUNCTION, on_body);
    set_option(curl, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    if (transfer.download != nullptr) {
        set_option(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        set_option(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
        set_option(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = curl_calls().easy_perform(curl);
    if (transfer.out_of_memory) {
        throw std::runtime_error("Out of memory while receiving " + url);
    }
    if (transfer.too_large) {
        throw std::runtime_error("the response from " + url + " is larger than " +
                                 std::to_string(transfer.max_body >> 20) + " MiB");
    }
    if (!transfer.failure.empty()) {
        throw std::runtime_error(transfer.failure);
    }
    // The code comes first: a refused redirect still leaves the 3xx status readable.
    if (code == CURLE_OUT_OF_MEMORY) {
        // What libcurl says, without a line of its own, of a response header beyond its limit.
        throw std::runtime_error("a response header from " + url + " is larger than the " +
                                 std::to_string(CURL_MAX_HTTP_HEADER / 1024) +
                                 " KiB that libcurl accepts (or memory ran out)");
    }
    if (code != CURLE_OK) {
        throw std::runtime_error(error_buffer[0] != '\0' ? error_buffer
                                                         : curl_calls().easy_strerror(code));
    }

    long status = 0;
    curl_calls().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

} // namespace

HttpResponse http_get(const TlsContext& tls, const std::string& url,
                      const std::vector<std::string>& headers, std::size_t max_body)
{
    Transfer transfer;
    transfer.max_body = max_body;
    HttpResponse response;
    response.status = perform_get(tls, url, headers, transfer);
    response.body = std::move(transfer.body);
    return response;
}

long http_download(const TlsContext& tls, const std::string& url, const std::filesystem::path& file,
                   const DownloadOptions& options)
{
    Transfer transfer;
    transfer.download = &options;
    transfer.file_path = &file;
    open_download_file(transfer);
    const long status = perform_get(tls, url, options.headers, transfer);
    transfer.file.close();
    if (!transfer.file) {
        throw std::runtime_error("Cannot write " + path_to_utf8(file));
    }
    return status;
}

void require_ok_status(long status)
{
    if (status < 200 || status > 299) {
        throw std::runtime_error("HTTP status " + std::to_string(status));
    }
}

std::string http_get_ok(const TlsContext& tls, const std::string& url,
                        const std::vector<std::string>& headers, std::size_t max_body)
{
    HttpResponse response = http_get(tls, url, headers, max_body);
    require_ok_status(response.status);
    return std::move(response.body);
}

} // namespace tarno::platform
