#include "platform/zip.hpp"

#include "platform/extraction.hpp"
#include "platform/file_reader.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

namespace tarno::platform {

namespace {

namespace fs = std::filesystem;
using extraction::ZipHandle;

// The file-type bits of a UNIX mode; spelled out because <sys/stat.h> has no S_ISLNK on Windows.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_TYPE_LINK = 0120000;
constexpr zip_uint32_t UNIX_TYPE_FOLDER = 0040000;
// The MS-DOS attribute of a folder, in the low byte of the external attributes.
constexpr zip_uint32_t MSDOS_FOLDER = 0x10;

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
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$" || upper == "CONERR$") {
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

// A handle on the archive that source reads, which it takes over (also when it fails to open).
// Throws as opening does.
ZipHandle open_source(zip_source_t* source, zip_error_t& error)
{
    ZipHandle za(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!za) {
        zip_source_free(source);
        throw_open_error(&error);
    }
    zip_error_fini(&error);
    return za;
}

// A handle on an archive held in memory; the bytes must outlive it. Throws as opening does.
ZipHandle open_buffer(std::string_view bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        throw_open_error(&error);
    }
    return open_source(source, error);
}

// What one handle's source reads the archive file through: positioned reads of a shared
// reader, in pieces of READ_AHEAD bytes at least, so that libzip's small reads cost no system
// call each. Nothing of the file is mapped, so a large archive adds nothing to the memory the
// process holds beyond the pieces.
constexpr std::size_t READ_AHEAD = 1024 * 1024;

struct ReaderSource {
    const FileReader* reader;
    std::uint64_t position = 0;
    // The piece last read, allocated on first use and never zero-filled: only the bytes read
    // into it count.
    std::unique_ptr<char[]> piece;
    std::size_t piece_size = 0;
    std::uint64_t piece_start = 0;
    zip_error_t error;

    zip_int64_t read(char* out, std::uint64_t length)
    {
        const std::uint64_t size = reader->size();
        if (position >= size || length == 0) {
            return 0;
        }
        length = std::min(length, size - position);
        const bool in_piece = position >= piece_start && position - piece_start < piece_size;
        if (!in_piece) {
            if (length >= READ_AHEAD) {
                const std::size_t got =
                    reader->read_at(position, out, static_cast<std::size_t>(length));
                position += got;
                return static_cast<zip_int64_t>(got);
            }
            if (!piece) {
                piece = std::make_unique_for_overwrite<char[]>(READ_AHEAD);
            }
            piece_size = reader->read_at(position, piece.get(), READ_AHEAD);
            piece_start = position;
            if (piece_size == 0) {
                return 0;
            }
        }
        const std::size_t from = static_cast<std::size_t>(position - piece_start);
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, piece_size - from));
        std::memcpy(out, piece.get() + from, count);
        position += count;
        return static_cast<zip_int64_t>(count);
    }
};

zip_int64_t reader_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<ReaderSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->position = 0;
        return 0;
    case ZIP_SOURCE_READ:
        try {
            return source->read(static_cast<char*>(data), length);
        } catch (const std::exception&) {
            zip_error_set(&source->error, ZIP_ER_READ, EIO);
            return -1;
        }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = source->reader->size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t offset = zip_source_seek_compute_offset(
            source->position, source->reader->size(), data, length, &source->error);
        if (offset < 0) {
            return -1;
        }
        source->position = static_cast<std::uint64_t>(offset);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(source->position);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

ZipHandle open_reader(const FileReader& reader)
{
    zip_error_t error;
    zip_error_init(&error);
    auto* state = new ReaderSource{&reader, 0, nullptr, 0, 0, {}};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function_create(reader_source, state, &error);
    if (source == nullptr) {
        zip_error_fini(&state->error);
        delete state;
        throw_open_error(&error);
    }
    return open_source(source, error);
}

ZipEntry::Kind entry_kind(zip_t* za, zip_uint64_t index, const std::string& name)
{
    if (!name.empty() && is_separator(name.back())) {
        return ZipEntry::Kind::Folder;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) {
        return ZipEntry::Kind::File;
    }
    const zip_uint32_t unix_type = (attributes >> 16) & UNIX_TYPE_MASK;
    if (opsys == ZIP_OPSYS_UNIX && unix_type != 0) {
        if (unix_type == UNIX_TYPE_LINK) {
            return ZipEntry::Kind::Link;
        }
        return unix_type == UNIX_TYPE_FOLDER ? ZipEntry::Kind::Folder : ZipEntry::Kind::File;
    }
    // MS-DOS attributes, which UNIX tools set beside the mode too.
    return (attributes & MSDOS_FOLDER) != 0 ? ZipEntry::Kind::Folder : ZipEntry::Kind::File;
}

