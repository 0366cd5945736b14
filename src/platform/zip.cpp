#include "platform/zip.hpp"

#include "platform/cores.hpp"
#include "platform/file_reader.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

namespace tarno::platform {

namespace {

namespace fs = std::filesystem;

// What one read of an entry inflates and one write passes on: small enough that the bytes are
// still in the processor's cache when the system copies them out (a 1 MiB piece costs a tenth
// more in all), large enough that a big entry costs few calls.
constexpr zip_uint64_t CHUNK_SIZE = 64 * 1024;

// Extraction threads beyond this many gain little: the disk becomes the limit.
constexpr std::size_t MAX_WORKERS = 8;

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

// A handle on the archive that source reads, which it takes over (also when it fails to open).
// Throws as opening does.
zip_t* open_source(zip_source_t* source, zip_error_t& error)
{
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (za == nullptr) {
        zip_source_free(source);
        throw_open_error(&error);
    }
    zip_error_fini(&error);
    return za;
}

// A handle on an archive held in memory; the bytes must outlive it. Throws as opening does.
zip_t* open_buffer(std::string_view bytes)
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
    std::string piece;
    std::uint64_t piece_start = 0;
    zip_error_t error;

    zip_int64_t read(char* out, std::uint64_t length)
    {
        const std::uint64_t size = reader->size();
        if (position >= size || length == 0) {
            return 0;
        }
        length = std::min(length, size - position);
        const bool in_piece = position >= piece_start && position - piece_start < piece.size();
        if (!in_piece) {
            if (length >= READ_AHEAD) {
                const std::size_t got =
                    reader->read_at(position, out, static_cast<std::size_t>(length));
                position += got;
                return static_cast<zip_int64_t>(got);
            }
            piece.resize(READ_AHEAD);
            piece.resize(reader->read_at(position, piece.data(), piece.size()));
            piece_start = position;
            if (piece.empty()) {
                return 0;
            }
        }
        const std::size_t from = static_cast<std::size_t>(position - piece_start);
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size() - from));
        std::memcpy(out, piece.data() + from, count);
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

zip_t* open_reader(const FileReader& reader)
{
    zip_error_t error;
    zip_error_init(&error);
    auto* state = new ReaderSource{&reader, 0, {}, 0, {}};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function_create(reader_source, state, &error);
    if (source == nullptr) {
        zip_error_fini(&state->error);
        delete state;
        throw_open_error(&error);
    }
    return open_source(source, error);
}

[[noreturn]] void throw_entry_error(const std::string& name, const std::string& cause)
{
    throw std::runtime_error("Cannot extract " + shorten_name(name) + ": " + cause);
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

std::string reason_of(const std::error_code& ec)
{
    return ec.message();
}

// Creates a folder with the folders above it; rel names it in messages, relative to the target.
void create_folders(const fs::path& folder, const std::string& name, const std::string& rel)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw_entry_error(name, "cannot create folder " + shorten_name(rel) + ": " + reason_of(ec));
    }
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The half-written file is garbage and goes.
[[noreturn]] void discard_and_throw(std::ofstream& out, const fs::path& dest,
                                    const std::string& name, const std::string& cause)
{
    out.close();
    std::error_code ignored;
    fs::remove(dest, ignored);
    throw_entry_error(name, cause);
}

// Writes one file entry to dest; fresh says that dest lies in a folder this extraction made
// and nothing else writes to, where no link can stand. The declared size bounds what is
// written: libzip itself would inflate any amount behind a small declared size.
void write_entry(zip_t* za, const ZipEntry& entry, zip_uint64_t index, const fs::path& dest,
                 bool fresh, char* buffer)
{
    const std::string& name = entry.name;
    ZipFilePtr file(zip_fopen_index(za, index, 0));
    if (!file) {
        throw_entry_error(name, zip_strerror(za));
    }

    // Writing through a link would put the data wherever it points; replace the link itself.
    if (!fresh && is_link(dest)) {
        std::error_code ec;
        fs::remove(dest, ec);
        if (ec) {
            throw_entry_error(name, "cannot remove link " + shorten_name(entry.clean) + ": " +
                                        reason_of(ec));
        }
    }

    errno = 0;
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out) {
        const int cause = errno;
        throw_entry_error(name, "cannot write " + shorten_name(entry.clean) + ": " +
                                    (cause != 0 ? std::strerror(cause) : "cannot open file"));
    }

