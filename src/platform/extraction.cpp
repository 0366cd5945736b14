#include "platform/extraction.hpp"

#include "platform/cores.hpp"
#include "platform/files.hpp"
#include "platform/files_os.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace tarno::platform::extraction {

namespace {

namespace fs = std::filesystem;

// What one read of an entry inflates and one write passes on: small enough that the bytes are
// still in the processor's cache when the system copies them out (a 1 MiB piece costs a tenth
// more in all), large enough that a big entry costs few calls.
constexpr zip_uint64_t CHUNK_SIZE = 64 * 1024;

// Extraction threads beyond this many gain little: the disk becomes the limit.
constexpr std::size_t MAX_WORKERS = 8;

// A deflated entry whose compressed and inflated bytes together fit in this is inflated in one
// call, from its compressed bytes read in one piece into a buffer that the worker keeps for the
// next one; a larger one streams through libzip. Fresh memory costs the system a page fault and
// a zero-fill for each page, more than the inflate gains beyond a few MiB, so the buffer grows
// to the largest entry that needs it and stays.
constexpr std::uint64_t ONE_CALL_LIMIT = std::uint64_t{16} << 20;

// Runs of entries for each worker to take in turn: about this many for each worker, so that
// the runs left at the end are short, each of at least MIN_RUN_WEIGHT.
constexpr std::size_t RUNS_PER_WORKER = 8;
constexpr std::uint64_t MIN_RUN_WEIGHT = std::uint64_t{4} << 20;
// What a file costs beyond its compressed bytes (opening, closing, the entry's header), as
// bytes read: it keeps runs of many small files from being too long.
constexpr std::uint64_t FILE_WEIGHT = 16 * 1024;

[[noreturn]] void throw_error(const std::string& name, const std::string& cause)
{
    throw entry_error(name, cause);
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
        throw_error(name, "cannot create folder " + shorten_name(rel) + ": " + reason_of(ec));
    }
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The half-written file is garbage and goes.
[[noreturn]] void discard_and_throw(FilePtr& out, const fs::path& dest, const std::string& name,
                                    const std::string& cause)
{
    out.reset();
    std::error_code ignored;
    fs::remove(dest, ignored);
    throw_error(name, cause);
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const
    {
        libdeflate_free_decompressor(decompressor);
    }
};
using DecompressorPtr = std::unique_ptr<libdeflate_decompressor, DecompressorFree>;

// What one worker keeps from one entry to the next; only its own thread touches it.
struct Worker {
    zip_t* za = nullptr;
    std::unique_ptr<char[]> chunk;    // CHUNK_SIZE bytes, for entries streamed by libzip
    std::unique_ptr<char[]> one_call; // for inflates in one call, of one_call_size bytes
    std::uint64_t one_call_size = 0;
    DecompressorPtr decompressor;
};

// Opens dest for an entry's bytes, replacing a link that stands there unless the destination
// is fresh.
FilePtr open_output(const ZipEntry& entry, const fs::path& dest, const Destination& to)
{
    const std::string& name = entry.name;
    // Writing through a link would put the data wherever it points; replace the link itself.
    if (!to.fresh && is_link(dest)) {
        std::error_code ec;
        fs::remove(dest, ec);
        if (ec) {
            throw_error(name,
                        "cannot remove link " + shorten_name(entry.clean) + ": " + reason_of(ec));
        }
    }

    errno = 0;
    FilePtr out(os::open_file(dest, "wb"));
    if (!out) {
        const int cause = errno;
        throw_error(name, "cannot write " + shorten_name(entry.clean) + ": " +
                              (cause != 0 ? std::strerror(cause) : "cannot open file"));
    }
    return out;
}

void write_output(FilePtr& out, const char* data, std::uint64_t size, const ZipEntry& entry,
                  const fs::path& dest)
{
    const auto count = static_cast<std::size_t>(size);
    if (std::fwrite(data, 1, count, out.get()) != count) {
        discard_and_throw(out, dest, entry.name, "cannot write " + shorten_name(entry.clean));
    }
}

// Closes a written file, its bytes handed on to the disk first when the destination says so.
void close_output(FilePtr& out, const ZipEntry& entry, const fs::path& dest, const Destination& to)
{
    if (to.flush) {
        try {
            os::start_flush(out.get());
        } catch (const os::Failure& e) {
            discard_and_throw(out, dest, entry.name,
                              "cannot write " + shorten_name(entry.clean) + ": " + e.what());
        }
    }
    if (std::fclose(out.release()) != 0) {
        std::error_code ignored;
        fs::remove(dest, ignored);
        throw_error(entry.name, "cannot write " + shorten_name(entry.clean));
    }
}

// Writes one file entry to dest through libzip's own reading. The
// declared size bounds what is written: libzip itself would inflate any amount behind a small
// declared size.
void stream_entry(Worker& worker, const ZipEntry& entry, zip_uint64_t index, const fs::path& dest,
                  const Destination& to, std::string* digest)
{
    const std::string& name = entry.name;
    ZipFilePtr file(zip_fopen_index(worker.za, index, 0));
    if (!file) {
        throw_error(name, zip_strerror(worker.za));
    }
    FilePtr out = open_output(entry, dest, to);
    char* buffer = worker.chunk.get();
    std::optional<Sha256> hash;
    if (digest != nullptr) {
        hash.emplace();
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
        // Hashed while the bytes are at hand: the record needs no second read of the file.
        if (hash) {
            hash->update(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        write_output(out, buffer, static_cast<std::uint64_t>(n), entry, dest);
    }
    if (written != entry.size) {
        discard_and_throw(out, dest, name,
                          "the entry holds " + std::to_string(written) + " bytes, not the " +
                              std::to_string(entry.size) + " it declares");
    }
    close_output(out, entry, dest, to);
    if (hash) {
        *digest = hash->hex_digest();
    }
}

// Reads up to length stored (compressed) bytes of an entry; fewer only where they end.
std::uint64_t read_raw(zip_file_t* file, char* buffer, std::uint64_t length)
{
    std::uint64_t got = 0;
    while (got < length) {
        const zip_int64_t n = zip_fread(file, buffer + got, length - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::uint64_t>(n);
    }
    return got;
}

std::uint32_t crc_of(const char* data, std::uint64_t size, std::uint32_t crc = 0)
{
    return libdeflate_crc32(crc, data, static_cast<std::size_t>(size));
}

// The entry's stored bytes, what its sizes and CRC say of them, and whether they can be taken
// as they are stored (deflated or not at all, and not encrypted).
struct RawEntry {
    zip_stat_t stat;
    bool deflated = false;
};

std::optional<RawEntry> raw_entry(zip_t* za, zip_uint64_t index, const ZipEntry& entry)
{
    RawEntry raw;
    zip_stat_init(&raw.stat);
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                    ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
    if (zip_stat_index(za, index, 0, &raw.stat) != 0 || (raw.stat.valid & needed) != needed ||
        raw.stat.encryption_method != ZIP_EM_NONE || raw.stat.size != entry.size) {
        return std::nullopt;
    }
    if (raw.stat.comp_method == ZIP_CM_STORE && raw.stat.comp_size == raw.stat.size) {
        return raw;
    }
    if (raw.stat.comp_method == ZIP_CM_DEFLATE &&
        raw.stat.comp_size <= ONE_CALL_LIMIT - std::min(raw.stat.size, ONE_CALL_LIMIT)) {
        raw.deflated = true;
        return raw;
    }
    return std::nullopt;
}

// A stored entry copied as it is read, its CRC taken on the way. False, with dest left for
// stream_entry to write again, when the bytes are not what the entry says of them: libzip then
// tells what is wrong in its own words.
bool copy_stored(Worker& worker, const ZipEntry& entry, zip_uint64_t index, const RawEntry& raw,
                 const fs::path& dest, const Destination& to, std::string* digest)
{
    ZipFilePtr file(zip_fopen_index(worker.za, index, ZIP_FL_COMPRESSED));
    if (!file) {
        return false;
    }
    FilePtr out = open_output(entry, dest, to);
    char* buffer = worker.chunk.get();
    std::optional<Sha256> hash;
    if (digest != nullptr) {
        hash.emplace();
    }
    std::uint32_t crc = 0;
    std::uint64_t left = raw.stat.size;
    while (left > 0) {
        const std::uint64_t wanted = std::min<std::uint64_t>(CHUNK_SIZE, left);
        const zip_int64_t n = zip_fread(file.get(), buffer, wanted);
        if (n <= 0) {
            return false;
        }
        crc = crc_of(buffer, static_cast<std::uint64_t>(n), crc);
        if (hash) {
            hash->update(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        left -= static_cast<std::uint64_t>(n);
        write_output(out, buffer, static_cast<std::uint64_t>(n), entry, dest);
    }
    if (crc != raw.stat.crc) {
        return false;
    }
    close_output(out, entry, dest, to);
    if (hash) {
        *digest = hash->hex_digest();
    }
    return true;
}

// The worker's one-call buffer, grown to size bytes at least (twice what it was, up to the
// limit, so that a run of growing entries costs few allocations). Null when there is no memory.
char* one_call_buffer(Worker& worker, std::uint64_t size)
{
    if (worker.one_call_size < size) {
        const std::uint64_t grown =
            std::max(size, std::min(2 * worker.one_call_size, ONE_CALL_LIMIT));
        worker.one_call.reset();
        worker.one_call_size = 0;
        try {
            worker.one_call = std::make_unique_for_overwrite<char[]>(grown);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        worker.one_call_size = grown;
    }
    return worker.one_call.get();
}

// A deflated entry inflated in one call from its compressed bytes and written in one piece.
// False, with nothing written, when there is no memory for it or its bytes are not what the
// entry says of them (for stream_entry, whose libzip then tells what is wrong in its own words).
bool inflate_in_one_call(Worker& worker, const ZipEntry& entry, zip_uint64_t index,
                         const RawEntry& raw, const fs::path& dest, const Destination& to,
                         std::string* digest)
{
    const std::uint64_t compressed = raw.stat.comp_size;
    const std::uint64_t size = raw.stat.size;
    char* inflated = one_call_buffer(worker, compressed + size);
    if (inflated == nullptr) {
        return false;
    }
    if (!worker.decompressor) {
        worker.decompressor.reset(libdeflate_alloc_decompressor());
        if (!worker.decompressor) {
            return false;
        }
    }
    char* input = inflated + size;
    ZipFilePtr file(zip_fopen_index(worker.za, index, ZIP_FL_COMPRESSED));
    if (!file || read_raw(file.get(), input, compressed) != compressed) {
        return false;
    }
    std::size_t inflated_size = 0;
    const libdeflate_result result = libdeflate_deflate_decompress(
        worker.decompressor.get(), input, static_cast<std::size_t>(compressed), inflated,
        static_cast<std::size_t>(size), &inflated_size);
    if (result != LIBDEFLATE_SUCCESS || inflated_size != size ||
        crc_of(inflated, size) != raw.stat.crc) {
        return false;
    }
    FilePtr out = open_output(entry, dest, to);
    write_output(out, inflated, size, entry, dest);
    close_output(out, entry, dest, to);
    if (digest != nullptr) {
        Sha256 hash;
        hash.update(std::string_view(inflated, static_cast<std::size_t>(size)));
        *digest = hash.hex_digest();
    }
    return true;
}

// Writes one file entry to dest as the destination says. Entries stored as they are or deflated
// are taken from their stored bytes (inflated by libdeflate), the others through libzip, and
// so are those whose bytes turn out not to be what the entry says of them: a damaged entry
// fails as libzip says.
void write_entry(Worker& worker, const ZipEntry& entry, zip_uint64_t index, const fs::path& dest,
                 const Destination& to, std::string* digest)
{
    if (const std::optional<RawEntry> raw = raw_entry(worker.za, index, entry)) {
        if (raw->deflated ? inflate_in_one_call(worker, entry, index, *raw, dest, to, digest)
                          : copy_stored(worker, entry, index, *raw, dest, to, digest)) {
            return;
        }
    }
    stream_entry(worker, entry, index, dest, to, digest);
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
    Handles(zip_t* own, std::function<ZipHandle()> open, std::size_t count)
        : m_own(own), m_open(std::move(open)), m_handles(count)
    {
    }

    // The handle of worker w, or null when it cannot be opened (the other workers then do
    // its share).
    zip_t* get(std::size_t w)
    {
        if (w == 0) {
            return m_own;
        }
        if (!m_handles[w]) {
            try {
                m_handles[w] = m_open();
            } catch (const std::exception&) {
            }
        }
        return m_handles[w].get();
    }

  private:
    zip_t* m_own;
    std::function<ZipHandle()> m_open;
    std::vector<ZipHandle> m_handles;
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

// Cuts the stage's jobs, in the order of their first entries, into runs of about equal weight
// (compressed bytes and files) for the workers to take in turn; one worker takes them all in
// one run. Each run's entries lie one after the other in the archive, so that a worker reads
// its part of the file from start to end.
std::vector<std::pair<std::size_t, std::size_t>>
runs_of(const Stage& stage, const std::vector<std::uint64_t>& weights, std::size_t workers)
{
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    if (workers <= 1) {
        runs.emplace_back(0, stage.jobs.size());
        return runs;
    }
    std::vector<std::uint64_t> job_weights;
    job_weights.reserve(stage.jobs.size());
    std::uint64_t total = 0;
    for (const Job& job : stage.jobs) {
        std::uint64_t weight = 0;
        for (const std::size_t i : job.entries) {
            weight += weights[i] + FILE_WEIGHT;
        }
        job_weights.push_back(weight);
        total += weight;
    }
    const std::uint64_t target =
        std::max<std::uint64_t>(total / (workers * RUNS_PER_WORKER), MIN_RUN_WEIGHT);
    std::size_t first = 0;
    std::uint64_t weight = 0;
    for (std::size_t j = 0; j < stage.jobs.size(); ++j) {
        weight += job_weights[j];
        if (weight >= target) {
            runs.emplace_back(first, j + 1);
            first = j + 1;
            weight = 0;
        }
    }
    if (first < stage.jobs.size()) {
        runs.emplace_back(first, stage.jobs.size());
    }
    return runs;
}

// Writes the jobs of the stage, in runs taken in turn by up to workers threads.
void write_stage(const std::vector<ZipEntry>& plan, const Stage& stage, const Destination& to,
                 Handles& handles, std::size_t workers, FirstFailure& failure, FileCount& count,
                 const std::vector<std::uint64_t>& weights)
{
    workers = std::min(workers, stage.jobs.size());
    const auto runs = runs_of(stage, weights, workers);
    workers = std::min(workers, runs.size());
    std::atomic<std::size_t> next = 0;
    auto work = [&](std::size_t w) {
        Worker worker;
        worker.za = handles.get(w);
        try {
            worker.chunk = std::make_unique_for_overwrite<char[]>(CHUNK_SIZE);
        } catch (const std::bad_alloc&) {
            // A thread leaves its share to the others; the calling one has none to leave it to.
            if (w == 0) {
                throw;
            }
            return;
        }
        if (worker.za == nullptr) {
            return;
        }
        for (std::size_t n = next++; n < runs.size(); n = next++) {
            for (std::size_t j = runs[n].first; j < runs[n].second; ++j) {
                for (const std::size_t i : stage.jobs[j].entries) {
                    if (failure.after(i)) {
                        break;
                    }
                    const ZipEntry& entry = plan[i];
                    try {
                        write_entry(worker, entry, static_cast<zip_uint64_t>(i),
                                    to.folder / path_from_utf8(entry.clean), to,
                                    to.digests != nullptr ? &(*to.digests)[i] : nullptr);
                    } catch (...) {
                        failure.record(i, std::current_exception());
                        break;
                    }
                    count.written();
                }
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

// The compressed size of each planned entry, as its weight in the runs.
std::vector<std::uint64_t> compressed_sizes(zip_t* za, const std::vector<ZipEntry>& plan)
{
    std::vector<std::uint64_t> sizes(plan.size(), 0);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (plan[i].kind == ZipEntry::Kind::File &&
            zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_COMP_SIZE) != 0) {
            sizes[i] = st.comp_size;
        }
    }
    return sizes;
}

} // namespace

std::size_t default_worker_count()
{
    return std::min<std::size_t>(usable_cores(), MAX_WORKERS);
}

void extract_plan(zip_t* za, const std::function<ZipHandle()>& open, std::size_t workers,
                  const std::vector<ZipEntry>& plan, const Destination& to,
                  const ZipArchive::Progress& progress)
{
    if (to.digests != nullptr) {
        to.digests->assign(plan.size(), std::string());
    }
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
    const std::vector<std::uint64_t> weights = compressed_sizes(za, plan);
    for (const Stage& stage : stages) {
        make_folders(plan, stage, to.folder, made, failure);
        write_stage(plan, stage, to, handles, workers, failure, count, weights);
        failure.rethrow();
    }
}

} // namespace tarno::platform::extraction
