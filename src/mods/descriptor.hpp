// Mod descriptors (mod.toml): cleaned, normalised and read through one action's cache.
#pragma once

#include "console/ledger.hpp"
#include "platform/files.hpp"

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarno {

// A status line that a read gave, shown again whenever the same result is used again.
struct ReadLine {
    bool warning = false; // an error line otherwise
    std::string text;
};

// What one menu action has read of "Content" and of the mods' TOML files, so that an unchanged
// file is read once in the action. A file is read again when this process has written it
// (forget), and when a look-up shows another size or modification time, or a modification too
// recent for the file system's clock to tell a later one. A look-up is made on the first use in
// each round: a round ends at expect_changes (a download being extracted, a question waiting
// for the user) and at the first listing a second after it began. One menu action creates one
// and passes it down; nothing keeps it beyond the action.
class ReadCache {
  public:
    struct File {
        std::string path;                         // the path text it is held under
        std::optional<platform::FileStamp> stamp; // absent: nothing there
        std::uint64_t round = 0;                  // the round of the last look-up
        bool loaded = false;                      // bytes and what follows hold the file
        std::string bytes;
        bool settled = false; // the stamp would show any later change
        // The cleaning of strip_bom_and_get_text, once worked out.
        bool cleaned = false;
        std::optional<std::string> text;
        std::vector<ReadLine> clean_lines;
        std::string normalised; // the bytes in normalised form, when they differ from bytes
        // The name read_mod_name gives, once worked out.
        bool named = false;
        std::optional<std::string> name;
        std::vector<ReadLine> name_lines;
        // What another reader has made of the bytes.
        std::any derived;
        // Changes whenever what is held is dropped or replaced: the same serial, the same file
        // as far as this cache knows.
        std::uint64_t serial = 0;
    };

    // A folder of "Content" as the listing gave it, with its files' entries in this cache.
    struct Folder {
        std::string name;  // the folder's name
        bool core = false; // the game's core folder (letter case ignored)
        File* entry = nullptr;
        File* descriptor = nullptr; // its "mod.toml"
        File* companion = nullptr;  // its companion file

        std::filesystem::path path() const;
    };

    ReadCache();

    // list_content_entries of content. Throws std::runtime_error when it cannot be listed.
    const std::vector<Folder>& list_mod_folders(const std::filesystem::path& content);

    // What a reader has made of the last listing of content, kept with the listing and dropped
    // when it is listed afresh; empty when content has not been listed. What it holds may rest on
    // the folders' files too: the reader checks their serials.
    std::any& listing_derived(const std::filesystem::path& content);

    // The entry of a path, held for the life of the cache.
    File& file(const std::string& file_path);

    // Whether something exists at the file; whether it is a folder (links followed). A file
    // with nothing held is read at once, so that one open both finds and reads it.
    bool exists(File& file);
    bool exists(const std::string& file_path) { return exists(file(file_path)); }
    bool is_folder(File& file);

    // The file as last read, or read afresh when it may have changed. Throws std::runtime_error
    // when it cannot be read (nothing kept then).
    File& read(File& file);
    File& read(const std::string& file_path) { return read(file(file_path)); }

    // What is held of a file that this process has written (or deleted).
    void forget(const std::string& file_path);

    // Takes a file that this process has just written with known content: derived is what the
    // next read would make of it. Forgets the file when it cannot be found.
    void remember(const std::string& file_path, std::any derived);

    // Files may change in ways that this cache does not see: look at each again before use.
    void expect_changes();

  private:
    struct Listing {
        std::vector<Folder> folders;
        std::uint64_t round = 0;
        std::any derived;
    };

    void look_up(File& file);
    // Reads a file that may be missing, as the look-up of this round; false when it could not
    // be read (nothing changed then).
    bool read_at_once(File& file);
    void hold(File& file, platform::StampedFile&& read);
    // Empties the entry of a file, leaving its path and a new serial.
    void reset(File& file);
    void forget_listing_of(const std::string& file_path);

    std::unordered_map<std::string, File> m_files;
    std::unordered_map<std::string, Listing> m_listings;
    std::uint64_t m_round = 1;
    std::uint64_t m_serial = 0;
    std::chrono::steady_clock::time_point m_round_began;
};

// Reads a mod's TOML file, cleans it (byte-order marks, CR line ends, surrounding white space)
// and rewrites it in normalised form. Returns the cleaned text with LF line ends; absent when
// the file cannot be read or rewritten, or nothing is left after cleaning (reported on ledger).
std::optional<std::string> strip_bom_and_get_text(const std::string& file_path, Ledger& report);
std::optional<std::string> strip_bom_and_get_text(const std::string& file_path, Ledger& report,
                                                  ReadCache& cache);

// The top-level `name` of a "mod.toml" exactly as written; absent when the file is missing,
// unusable, has no such key or its value is not a text.
std::optional<std::string> read_mod_name(const std::string& file_path, Ledger& report);

// read_mod_name for the "mod.toml" of a mod folder, through the action's cache; absent without
// a line when the folder holds no "mod.toml". found, when given, tells whether it holds one.
std::optional<std::string> folder_mod_name(const ReadCache::Folder& folder, Ledger& report,
                                           ReadCache& cache, bool* found = nullptr);

// A mod folder of "Content" and the name its "mod.toml" gives.
struct InstalledMod {
    const ReadCache::Folder* folder;
    std::string name;
};

enum class CoreFolder { Include, Skip };

// The installed mods of content: its mod folders whose "mod.toml" gives a name that is set, in
// listing order, read through the action's cache (lines about unusable descriptors on ledger).
// With CoreFolder::Skip the core folder's descriptor is not even read. Throws
// std::runtime_error when content cannot be listed.
std::vector<InstalledMod> installed_mods(const std::filesystem::path& content, Ledger& report,
                                         ReadCache& cache, CoreFolder core = CoreFolder::Include);

// The top-level `name` of cleaned descriptor text, read without the TOML parse where the text
// is simple: every line blank, a comment, or `key = "text"` with a bare key, a basic string
// without escapes or control characters and an optional comment, no key twice. simple: whether
// the text is of that form (otherwise only the parse can tell); name: then what the parse gives
// for `name`, absent when the text has none.
struct QuickName {
    bool simple = false;
    std::optional<std::string> name;
};
QuickName quick_mod_name(std::string_view text);

} // namespace tarno