    std::uint64_t written = 0;
    for (;;) {
        // One byte beyond the declared size is enough to see that the entry holds more.
        const zip_uint64_t wanted = std::min<zip_uint64_t>(CHUNK_SIZE, entry.size - written + 1);
        const zip_int64_t n = zip_fread(file.get(), buffer, wanted);
        if (n < 0) {
            discard_and_throw(out, dest, name, zip_file_strerror(file.get()));
        }
        if (n == 0) {
            break;
        }
        if (static_cast<std::uint64_t>(n) > entry.size - written) {
            discard_and_throw(out, dest, name,
                              "the entry holds more data than the " + std::to_string(entry.size) +
                                  " bytes it declares");
        }
        written += static_cast<std::uint64_t>(n);
        if (!out.write(buffer, static_cast<std::streamsize>(n))) {
            discard_and_throw(out, dest, name, "cannot write " + shorten_name(entry.clean));
        }
    }
    if (written != entry.size) {
        discard_and_throw(out, dest, name,
                          "the entry holds " + std::to_string(written) + " bytes, not the " +
                              std::to_string(entry.size) + " it declares");
    }
    out.close();
    if (!out) {
        discard_and_throw(out, dest, name, "cannot write " + shorten_name(entry.clean));
    }
}

// Refuses an archive that would not fit on the disk of target, before anything is written.
void check_disk_space(const std::vector<ZipEntry>& plan, const fs::path& target)
{
    std::uint64_t total = 0;
    std::uint64_t kept = 0;
    for (const ZipEntry& entry : plan) {
        if (entry.clean.empty() || entry.kind == ZipEntry::Kind::Link) {
            continue;
        }
        ++kept;
        if (entry.kind == ZipEntry::Kind::File) {
            total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
        }
    }
    std::error_code ec;
    const fs::space_info space = fs::space(target, ec);
    // A disk that cannot tell its free space is left to fail while writing, if it must.
    if (ec || space.available == static_cast<std::uintmax_t>(-1)) {
        return;
    }
    if (!fits_on_disk(total, kept, space.available)) {
        throw DiskSpaceError("the archive expands to " + format_size(total) + " in " +
                             std::to_string(kept) + (kept == 1 ? " entry" : " entries") +
                             ", but only " + format_size(space.available) +
                             " are free on the disk");
    }
}

ExtractResult result_of(const std::vector<ZipEntry>& plan)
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

// A cleaned name as any file system may take it: letters in one case (also the two letters
// outside ASCII that upper-case to ASCII ones, dotless i and long s), and every other character
// outside ASCII as one and the same. Names that Windows takes for one file give one key; names
// that are told apart may share one, which only keeps them on one worker.
std::string folded(std::string_view clean)
{
    auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::string key;
    key.reserve(clean.size());
    for (std::size_t i = 0; i < clean.size();) {
        const char c = clean[i];
        if ((static_cast<unsigned char>(c) & 0x80) == 0) {
            key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            ++i;
            continue;
        }
        const std::string_view rest = clean.substr(i);
        if (rest.starts_with("\xc4\xb1")) {
            key += 'i';
        } else if (rest.starts_with("\xc5\xbf")) {
            key += 's';
        } else {
            key += '\x80';
        }
        ++i;
        while (i < clean.size() && is_continuation(clean[i])) {
            ++i;
        }
    }
    return key;
}

// Whether a part of the name looks like a short name that Windows gives a long one ("MODFOL~1"),
// which may name the same file as another entry whatever the letters.
bool may_be_short_name(std::string_view clean)
{
    for (std::size_t tilde = clean.find('~'); tilde != std::string_view::npos;
         tilde = clean.find('~', tilde + 1)) {
        if (tilde + 1 < clean.size() && clean[tilde + 1] >= '0' && clean[tilde + 1] <= '9') {
            return true;
        }
    }
    return false;
}

// File entries that one worker writes in entry order: the first entry of a name with every later
// one that may name the same file, so that the last of them wins.
struct Job {
    std::vector<std::size_t> entries;
    std::uint64_t size = 0;
};

// Entries whose writes do not depend on each other's order once the folders of all of them
// exist; a stage starts only when the one before it is done.
struct Stage {
    std::vector<std::size_t> entries; // in entry order
    std::vector<Job> jobs;            // in the order of their first entries
};

