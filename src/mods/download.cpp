/*
 * Streams a URL into a file while hashing the body if asked and updating a progress line. A
 * TemporaryDownload supplies a random path and must outlive every use of the file, since its
 * destructor deletes it. An interrupt is acted on in two places: after a failed transfer, and in
 * that destructor.
 */
#include "mods/download.hpp"

#include "config/settings.hpp"
#include "console/progress.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/http.hpp"
#include "platform/sha256.hpp"

#include <random>

namespace tarno {

namespace fs = std::filesystem;

namespace {

// Takes the lowest four bits first, so 0x1F gives "f1" followed by fourteen zeros.
std::string random_suffix()
{
    std::random_device source;
    std::uniform_int_distribution<std::uint64_t> pick;
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::uint64_t value = pick(source);
    std::string text;
    for (int i = 0; i < 16; ++i, value >>= 4) {
        text += DIGITS[value & 0x0F];
    }
    return text;
}

// Swallows the failure because a destructor calls this, and an exception leaving one would
// terminate the process.
void remove_quietly(const fs::path& file)
{
    try {
        platform::remove_tree(file);
    } catch (const std::exception&) {
        // A file that cannot go stays in the temporary folder, where the system clears it.
    }
}

} // namespace

TemporaryDownload::TemporaryDownload()
    : m_path(platform::temp_dir() / ("tarno-download-" + random_suffix() + ".zip"))
{
}

TemporaryDownload::~TemporaryDownload()
{
    // Must come before end_interrupted, which ends the process.
    remove_quietly(m_path);
    // Ctrl+C while the archive was being installed: the installation has run to its end,
    // all or nothing, and the process ends now as the user asked.
    if (platform::interrupt_requested()) {
        platform::end_interrupted();
    }
}

DownloadResult download_to_file(const std::string& url, const fs::path& file,
                                const std::vector<std::string>& headers, bool with_sha256)
{
    ProgressLine progress(platform::console_out(), platform::output_is_terminal());
    std::optional<platform::Sha256> hash;
    if (with_sha256) {
        hash.emplace();
    }
    platform::DownloadOptions options;
    options.headers = headers;
    if (hash) {
        options.on_data = [&](std::string_view data) { hash->update(data); };
        // A fresh hash drops the bytes of the abandoned attempt, which would otherwise spoil the
        // digest.
        options.on_restart = [&] { hash.emplace(); };
    }
    options.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        progress.update(received, total);
    };
    options.cancelled = platform::interrupt_requested;

    DownloadResult result;
    try {
        result.status = platform::http_download(ssl_context, url, file, options);
    } catch (const std::exception&) {
        progress.erase();
        // A cancelled transfer also arrives here as an exception; other failures go on to the
        // caller, with the file left in place.
        if (platform::interrupt_requested()) {
            remove_quietly(file);
            platform::end_interrupted();
        }
        throw;
    }
    progress.erase();
    if (hash) {
        result.sha256 = hash->hex_digest();
    }
    return result;
}

} // namespace tarno
