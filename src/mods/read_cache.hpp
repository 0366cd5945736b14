// The per-action read cache: files of "Content" and the mods' TOML files read once per action.
#pragma once

#include "console/ledger.hpp"
#include "platform/files.hpp"

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
// file is read once in the action. One menu action creates one and passes it down; nothing
// keeps it beyond the action.
//
// What a held entry guarantees: its bytes (and what readers derived from them: the cleaning,
// the name, derived) are the file's content as of the last look-up, and that look-up belongs to
// the current round. Its serial changes whenever what is held is dropped or replaced, so a
// reader that kept something of it checks the serial.
//
// When an entry is dropped: at the first use in a round whose look-up shows another size or
// modification time, or a modification too recent for the file system's clock to tell a later
// one (not settled); when this process writes or deletes the file (forget, remember). A round
// ends at expect_changes (a download being extracted, a question waiting for the user) and at
// the first listing a second after it began; a listing is dropped with its round and when a
// file in its folder is written.
class ReadCache {
  public:
    // What is held of a file: everything but its path, so that dropping it leaves the path be.
    struct Held {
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

    struct File : Held {
        // The path text it is held under, set when the entry is made and never changed: the
        // cache's table looks entries up by it.
        std::string path;
    };

    // A folder of "Content" as the listing gave it, with its files' entries in this cache.
    struct Folder {
        std::string name;           // the folder's name
        bool core = false;          // the game's core folder (letter case ignored)
        File* descriptor = nullptr; // its "mod.toml"
        File* companion = nullptr;  // its companion file
        // The folder's own entry, made at its first use (folder_entry): most readers never ask.
        mutable File* entry = nullptr;

        std::string path_text() const; // the path it is listed under
        std::filesystem::path path() const;
    };

    ReadCache();
    ~ReadCache();
    ReadCache(const ReadCache&) = delete;
    ReadCache& operator=(const ReadCache&) = delete;

    // list_content_entries of content. Throws std::runtime_error when it cannot be listed.
    const std::vector<Folder>& list_mod_folders(const std::filesystem::path& content);

    // The entry of the folder itself.
    File& folder_entry(const Folder& folder);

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

    // Reads each of files (all inside folder) that its next use would read from the disk
    // (nothing held, no look-up this round) on several threads, and hands each one found to
    // prepare, with its place in files, on the thread that read it: prepare may work out what the
    // file's readers derive from its bytes, and touches nothing but the entry it is given. A file
    // that cannot be read, or whose preparation throws, is left to its next use, which reports it.
    void read_ahead(const std::filesystem::path& folder, const std::vector<File*>& files,
                    const std::function<void(File&, std::size_t)>& prepare);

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

    // The entries live in blocks that never move, found through their own paths.
    std::vector<std::unique_ptr<File[]>> m_blocks;
    std::size_t m_block_used = 0; // entries made in the last block
    std::unordered_map<std::string_view, File*> m_files;
    std::unordered_map<std::string, Listing> m_listings;
    std::uint64_t m_round = 1;
    std::uint64_t m_serial = 0;
    std::chrono::steady_clock::time_point m_round_began;
};

// Shows the lines of a read again on report.
void replay(const std::vector<ReadLine>& lines, Ledger& report);

} // namespace tarno
