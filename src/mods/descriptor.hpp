#pragma once

#include "console/ledger.hpp"
#include "platform/files.hpp"

#include <any>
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

// What one menu action has read of the mods' TOML files, so that an unchanged file is read once
// in the action. A file is read again when its size or modification time differs from the
// reading, when this process has written it (forget), and while its modification is too recent
// for the file system's clock to tell a later change. One menu action creates one and passes it
// down; nothing keeps it beyond the action.
class ReadCache {
  public:
    struct File {
        platform::FileStamp stamp;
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
    };

    // Whether something exists at the path. A read of the same path right after takes no
    // second look-up.
    bool exists(const std::string& file_path);

    // The file as last read, or read afresh when it may have changed. Throws std::runtime_error
    // when it cannot be read (nothing kept then).
    File& read(const std::string& file_path);

    // What is held of a file that this process has written (or deleted).
    void forget(const std::string& file_path);

    // Takes a file that this process has just written with known content: derived is what the
    // next read would make of it. Forgets the file when it cannot be found.
    void remember(const std::string& file_path, std::any derived);

  private:
    std::unordered_map<std::string, File> m_files;
    std::string m_probed; // the path of the last exists(), while its stamp serves the next read
    std::optional<platform::FileStamp> m_probed_stamp;
};

// Reads a mod's TOML file, cleans it (byte-order marks, CR line ends, surrounding white space)
// and rewrites it in normalised form. Returns the cleaned text with LF line ends; absent when
// the file cannot be read or rewritten, or nothing is left after cleaning (reported on ledger).
std::optional<std::string> strip_bom_and_get_text(const std::string& file_path, Ledger& ledger);
std::optional<std::string> strip_bom_and_get_text(const std::string& file_path, Ledger& ledger,
                                                  ReadCache& cache);

// The top-level `name` of a "mod.toml" exactly as written; absent when the file is missing,
// unusable, has no such key or its value is not a text.
std::optional<std::string> read_mod_name(const std::string& file_path, Ledger& ledger);

// read_mod_name for the "mod.toml" of a mod folder, through the action's cache; absent without
// a line when the folder holds no "mod.toml". found, when given, tells whether it holds one.
std::optional<std::string> folder_mod_name(const std::filesystem::path& folder, Ledger& ledger,
                                           ReadCache& cache, bool* found = nullptr);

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