// Shares the planned entries out into stages. A new stage begins where an entry needs a folder
// in the place of a file of the current stage (making the folder first would change which entry
// fails), and around an entry that may be a short name.
std::vector<Stage> stages_of(const std::vector<ZipEntry>& plan)
{
    std::vector<Stage> stages(1);
    std::map<std::string, std::size_t> job_of; // the folded name of each file of the stage
    auto next_stage = [&] {
        if (!stages.back().entries.empty()) {
            stages.emplace_back();
            job_of.clear();
        }
    };
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const ZipEntry& entry = plan[i];
        if (entry.clean.empty() || entry.kind == ZipEntry::Kind::Link) {
            continue;
        }
        const std::string key = folded(entry.clean);
        const bool short_name = may_be_short_name(entry.clean);
        bool conflict = short_name;
        for (std::size_t slash = key.find('/'); !conflict && slash != std::string::npos;
             slash = key.find('/', slash + 1)) {
            conflict = job_of.contains(key.substr(0, slash));
        }
        if (entry.kind == ZipEntry::Kind::Folder && job_of.contains(key)) {
            conflict = true;
        }
        if (conflict) {
            next_stage();
        }
        Stage& stage = stages.back();
        stage.entries.push_back(i);
        if (entry.kind == ZipEntry::Kind::File) {
            const auto [job, added] = job_of.try_emplace(key, stage.jobs.size());
            if (added) {
                stage.jobs.emplace_back();
            }
            stage.jobs[job->second].entries.push_back(i);
            stage.jobs[job->second].size += entry.size;
        }
        if (short_name) {
            next_stage();
        }
    }
    return stages;
}

// A handle on the archive for each worker, opened by the worker itself; the first is the
// archive's own.
class Handles {
  public:
    Handles(zip_t* own, std::function<zip_t*()> open, std::size_t count)
        : m_open(std::move(open)), m_handles(count, nullptr)
    {
        m_handles[0] = own;
    }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        for (std::size_t i = 1; i < m_handles.size(); ++i) {
            if (m_handles[i] != nullptr) {
                zip_discard(m_handles[i]);
            }
        }
    }

    // The handle of worker w, or null when it cannot be opened (the other workers then do
    // its share).
    zip_t* get(std::size_t w)
    {
        if (m_handles[w] == nullptr) {
            try {
                m_handles[w] = m_open();
            } catch (const std::exception&) {
            }
        }
        return m_handles[w];
    }

  private:
    std::function<zip_t*()> m_open;
    std::vector<zip_t*> m_handles;
};

// The failure of the earliest entry, whichever worker met it first.
class FirstFailure {
  public:
    void record(std::size_t index, std::exception_ptr error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index < m_index) {
            m_index = index;
            m_error = std::move(error);
        }
    }

    // Whether the entry comes after a failed one, so that nothing of it need be written: the
    // whole extraction fails with the earlier entry's error anyway.
    bool after(std::size_t index) const { return index > m_index.load(); }

    void rethrow() const
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
    }

  private:
    std::mutex m_mutex;
    std::atomic<std::size_t> m_index = SIZE_MAX;
    std::exception_ptr m_error;
};

// Makes the folders of the stage's entries in entry order, each once.
void make_folders(const std::vector<ZipEntry>& plan, const Stage& stage, const fs::path& target,
                  std::set<std::string>& made, FirstFailure& failure)
{
    for (const std::size_t i : stage.entries) {
        const ZipEntry& entry = plan[i];
        const bool folder = entry.kind == ZipEntry::Kind::Folder;
        const std::size_t slash = entry.clean.rfind('/');
        if (!folder && slash == std::string::npos) {
            continue;
        }
        const std::string rel = folder ? entry.clean : entry.clean.substr(0, slash);
        if (made.contains(rel)) {
            continue;
        }
        try {
            create_folders(target / path_from_utf8(rel), entry.name, rel);
        } catch (...) {
            failure.record(i, std::current_exception());
            return;
        }
        made.insert(rel);
    }
}

// The files an extraction has written, told to its progress callback by the thread that wrote
// the last one, one thread at a time and never a smaller count after a larger one.
class FileCount {
  public:
    FileCount(const ZipArchive::Progress& progress, std::size_t total)
        : m_progress(progress), m_total(total)
    {
    }

