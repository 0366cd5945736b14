// Threads: write() runs on the calling thread, and so do libzip's calls of the entry sources
// (stat, open, read, close) while zip_close writes the archive. The workers read and compress
// files ahead of it. Everything of an entry below `state`, and the counters of Shared, is
// guarded by Shared::lock; an entry's results (data, digest, crc) are written by the one thread
// that moved it to Working and read by others only once it is Done.
#include "platform/zip_writer.hpp"

#include "platform/cores.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace tarno::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_WORKERS = 8;
// How far the workers may run ahead of the writing: entries, and bytes held.
constexpr std::size_t WINDOW_PER_WORKER = 4;
constexpr std::size_t HELD_BYTES_LIMIT = std::size_t{256} << 20;
constexpr int DEFLATE_LEVEL = 6;

// Names whose content is compressed already: stored without trying deflate on them.
constexpr std::array<std::string_view, 18> COMPRESSED_SUFFIXES = {
    ".zip",  ".7z",   ".rar", ".gz",  ".xz",  ".bz2",  ".zst", ".png",  ".jpg",
    ".jpeg", ".webp", ".ogg", ".mp3", ".mp4", ".webm", ".bik", ".opus", ".pak"};

bool compressed_already(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(COMPRESSED_SUFFIXES.begin(), COMPRESSED_SUFFIXES.end(),
                       [&lower](std::string_view suffix) { return lower.ends_with(suffix); });
}

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const
    {
        libdeflate_free_compressor(compressor);
    }
};

using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

Compressor new_compressor()
{
    Compressor compressor{libdeflate_alloc_compressor(DEFLATE_LEVEL)};
    if (!compressor) {
        throw std::bad_alloc();
    }
    return compressor;
}

struct ArchiveFree {
    void operator()(zip_t* za) const { zip_discard(za); }
};

} // namespace

struct ZipWriter::Impl {
    enum class Kind { Folder, File, Generated };
    enum class State { Pending, Working, Done };

    struct Entry {
        std::string name;
        Kind kind = Kind::File;
        fs::path source;
        Generator make;
        bool store = false; // stored as it is (compressed already), else deflated
        // Below: guarded as the comment at the top says.
        State state = State::Pending;
        std::string data; // what goes into the archive: deflate's output, or the content
        bool deflated = false;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        std::string digest;
        std::time_t modified = 0;
        std::exception_ptr failure;
        std::size_t read = 0; // how much of data libzip has read
    };

    std::vector<Entry> entries;

    std::mutex lock;
    std::condition_variable changed;
    std::size_t next_claim = 0; // the first entry a worker has not looked at
    std::size_t consumed = 0;   // entries that libzip has written
    std::size_t held = 0;       // bytes of data held for entries not yet written
    std::size_t window = 0;
    bool stop = false;
    std::exception_ptr failure; // the first failure met in a source

    // The compressor of the thread that runs write (each worker has its own).
    Compressor own_compressor;

    // Reads and compresses one entry (a file, or a generated text) on the calling thread.
    void produce(std::size_t index, libdeflate_compressor& compressor)
    {
        Entry& entry = entries[index];
        try {
            std::string content;
            if (entry.kind == Kind::Generated) {
                std::vector<std::string> digests;
                for (std::size_t i = 0; i < index; ++i) {
                    ensure(i);
                    digests.push_back(entries[i].digest);
                }
                content = entry.make(digests);
                entry.modified = std::time(nullptr);
            } else {
                const StampedFile file = read_file_stamped(entry.source);
                content = file.bytes;
                entry.modified = static_cast<std::time_t>(file.stamp.modified / 1000000000);
            }
            entry.size = content.size();
            entry.digest = sha256_hex(content);
            entry.crc = libdeflate_crc32(0, content.data(), content.size());
            entry.deflated = !entry.store;
            if (entry.deflated) {
                // Deflate falls back to stored blocks where it cannot compress.
                std::string out(libdeflate_deflate_compress_bound(nullptr, content.size()), '\0');
                const std::size_t made = libdeflate_deflate_compress(
                    &compressor, content.data(), content.size(), out.data(), out.size());
                if (made == 0) {
                    throw std::runtime_error("deflate failed");
                }
                out.resize(made);
                content = std::move(out);
            }
            entry.data = std::move(content);
        } catch (...) {
            entry.failure = std::current_exception();
        }
    }

    // Waits until the entry is Done, producing it here when no thread has begun it.
    void ensure(std::size_t index)
    {
        std::unique_lock<std::mutex> guard(lock);
        Entry& entry = entries[index];
        if (entry.kind == Kind::Folder) {
            return;
        }
        if (entry.state == State::Pending) {
            entry.state = State::Working;
            guard.unlock();
            produce(index, *own_compressor);
            guard.lock();
            finish(entry);
        }
        changed.wait(guard, [&entry] { return entry.state == State::Done; });
    }

    void finish(Entry& entry)
    {
        entry.state = State::Done;
        held += entry.data.size();
        changed.notify_all();
    }

    void work(libdeflate_compressor& compressor)
    {
        std::unique_lock<std::mutex> guard(lock);
        while (true) {
            changed.wait(guard, [this] {
                return stop || next_claim >= entries.size() || next_claim == consumed ||
                       (next_claim < consumed + window && held < HELD_BYTES_LIMIT);
            });
            if (stop || next_claim >= entries.size()) {
                return;
            }
            const std::size_t index = next_claim++;
            Entry& entry = entries[index];
            if (entry.kind != Kind::File || entry.state != State::Pending) {
                continue;
            }
            entry.state = State::Working;
            guard.unlock();
            produce(index, compressor);
            guard.lock();
            finish(entry);
        }
    }

