#include "mods/read_cache.hpp"

#include "config/names.hpp"
#include "game/constants.hpp"
#include "mods/content.hpp"
#include "platform/folders.hpp"
#include "platform/parallel.hpp"

#include <memory>
#include <stdexcept>

namespace tarno {

namespace {

// A modification this long before the reading can no longer share its clock step with a later
// one, so the stamp shows any later change. File systems whose times are whole seconds (FAT,
// ext3) step in two seconds at most; the others (NTFS, ext4, tmpfs) in less than 20 ms.
constexpr std::int64_t FINE_CLOCK_STEP_NS = 50'000'000;
constexpr std::int64_t COARSE_CLOCK_STEP_NS = 2'000'000'000;
// How long a look-up at a file stands for it, while nothing else calls for a new one.
constexpr std::chrono::seconds ROUND_LENGTH{1};
// Files a thread of read_ahead should have at least: a thread costs about as much as reading a
// few small files.
constexpr std::size_t READ_AHEAD_PER_THREAD = 16;
// Entries from which a cache is freed on a thread of its own.
constexpr std::size_t FREED_ALONGSIDE = 3000;
// Entries made at a time: a listing of a few hundred mods takes one block.
constexpr std::size_t FILE_BLOCK = 1024;

bool is_settled(const platform::StampedFile& file)
{
    const std::int64_t modified = file.stamp.modified;
    const std::int64_t step =
        modified % 1'000'000'000 == 0 ? COARSE_CLOCK_STEP_NS : FINE_CLOCK_STEP_NS;
    return file.read_at - modified >= step;
}

} // namespace

void replay(const std::vector<ReadLine>& lines, Ledger& report)
{
    for (const ReadLine& line : lines) {
        if (line.warning) {
            report.warning(line.text);
        } else {
            report.error(line.text);
        }
    }
}

std::string ReadCache::Folder::path_text() const
{
    // The descriptor's path is the folder's, a separator and the descriptor's name.
    return descriptor->path.substr(0, descriptor->path.size() - MOD_DESCRIPTOR.size() - 1);
}

std::filesystem::path ReadCache::Folder::path() const
{
    return platform::path_from_utf8(path_text());
}

ReadCache::File& ReadCache::folder_entry(const Folder& folder)
{
    if (folder.entry == nullptr) {
        folder.entry = &file(folder.path_text());
    }
    return *folder.entry;
}

ReadCache::ReadCache() : m_round_began(std::chrono::steady_clock::now()) {}

ReadCache::~ReadCache()
{
    if (m_files.size() < FREED_ALONGSIDE) {
        return;
    }
    // Freeing the entries of thousands of mods one by one takes about as long as reading them:
    // a thread of its own does it while the action's results go out.
    struct Entries {
        std::vector<std::unique_ptr<File[]>> blocks;
        std::unordered_map<std::string_view, File*> files;
        std::unordered_map<std::string, Listing> listings;
    };
    auto held = std::make_shared<Entries>(
        Entries{std::move(m_blocks), std::move(m_files), std::move(m_listings)});
    platform::run_detached([held = std::move(held)]() mutable { held.reset(); });
}

void ReadCache::expect_changes()
{
    ++m_round;
    m_round_began = std::chrono::steady_clock::now();
}

ReadCache::File& ReadCache::file(const std::string& file_path)
{
    if (const auto found = m_files.find(file_path); found != m_files.end()) {
        return *found->second;
    }
    if (m_blocks.empty() || m_block_used == FILE_BLOCK) {
        m_blocks.push_back(std::make_unique<File[]>(FILE_BLOCK));
        m_block_used = 0;
    }
    File& made = m_blocks.back()[m_block_used++];
    made.path = file_path;
    m_files.emplace(made.path, &made);
    return made;
}

// Looks the file up once a round; what was held goes when the file may have changed.
void ReadCache::look_up(File& file)
{
    if (file.round == m_round) {
        return;
    }
    const std::optional<platform::FileStamp> stamp =
        platform::file_stamp(platform::path_from_utf8(file.path));
    if (stamp != file.stamp || !file.settled) {
        reset(file);
        file.stamp = stamp;
    }
    file.round = m_round;
}

void ReadCache::reset(File& file)
{
    static_cast<Held&>(file) = Held{};
    file.serial = ++m_serial;
}

void ReadCache::forget_listing_of(const std::string& file_path)
{
    // Writing a file adds (and renames away) a temporary file beside it.
    m_listings.erase(platform::path_to_utf8(platform::path_from_utf8(file_path).parent_path()));
}

const std::vector<ReadCache::Folder>&
ReadCache::list_mod_folders(const std::filesystem::path& content)
{
    if (std::chrono::steady_clock::now() - m_round_began >= ROUND_LENGTH) {
        expect_changes();
    }
    Listing& listing = m_listings[platform::path_to_utf8(content)];
    if (listing.round == m_round) {
        return listing.folders;
    }
    listing = Listing{};
    // The paths of the folders and their files as content / name would give them, without
    // parsing a path for each.
    std::string path = platform::path_to_utf8(content);
    if (path.empty() || path.back() != std::filesystem::path::preferred_separator) {
        path += static_cast<char>(std::filesystem::path::preferred_separator);
    }
    const std::size_t base = path.size();
    std::vector<std::string> names = list_content_names(content);
    // Two entries a folder: growing the table once spares rehashing it on the way.
    m_files.reserve(m_files.size() + 2 * names.size());
    listing.folders.reserve(names.size());
    for (std::string& name : names) {
        Folder folder;
        path.resize(base);
        path += name;
        path += static_cast<char>(std::filesystem::path::preferred_separator);
        const std::size_t folder_end = path.size();
        path += MOD_DESCRIPTOR;
        folder.descriptor = &file(path);
        path.resize(folder_end);
        path += TARNO_FILE;
        folder.companion = &file(path);
        // Only ASCII letters lower-case to those of "core", so only a name of its length can be
        // the core folder's; sparing the others the Unicode lower-casing.
        folder.core = is_core_folder_name(name);
        folder.name = std::move(name);
        listing.folders.push_back(std::move(folder));
    }
    listing.round = m_round;
    return listing.folders;
}

std::any& ReadCache::listing_derived(const std::filesystem::path& content)
{
    return m_listings[platform::path_to_utf8(content)].derived;
}

bool ReadCache::exists(File& file)
{
    if (file.round != m_round && !file.loaded && read_at_once(file)) {
        return file.stamp.has_value();
    }
    look_up(file);
    return file.stamp.has_value();
}

bool ReadCache::read_at_once(File& file)
{
    std::optional<platform::StampedFile> read;
    try {
        read = platform::read_file_if_present(platform::path_from_utf8(file.path));
    } catch (const std::exception&) {
        return false; // the look-up tells what stands there, and a read reports the failure
    }
    reset(file);
    file.round = m_round;
    if (read) {
        hold(file, std::move(*read));
    }
    return true;
}

void ReadCache::hold(File& file, platform::StampedFile&& read)
{
    file.stamp = read.stamp;
    file.round = m_round;
    file.loaded = true;
    file.bytes = std::move(read.bytes);
    file.settled = is_settled(read);
}

void ReadCache::read_ahead(const std::filesystem::path& folder, const std::vector<File*>& files,
                           const std::function<void(File&, std::size_t)>& prepare)
{
    std::string base = platform::path_to_utf8(folder);
    if (base.empty() || base.back() != std::filesystem::path::preferred_separator) {
        base += static_cast<char>(std::filesystem::path::preferred_separator);
    }
    std::vector<File*> wanted;
    std::vector<std::size_t> places;
    wanted.reserve(files.size());
    places.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        File* file = files[i];
        if (file->round != m_round && !file->loaded && file->path.size() > base.size() &&
            std::string_view(file->path).starts_with(base)) {
            wanted.push_back(file);
            places.push_back(i);
        }
    }
    if (wanted.empty()) {
        return;
    }
    std::optional<platform::FolderFiles> opened;
    try {
        opened.emplace(folder);
    } catch (const std::exception&) {
        return; // each file's own use tells what stands in the way
    }
    const platform::FolderFiles& inside = *opened;
    // Each thread fills entries of its own, which are the cache's own entries: the table is not
    // touched, and the serials are handed out here afterwards.
    std::vector<char> done(wanted.size(), 0);
    platform::for_each_index(
        wanted.size(), platform::default_thread_count(),
        [&](std::size_t i) {
            File& file = *wanted[i];
            std::optional<platform::StampedFile> found;
            try {
                found = inside.read_if_present(file.path.c_str() + base.size());
            } catch (const std::exception&) {
                return; // left to the next use, which reads the file again and reports it
            }
            static_cast<Held&>(file) = Held{};
            file.round = m_round;
            if (found) {
                hold(file, std::move(*found));
                try {
                    if (prepare) {
                        prepare(file, places[i]);
                    }
                } catch (const std::exception&) {
                    // What prepare worked out is dropped: the next use reads it again.
                    static_cast<Held&>(file) = Held{};
                }
            }
            done[i] = 1;
        },
        READ_AHEAD_PER_THREAD);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (done[i] != 0) {
            wanted[i]->serial = ++m_serial;
        }
    }
}

bool ReadCache::is_folder(File& file)
{
    look_up(file);
    return file.stamp && file.stamp->folder;
}

ReadCache::File& ReadCache::read(File& file)
{
    look_up(file);
    if (file.loaded) {
        return file;
    }
    reset(file);
    hold(file, platform::read_file_stamped(platform::path_from_utf8(file.path)));
    return file;
}

void ReadCache::forget(const std::string& file_path)
{
    const std::string path = file_path; // it may be the held entry's own path
    reset(file(path));
    forget_listing_of(path);
}

void ReadCache::remember(const std::string& file_path, std::any derived)
{
    forget(file_path);
    const std::optional<platform::FileStamp> stamp =
        platform::file_stamp(platform::path_from_utf8(file_path));
    if (!stamp || stamp->folder) {
        return;
    }
    File& held = file(file_path);
    held.stamp = stamp;
    held.round = m_round;
    held.loaded = true;
    // Its content is known: a later change shows in the stamp unless it falls into the same
    // clock step as this write, which only another writer racing this one could do.
    held.settled = true;
    held.derived = std::move(derived);
}

} // namespace tarno