    void written()
    {
        const std::size_t done = ++m_done;
        if (!m_progress) {
            return;
        }
        // A thread that finds another one telling goes on writing instead of waiting.
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
        if (lock.owns_lock() && done > m_told) {
            m_told = done;
            m_progress(done, m_total);
        }
    }

  private:
    const ZipArchive::Progress& m_progress;
    std::size_t m_total;
    std::atomic<std::size_t> m_done = 0;
    std::mutex m_mutex;
    std::size_t m_told = 0;
};

// Writes the jobs of the stage, taken in turn by up to workers threads.
void write_stage(const std::vector<ZipEntry>& plan, const Stage& stage, const fs::path& target,
                 bool fresh, Handles& handles, std::size_t workers, FirstFailure& failure,
                 FileCount& count)
{
    std::vector<std::size_t> order(stage.jobs.size());
    for (std::size_t j = 0; j < order.size(); ++j) {
        order[j] = j;
    }
    workers = std::min(workers, stage.jobs.size());
    // The largest first, so that no worker is left with a big file at the end; one worker
    // keeps entry order and stops right at a failed entry.
    if (workers > 1) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return stage.jobs[a].size > stage.jobs[b].size;
        });
    }
    std::atomic<std::size_t> next = 0;
    auto work = [&](std::size_t w) {
        zip_t* za = handles.get(w);
        std::unique_ptr<char[]> buffer;
        try {
            buffer = std::make_unique_for_overwrite<char[]>(CHUNK_SIZE);
        } catch (const std::bad_alloc&) {
            // A thread leaves its share to the others; the calling one has none to leave it to.
            if (w == 0) {
                throw;
            }
            return;
        }
        if (za == nullptr) {
            return;
        }
        for (std::size_t n = next++; n < order.size(); n = next++) {
            for (const std::size_t i : stage.jobs[order[n]].entries) {
                if (failure.after(i)) {
                    break;
                }
                const ZipEntry& entry = plan[i];
                try {
                    write_entry(za, entry, static_cast<zip_uint64_t>(i),
                                target / path_from_utf8(entry.clean), fresh, buffer.get());
                } catch (...) {
                    failure.record(i, std::current_exception());
                    break;
                }
                count.written();
            }
        }
    };
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work, w);
        } catch (const std::system_error&) {
            // No more threads to be had: the ones there are share the work.
            break;
        }
    }
    work(0);
}

// Writes the planned entries below target, which exists (fresh: made empty by this extraction),
// with up to workers threads, each with its own handle on the archive (opened by open). Throws
// the failure of the first entry in entry order that fails, as writing them one by one would.
void extract_plan(zip_t* za, const std::function<zip_t*()>& open, std::size_t workers,
                  const std::vector<ZipEntry>& plan, const fs::path& target, bool fresh,
                  const ZipArchive::Progress& progress)
{
    Handles handles(za, open, std::max<std::size_t>(workers, 1));
    FirstFailure failure;
    std::set<std::string> made;
    const std::vector<Stage> stages = stages_of(plan);
    std::size_t files = 0;
    for (const Stage& stage : stages) {
        for (const auto& job : stage.jobs) {
            files += job.entries.size();
        }
    }
    FileCount count(progress, files);
    for (const Stage& stage : stages) {
        make_folders(plan, stage, target, made, failure);
        write_stage(plan, stage, target, fresh, handles, workers, failure, count);
        failure.rethrow();
    }
}