    // The written entry's data is no longer needed.
    void release(std::size_t index)
    {
        std::lock_guard<std::mutex> guard(lock);
        Entry& entry = entries[index];
        held -= std::min(held, entry.data.size());
        entry.data = std::string();
        consumed = std::max(consumed, index + 1);
        changed.notify_all();
    }

    struct Source {
        Impl* impl;
        std::size_t index;
        zip_error_t error;
    };

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command)
    {
        Source& source = *static_cast<Source*>(state);
        Impl& impl = *source.impl;
        Entry& entry = impl.entries[source.index];
        const auto failed = [&](std::exception_ptr cause) -> zip_int64_t {
            {
                std::lock_guard<std::mutex> guard(impl.lock);
                if (!impl.failure) {
                    impl.failure = cause;
                }
            }
            zip_error_set(&source.error, ZIP_ER_READ, 0);
            return -1;
        };
        switch (command) {
        case ZIP_SOURCE_STAT: {
            impl.ensure(source.index);
            if (entry.failure) {
                return failed(entry.failure);
            }
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                          ZIP_STAT_MTIME;
            stat->size = entry.size;
            stat->comp_size = entry.data.size();
            stat->comp_method = entry.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
            stat->crc = entry.crc;
            stat->mtime = entry.modified;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            impl.ensure(source.index);
            if (entry.failure) {
                return failed(entry.failure);
            }
            entry.read = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t count = std::min<std::size_t>(length, entry.data.size() - entry.read);
            std::copy_n(entry.data.data() + entry.read, count, static_cast<char*>(data));
            entry.read += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE:
            impl.release(source.index);
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source.error, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

ZipWriter::ZipWriter() : m_impl(std::make_unique<Impl>()) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

void ZipWriter::add_folder(const std::string& name)
{
    Impl::Entry& entry = m_impl->entries.emplace_back();
    entry.name = name;
    entry.kind = Impl::Kind::Folder;
}

void ZipWriter::add_file(const std::string& name, const fs::path& source)
{
    Impl::Entry& entry = m_impl->entries.emplace_back();
    entry.name = name;
    entry.kind = Impl::Kind::File;
    entry.source = source;
    entry.store = compressed_already(name);
}

void ZipWriter::add_generated(const std::string& name, Generator make)
{
    Impl::Entry& entry = m_impl->entries.emplace_back();
    entry.name = name;
    entry.kind = Impl::Kind::Generated;
    entry.make = std::move(make);
}

void ZipWriter::write(const fs::path& path, std::size_t workers)
{
    Impl& impl = *m_impl;
    if (workers == 0) {
        workers = std::min<std::size_t>(usable_cores(), MAX_WORKERS);
    }
    impl.window = workers * WINDOW_PER_WORKER;
    impl.own_compressor = new_compressor();
    std::vector<Compressor> compressors;
    for (std::size_t i = 0; i < workers; ++i) {
        compressors.push_back(new_compressor());
    }

    // Declared before the archive: a failed close leaves it open, and discarding it calls the
    // sources once more.
    std::vector<std::unique_ptr<Impl::Source>> sources;
    int code = 0;
    std::unique_ptr<zip_t, ArchiveFree> za{
        zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_EXCL, &code)};
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("Cannot create " + path_to_utf8(path) + ": " + text);
    }
    const auto archive_error = [&](const std::string& what) {
        return std::runtime_error(what + ": " + zip_strerror(za.get()));
    };

    for (std::size_t i = 0; i < impl.entries.size(); ++i) {
        const Impl::Entry& entry = impl.entries[i];
        if (entry.kind == Impl::Kind::Folder) {
            if (zip_dir_add(za.get(), entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
                throw archive_error("Cannot add " + entry.name);
            }
            continue;
        }
        auto source = std::make_unique<Impl::Source>(Impl::Source{&impl, i, {}});
        zip_error_init(&source->error);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* zs = zip_source_function_create(Impl::callback, source.get(), &error);
        if (zs == nullptr) {
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw std::runtime_error("Cannot add " + entry.name + ": " + text);
        }
        const zip_int64_t index = zip_file_add(za.get(), entry.name.c_str(), zs, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(zs);
            throw archive_error("Cannot add " + entry.name);
        }
        // libzip would deflate what its source gives as stored unless told otherwise; what the
        // source gives as deflated it writes as it is.
        if (entry.store && zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index),
                                                    ZIP_CM_STORE, 0) != 0) {
            throw archive_error("Cannot add " + entry.name);
        }
        sources.push_back(std::move(source));
    }

    std::vector<std::thread> threads;
    const auto stop = [&] {
        {
            std::lock_guard<std::mutex> guard(impl.lock);
            impl.stop = true;
        }
        impl.changed.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
    };
    try {
        for (std::size_t i = 0; i < workers; ++i) {
            threads.emplace_back(
                [&impl, compressor = compressors[i].get()] { impl.work(*compressor); });
        }
    } catch (...) {
        stop();
        throw;
    }
    const int closed = zip_close(za.get());
    stop();
    if (closed != 0) {
        std::exception_ptr cause;
        {
            std::lock_guard<std::mutex> guard(impl.lock);
            cause = impl.failure;
        }
        const std::string text = zip_strerror(za.get());
        std::error_code ec;
        fs::remove(path, ec);
        if (cause) {
            std::rethrow_exception(cause);
        }
        throw std::runtime_error("Cannot write " + path_to_utf8(path) + ": " + text);
    }
    (void)za.release(); // zip_close freed it
    for (auto& source : sources) {
        zip_error_fini(&source->error);
    }
}

} // namespace tarno::platform
