#include "platform/zip.hpp"

#include "platform/folders.hpp"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

namespace tarno::platform {

namespace {

namespace fs = std::filesystem;

// Large enough that a big entry costs few calls, small enough to stay out of the way.
constexpr zip_uint64_t CHUNK_SIZE = 1024 * 1024;

// The file-type bits of a UNIX mode; spelled out because <sys/stat.h> has no S_ISLNK on Windows.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_TYPE_LINK = 0120000;

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Characters that Windows refuses in a file name; ':' would otherwise name an alternate data
// stream of the file before it.
bool is_forbidden_in_name(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || std::string_view(":<>|\"?*").find(c) != std::string_view::npos;
}

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows opens a device instead of a file for these names in any folder, whatever follows
// the first dot and in any letter case ("nul.txt", "Com1"); blanks before the dot do not count.
bool is_device_name(std::string_view part)
{
    std::string_view stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    std::string upper;
    for (const char c : stem) {
        upper += ascii_upper(c);
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") {
        return true;
    }
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) {
        return false;
    }
    // COM1-COM9 and LPT1-LPT9, and the superscript digits that Windows counts as well.
    const std::string_view number = std::string_view(upper).substr(3);
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xc2\xb9" ||
           number == "\xc2\xb2" || number == "\xc2\xb3";
}

// One part of an entry's name as it may be created on every platform, so that a mod extracts to
// the same names everywhere; empty when nothing is left of it ("." and ".." included).
std::string clean_name_part(std::string_view part)
{
    std::string clean(part);
    for (char& c : clean) {
        if (is_forbidden_in_name(c)) {
            c = '_';
        }
    }
    // Windows drops trailing dots and blanks when it creates a file, so "a." and "a" collide.
    while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) {
        clean.pop_back();
    }
    if (!clean.empty() && is_device_name(clean)) {
        clean.insert(0, "_");
    }
    return clean;
}

std::string error_text(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

[[noreturn]] void throw_open_error(int code)
{
    if (code == ZIP_ER_NOZIP) {
        throw NotZipError(error_text(code));
    }
    throw std::runtime_error(error_text(code));
}

[[noreturn]] void throw_open_error(zip_error_t* error)
{
    const int code = zip_error_code_zip(error);
    std::string text = zip_error_strerror(error);
    if (code == ZIP_ER_NOZIP) {
        throw NotZipError(text);
    }
    throw std::runtime_error(text);
}

[[noreturn]] void throw_entry_error(const std::string& name, const std::string& cause)
{
    throw std::runtime_error("Cannot extract " + name + ": " + cause);
}

bool is_symlink_entry(zip_t* za, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) {
        return false;
    }
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & UNIX_TYPE_MASK) == UNIX_TYPE_LINK;
}

void create_folders(const fs::path& folder, const std::string& name)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw_entry_error(name, "cannot create folder " + path_to_utf8(folder) + ": " +
                                    ec.message());
    }
}

// The half-written file is garbage and goes; the entries written before it stay.
[[noreturn]] void discard_and_throw(std::ofstream& out, const fs::path& dest,
                                    const std::string& name, const std::string& cause)
{
    out.close();
    std::error_code ignored;
    fs::remove(dest, ignored);
    throw_entry_error(name, cause);
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

void write_entry(zip_t* za, zip_uint64_t index, const std::string& name, const fs::path& dest,
                 char* buffer)
{
    ZipFilePtr file(zip_fopen_index(za, index, 0));
    if (!file) {
        throw_entry_error(name, zip_strerror(za));
    }

    // Writing through a link would put the data wherever it points; replace the link itself.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(dest, ec))) {
        fs::remove(dest, ec);
        if (ec) {
            throw_entry_error(name, "cannot remove link " + path_to_utf8(dest) + ": " +
                                        ec.message());
        }
    }

    errno = 0;
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out) {
        const int cause = errno;
        throw_entry_error(name, "cannot write " + path_to_utf8(dest) + ": " +
                                    (cause != 0 ? std::strerror(cause) : "cannot open file"));
    }

    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, CHUNK_SIZE);
        if (n < 0) {
            discard_and_throw(out, dest, name, zip_file_strerror(file.get()));
        }
        if (n == 0) {
            break;
        }
        if (!out.write(buffer, static_cast<std::streamsize>(n))) {
            discard_and_throw(out, dest, name, "cannot write " + path_to_utf8(dest));
        }
    }
    out.close();
    if (!out) {
        discard_and_throw(out, dest, name, "cannot write " + path_to_utf8(dest));
    }
}

} // namespace