// Throws when an entry cannot take its place in target: a file of target stands where the
// archive needs a folder, or a folder where it has a file, or the file it replaces is read-only.
// A link is replaced as a whole and never entered, so nothing below it is looked at.
void check_places(const std::vector<ZipEntry>& plan, const fs::path& target)
{
    // For each folder of the archive already looked at: whether target holds it as a folder
    // that entries go into (else it is missing or a link, and nothing below it matters).
    std::map<std::string, bool> folders;
    for (const ZipEntry& entry : plan) {
        if (entry.clean.empty() || entry.kind == ZipEntry::Kind::Link) {
            continue;
        }
        fs::path place = target;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = entry.clean.find('/', start);
            const bool last = slash == std::string::npos;
            const std::string rel = entry.clean.substr(0, slash);
            place /= path_from_utf8(rel.substr(start));
            start = slash + 1;
            const bool wants_folder = !last || entry.kind == ZipEntry::Kind::Folder;
            if (wants_folder) {
                if (auto known = folders.find(rel); known != folders.end()) {
                    if (!known->second || last) {
                        break;
                    }
                    continue;
                }
            }
            std::error_code ec;
            const fs::file_status status = fs::status(place, ec);
            const bool present = fs::exists(status) && !is_link(place);
            if (present && wants_folder && !fs::is_directory(status)) {
                throw_entry_error(entry.name, "a file stands where the folder " +
                                                  shorten_name(rel) + " must go");
            }
            if (present && !wants_folder && fs::is_directory(status)) {
                throw_entry_error(entry.name, "a folder stands where the file " +
                                                  shorten_name(rel) + " must go");
            }
            // Windows refuses to rename over a read-only file, and the old file could then not
            // be put back either; it is found before anything is written.
            if (present && !wants_folder &&
                (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
                throw_entry_error(entry.name, "the file " + shorten_name(rel) + " is read-only");
            }
            if (wants_folder) {
                folders[rel] = present;
            }
            if (!present || last) {
                break;
            }
        }
    }
}

// What moving into place changed, so that a failure part-way can put the old state back.
class MoveJournal {
  public:
    explicit MoveJournal(fs::path backups) : m_backups(std::move(backups)) {}

    void added(const fs::path& place) { m_steps.push_back({place, {}, Step::Added}); }

    // Gives the old file a second name before it is replaced, so that it can come back: a hard
    // link where the file system has them, else a copy.
    void keep_file(const fs::path& place)
    {
        const fs::path backup = next_backup();
        std::error_code ec;
        fs::create_hard_link(place, backup, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(place, backup, ec);
        }
        if (ec) {
            throw std::runtime_error("Cannot keep a copy of " + shorten_name(path_to_utf8(place)) +
                                     ": " + reason_of(ec));
        }
        m_steps.push_back({place, backup, Step::Replaced});
    }

    // Moves a link out of the way (the link itself, never what it points to).
    void move_link_aside(const fs::path& place)
    {
        const fs::path backup = next_backup();
        std::error_code ec;
        fs::rename(place, backup, ec);
        if (ec) {
            throw std::runtime_error("Cannot move the link " + shorten_name(path_to_utf8(place)) +
                                     " aside: " + reason_of(ec));
        }
        m_steps.push_back({place, backup, Step::MovedAside});
    }

    // Undoes every step, the last first. Best effort: the failure that led here is the one
    // reported.
    void roll_back() noexcept
    {
        for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
            try {
                if (step->kind == Step::Replaced) {
                    replace_file(step->backup, step->place);
                    continue;
                }
                remove_tree(step->place);
                if (step->kind == Step::MovedAside) {
                    move_entry(step->backup, step->place);
                }
            } catch (const std::exception&) {
            }
        }
    }

  private:
    struct Step {
        enum Kind { Added, Replaced, MovedAside };
        fs::path place;
        fs::path backup;
        Kind kind;
    };

    fs::path next_backup()
    {
        if (!m_backups_made) {
            std::error_code ec;
            fs::create_directories(m_backups, ec);
            m_backups_made = true;
        }
        return m_backups / std::to_string(m_count++);
    }

    fs::path m_backups;
    bool m_backups_made = false;
    std::size_t m_count = 0;
    std::vector<Step> m_steps;
};

// Moves the content of the work folder staged into the folder placed: a name that placed lacks
// (or holds as a link, which is moved aside) is moved over whole; a folder both hold is merged;
// a file is renamed over the old one.
void move_into_place(const fs::path& staged, const fs::path& placed, MoveJournal& journal)
{
    std::error_code ec;
    for (const fs::path& from : list_folder(staged)) {
        const fs::path to = placed / from.filename();
        const bool link = is_link(to);
        const bool folder = fs::is_directory(from, ec);
        if (folder && !link && fs::is_directory(to, ec)) {
            move_into_place(from, to, journal);
            continue;
        }
        if (link) {
            journal.move_link_aside(to);
        }
        if (folder) {
            fs::rename(from, to, ec);
            if (ec) {
                throw std::runtime_error("Cannot move " + shorten_name(path_to_utf8(to)) +
                                         " into place: " + reason_of(ec));
            }
            journal.added(to);
            continue;
        }
        const bool existed = !link && fs::exists(to, ec);
        if (existed) {
            journal.keep_file(to);
        }
        replace_file(from, to);
        if (!existed) {
            journal.added(to);
        }
    }
}

