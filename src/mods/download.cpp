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

// The names of the download files in the temporary folder: the prefix, 16 hexadecimal digits,
// the suffix.
constexpr std::string_view DOWNLOAD_PREFIX = "tarno-download-";
constexpr std::string_view DOWNLOAD_SUFFIX = ".zip";

} // namespace

TemporaryDownload::TemporaryDownload()
    : m_path(platform::temp_dir() /
             (std::string(DOWNLOAD_PREFIX) + random_suffix() + std::string(DOWNLOAD_SUFFIX))),
      m_lock(m_path)
{
}

void remove_download_leftovers()
{
    try {
        const fs::path folder = platform::temp_dir();
        for (const std::string& name : platform::list_folder_names(folder)) {
            if (!name.starts_with(DOWNLOAD_PREFIX) || !name.ends_with(DOWNLOAD_SUFFIX)) {
                continue;
            }
            const fs::path file = folder / platform::path_from_utf8(name);
            if (platform::is_link(file)) {
                continue;
            }
            if (const std::optional<platform::FileLock> lock = platform::FileLock::try_take(file)) {
                remove_quietly(file);
            }
        }
    } catch (const std::exception&) {
        // A temporary folder that cannot be listed holds nothing to clean up for us.
    }
}

TemporaryDownload::~TemporaryDownload()
{
    remove_quietly(m_path);
}

DownloadResult download_to_file(const std::string& url, const fs::path& file,
                                const std::vector<std::string>& headers, bool with_sha256)
{
    // Ctrl+C during an earlier download's installation: that has run to its end, all or
    // nothing, and no other download starts.
    if (platform::interrupt_requested()) {
        throw platform::Interrupted();
    }
    ProgressLine progress(platform::console_out(), platform::output_is_terminal());
    std::optional<platform::Sha256> hash;
    if (with_sha256) {
        hash.emplace();
    }
    platform::DownloadOptions options;
    options.headers = headers;
    if (hash) {
        options.on_data = [&](std::string_view data) { hash->update(data); };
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
        if (platform::interrupt_requested()) {
            remove_quietly(file);
            throw platform::Interrupted();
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