std::string top_part(const std::string& clean)
{
    return clean.substr(0, clean.find('/'));
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Which entry made libzip find the archive inconsistent when it is one whose name is marked as
// UTF-8 (bit 11 of its flags) but is none, as a message naming it; empty when none is. Reads
// only the central directory, through read(offset, length), of an archive of size bytes.
std::string bad_utf8_name(const std::function<std::string(std::uint64_t, std::size_t)>& read,
                          std::uint64_t size)
{
    // The end record lies in the last 22 bytes and the comment of at most 65,535 after it.
    constexpr std::size_t END_RECORD = 22;
    const std::uint64_t tail = std::min<std::uint64_t>(size, END_RECORD + 65535);
    const std::string end = read(size - tail, static_cast<std::size_t>(tail));
    const std::size_t record = end.rfind(std::string_view("PK\x05\x06", 4));
    if (record == std::string::npos || end.size() - record < END_RECORD) {
        return {};
    }
    const std::uint32_t directory_size = little_endian(end, record + 12, 4);
    const std::uint32_t directory_offset = little_endian(end, record + 16, 4);
    if (std::uint64_t(directory_offset) + directory_size > size) {
        return {};
    }
    const std::string directory = read(directory_offset, directory_size);
    constexpr std::size_t HEADER = 46;
    for (std::size_t at = 0, index = 0; at + HEADER <= directory.size(); ++index) {
        if (directory.compare(at, 4, "PK\x01\x02") != 0) {
            return {};
        }
        const std::uint32_t flags = little_endian(directory, at + 8, 2);
        const std::size_t name_length = little_endian(directory, at + 28, 2);
        const std::size_t rest = std::size_t(little_endian(directory, at + 30, 2)) +
                                 little_endian(directory, at + 32, 2);
        if (at + HEADER + name_length > directory.size()) {
            return {};
        }
        const std::string_view name(directory.data() + at + HEADER, name_length);
        if ((flags & 0x800) != 0 && !is_valid_utf8(name)) {
            return "the name of entry " + std::to_string(index + 1) + ", " +
                   shorten_name(replace_control_characters(name)) +
                   ", is marked as UTF-8 but is not valid UTF-8";
        }
        at += HEADER + name_length + rest;
    }
    return {};
}

// Opens the archive's first handle, saying which entry's name is at fault when libzip finds the
// archive inconsistent for it. Throws as opening does.
template <typename Impl> void open_first_handle(Impl& impl)
{
    try {
        impl.za = impl.open_handle();
    } catch (const NotZipError&) {
        throw;
    } catch (const std::runtime_error& e) {
        if (e.what() != error_text(ZIP_ER_INCONS)) {
            throw;
        }
        std::string detail;
        if (impl.reader) {
            const FileReader& reader = *impl.reader;
            detail = bad_utf8_name(
                [&](std::uint64_t offset, std::size_t length) {
                    std::string bytes(length, '\0');
                    bytes.resize(reader.read_at(offset, bytes.data(), length));
                    return bytes;
                },
                reader.size());
        } else if (!impl.data.empty()) {
            detail = bad_utf8_name(
                [&](std::uint64_t offset, std::size_t length) {
                    return impl.data.substr(static_cast<std::size_t>(offset), length);
                },
                impl.data.size());
        }
        if (detail.empty()) {
            throw;
        }
        throw std::runtime_error(std::string(e.what()) + ": " + detail);
    }
}

} // namespace

std::runtime_error entry_error(const std::string& name, const std::string& cause)
{
    return std::runtime_error("Cannot extract " + shorten_name(name) + ": " + cause);
}

ExtractResult extract_result_of(const std::vector<ZipEntry>& plan)
{
    ExtractResult result;
    std::set<std::string> seen;
    for (const ZipEntry& entry : plan) {
        if (entry.kind == ZipEntry::Kind::Link) {
            result.skipped_links.push_back(entry.name);
        } else if (!entry.clean.empty()) {
            std::string top = top_part(entry.clean);
            if (seen.insert(top).second) {
                result.top_level.push_back(std::move(top));
            }
        }
    }
    return result;
}