std::string unique_suffix()
{
    static std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::uint64_t value = generator();
    std::string suffix;
    for (int i = 0; i < 12; ++i) {
        suffix += digits[value & 0xf];
        value >>= 4;
    }
    return suffix;
}

} // namespace

std::string shorten_name(std::string_view name)
{
    constexpr std::size_t KEEP = 60;
    if (name.size() <= 2 * KEEP + 3) {
        return std::string(name);
    }
    auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t head = KEEP;
    while (head > 0 && is_continuation(name[head])) {
        --head;
    }
    std::size_t tail = name.size() - KEEP;
    while (tail < name.size() && is_continuation(name[tail])) {
        ++tail;
    }
    return std::string(name.substr(0, head)) + "..." + std::string(name.substr(tail));
}

std::string format_count(std::uint64_t count)
{
    std::string digits = std::to_string(count);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

std::string format_size(std::uint64_t bytes)
{
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

bool fits_on_disk(std::uint64_t total, std::uint64_t entries, std::uint64_t available)
{
    // Room for the file system's own bookkeeping of each entry, and a reserve left free.
    constexpr std::uint64_t PER_ENTRY = 4096;
    constexpr std::uint64_t RESERVE = 64ULL * 1024 * 1024;
    if (total > available || entries > (available - total) / PER_ENTRY) {
        return false;
    }
    return available - total - entries * PER_ENTRY >= RESERVE;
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
    zip_t* za = nullptr;

    ~Impl()
    {
        if (za != nullptr) {
            zip_discard(za);
        }
    }

    // Another handle on the archive, for a worker of its own. Throws as opening does.
    zip_t* open_handle() const
    {
        if (reader) {
            return open_reader(*reader);
        }
        if (!data.empty()) {
            return open_buffer(data);
        }
        int code = 0;
        zip_t* handle = zip_open(path_to_utf8(path).c_str(), ZIP_RDONLY, &code);
        if (handle == nullptr) {
            throw_open_error(code);
        }
        return handle;
    }

    std::size_t worker_count() const
    {
        return workers != 0 ? workers : std::min<std::size_t>(usable_cores(), MAX_WORKERS);
    }

    void extract(const std::vector<ZipEntry>& plan, const fs::path& target, bool fresh) const
    {
        extract_plan(
            za, [this] { return open_handle(); }, worker_count(), plan, target, fresh, progress);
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
    impl->za = impl->open_handle();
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
    impl->za = impl->open_handle();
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
    zip_t* za = m_impl->za;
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
    return result_of(entries()).top_level;
}

ExtractResult ZipArchive::extract_all(const std::filesystem::path& target) const
{
    create_folders(target);
    const std::vector<ZipEntry> plan = entries();
    check_disk_space(plan, target);
    m_impl->extract(plan, target, false);
    return result_of(plan);
}

ExtractResult ZipArchive::install_into(const std::filesystem::path& target,
                                       std::string_view work_prefix) const
{
    const std::vector<ZipEntry> plan = entries();
    check_disk_space(plan, target);
    check_places(plan, target);

    const fs::path work = target / path_from_utf8(std::string(work_prefix) + unique_suffix());
    std::error_code ec;
    if (!fs::create_directory(work, ec) || ec) {
        throw std::runtime_error("Cannot create folder " + path_to_utf8(work) + ": " +
                                 (ec ? ec.message() : "it exists already"));
    }
    // The new files and the second names of the old ones, side by side in one work folder.
    const fs::path staged = work / "new";
    MoveJournal journal(work / "old");
    try {
        fs::create_directory(staged, ec);
        if (ec) {
            throw std::runtime_error("Cannot create folder " + path_to_utf8(staged) + ": " +
                                     ec.message());
        }
        m_impl->extract(plan, staged, true);
        try {
            move_into_place(staged, target, journal);
        } catch (...) {
            journal.roll_back();
            throw;
        }
    } catch (...) {
        try {
            remove_tree(work);
        } catch (const std::exception&) {
            // The failure that brought us here is the one to report; the next run removes it.
        }
        throw;
    }
    try {
        remove_tree(work);
    } catch (const std::exception&) {
        // Only emptied folders and second names of replaced files are left; the next run
        // removes them.
    }
    return result_of(plan);
}

} // namespace tarno::platform