std::string clean_entry_path(const std::string& name)
{
    std::size_t pos = 0;
    // Separators and drive letters at the start both make a path absolute somewhere, and
    // "/C:/x" would still be absolute on Windows after the separator alone went.
    for (;;) {
        if (pos < name.size() && is_separator(name[pos])) {
            ++pos;
        } else if (pos + 1 < name.size() && is_ascii_letter(name[pos]) && name[pos + 1] == ':') {
            pos += 2;
        } else {
            break;
        }
    }

    std::string result;
    while (pos < name.size()) {
        std::size_t end = pos;
        while (end < name.size() && !is_separator(name[end])) {
            ++end;
        }
        const std::string part = clean_name_part(std::string_view(name.data() + pos, end - pos));
        if (!part.empty()) {
            if (!result.empty()) {
                result += '/';
            }
            result += part;
        }
        pos = end + 1;
    }
    return result;
}

struct ZipArchive::Impl {
    // Owns the bytes of an archive opened from memory; libzip reads them until the archive closes.
    std::string data;
    zip_t* za = nullptr;

    ~Impl()
    {
        if (za != nullptr) {
            zip_discard(za);
        }
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::open_file(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (fs::is_directory(status)) {
        throw std::runtime_error("Cannot open " + path_to_utf8(path) +
                                 ": it is a folder, not a ZIP archive");
    }
    // An empty file is no archive, whatever libzip makes of it.
    if (fs::is_regular_file(status) && fs::file_size(path, ec) == 0 && !ec) {
        throw NotZipError(error_text(ZIP_ER_NOZIP));
    }

    int code = 0;
    zip_t* za = zip_open(path_to_utf8(path).c_str(), ZIP_RDONLY, &code);
    if (za == nullptr) {
        throw_open_error(code);
    }
    auto impl = std::make_unique<Impl>();
    impl->za = za;
    return ZipArchive(std::move(impl));
}

ZipArchive ZipArchive::open_memory(std::string data)
{
    // libzip opens zero bytes as an archive without entries; an empty download is no archive.
    if (data.empty()) {
        throw NotZipError(error_text(ZIP_ER_NOZIP));
    }

    // The bytes move into Impl first: the source must point at their final place.
    auto impl = std::make_unique<Impl>();
    impl->data = std::move(data);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(impl->data.data(), impl->data.size(), 0, &error);
    if (source == nullptr) {
        throw_open_error(&error);
    }
    impl->za = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (impl->za == nullptr) {
        zip_source_free(source);
        throw_open_error(&error);
    }
    zip_error_fini(&error);
    return ZipArchive(std::move(impl));
}

std::vector<std::string> ZipArchive::entry_names() const
{
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(m_impl->za, 0);
    names.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(m_impl->za, static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr) {
            throw std::runtime_error(zip_strerror(m_impl->za));
        }
        names.emplace_back(name);
    }
    return names;
}

void ZipArchive::extract_all(const std::filesystem::path& target) const
{
    {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) {
            throw std::runtime_error("Cannot create folder " + path_to_utf8(target) + ": " +
                                     ec.message());
        }
    }

    zip_t* za = m_impl->za;
    auto buffer = std::make_unique_for_overwrite<char[]>(CHUNK_SIZE);
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t signed_index = 0; signed_index < count; ++signed_index) {
        const auto index = static_cast<zip_uint64_t>(signed_index);
        const char* raw = zip_get_name(za, index, 0);
        if (raw == nullptr) {
            throw std::runtime_error(zip_strerror(za));
        }
        const std::string name = raw;
        const std::string clean = clean_entry_path(name);
        if (clean.empty()) {
            continue;
        }
        const fs::path dest = target / path_from_utf8(clean);

        if (is_separator(name.back())) {
            create_folders(dest, name);
            continue;
        }
        if (is_symlink_entry(za, index)) {
            continue;
        }
        create_folders(dest.parent_path(), name);
        write_entry(za, index, name, dest, buffer.get());
    }
}

} // namespace tarno::platform