std::string shorten_name(std::string_view name)
{
    return shorten_text(name);
}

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
    // The bytes of an archive opened from memory; they must outlive every handle.
    std::string data;
    // The archive file that every handle reads through; it must outlive them.
    std::unique_ptr<FileReader> reader;
    // A file that could not be opened for reading, which each handle then opens by itself.
    fs::path path;
    std::size_t workers = 0;
    ZipArchive::Progress progress;
    ZipHandle za;

    // Another handle on the archive, for a worker of its own. Throws as opening does.
    ZipHandle open_handle() const
    {
        if (reader) {
            return open_reader(*reader);
        }
        if (!data.empty()) {
            return open_buffer(data);
        }
        int code = 0;
        ZipHandle handle(zip_open(path_to_utf8(path).c_str(), ZIP_RDONLY, &code));
        if (!handle) {
            throw_open_error(code);
        }
        return handle;
    }

    std::size_t worker_count() const
    {
        return workers != 0 ? workers : extraction::default_worker_count();
    }

    void extract(const std::vector<ZipEntry>& plan, const extraction::Destination& to) const
    {
        extraction::extract_plan(
            za.get(), [this] { return open_handle(); }, worker_count(), plan, to, progress);
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::open_file(const std::filesystem::path& path)
{
    settle_time_zone();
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

    auto impl = std::make_unique<Impl>();
    impl->path = path;
    try {
        impl->reader = std::make_unique<FileReader>(path);
    } catch (const std::exception&) {
        // libzip opens the file by itself then, and says what is wrong with it if anything.
    }
    // Emptied since it was looked at: still no archive.
    if (impl->reader && impl->reader->size() == 0) {
        throw NotZipError(error_text(ZIP_ER_NOZIP));
    }
    open_first_handle(*impl);
    return ZipArchive(std::move(impl));
}

ZipArchive ZipArchive::open_memory(std::string data)
{
    settle_time_zone();
    // libzip opens zero bytes as an archive without entries; an empty download is no archive.
    if (data.empty()) {
        throw NotZipError(error_text(ZIP_ER_NOZIP));
    }

    // The bytes move into Impl first: the source must point at their final place.
    auto impl = std::make_unique<Impl>();
    impl->data = std::move(data);
    open_first_handle(*impl);
    return ZipArchive(std::move(impl));
}

void ZipArchive::set_worker_count(std::size_t count)
{
    m_impl->workers = count;
}

void ZipArchive::set_progress(Progress progress)
{
    m_impl->progress = std::move(progress);
}

std::vector<std::string> ZipArchive::entry_names() const
{
    std::vector<std::string> names;
    for (ZipEntry& entry : entries()) {
        names.push_back(std::move(entry.name));
    }
    return names;
}

std::vector<ZipEntry> ZipArchive::entries() const
{
    zip_t* za = m_impl->za.get();
    std::vector<ZipEntry> result;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    result.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
            throw std::runtime_error(zip_strerror(za));
        }
        std::string name = st.name;
        const ZipEntry::Kind kind = entry_kind(za, index, name);
        std::string clean = clean_entry_path(name);
        const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
        result.push_back({std::move(name), std::move(clean), kind, size});
    }
    return result;
}

std::vector<std::string> ZipArchive::top_level_names() const
{
    return extract_result_of(entries()).top_level;
}

void ZipArchive::extract(const std::vector<ZipEntry>& plan, const std::filesystem::path& target,
                         Into into, bool flush_files, std::vector<std::string>* digests) const
{
    m_impl->extract(plan, {target, into == Into::Fresh, flush_files, digests});
}

ExtractResult ZipArchive::extract_all(const std::filesystem::path& target) const
{
    create_folders(target);
    const std::vector<ZipEntry> plan = entries();
    extract(plan, target, Into::Existing);
    return extract_result_of(plan);
}

void ZipArchive::read_entry(std::size_t index,
                            const std::function<void(std::string_view)>& piece) const
{
    zip_t* za = m_impl->za.get();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0) {
        throw std::runtime_error(zip_strerror(za));
    }
    const std::string name = (st.valid & ZIP_STAT_NAME) != 0 ? st.name : std::to_string(index);
    const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    zip_file_t* file = zip_fopen_index(za, index, 0);
    if (file == nullptr) {
        throw entry_error(name, zip_strerror(za));
    }
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    constexpr zip_uint64_t PIECE = 64 * 1024;
    std::string buffer(PIECE, '\0');
    std::uint64_t got = 0;
    while (true) {
        // One byte beyond the declared size is enough to see that the entry holds more.
        const zip_uint64_t wanted = std::min<zip_uint64_t>(PIECE, declared - got + 1);
        const zip_int64_t n = zip_fread(file, buffer.data(), wanted);
        if (n < 0) {
            throw entry_error(name, zip_file_strerror(file));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::uint64_t>(n);
        if (got > declared) {
            throw entry_error(name, "the entry holds more data than it declares");
        }
        piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (got != declared) {
        throw entry_error(name, "the entry holds less data than it declares");
    }
}

} // namespace tarno::platform
