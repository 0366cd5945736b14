// Mod descriptors (mod.toml): cleaned, normalised and read through one action's cache.
#pragma once

#include "console/ledger.hpp"
#include "mods/read_cache.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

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

// The mod folders of content as the cache lists them, with the "mod.toml" and companion file of
// each read ahead on several threads where this round has not read them yet, each descriptor's
// cleaning and name worked out there too: the readings that follow find them held. Throws
// std::runtime_error when content cannot be listed.
const std::vector<ReadCache::Folder>& read_mod_folders(const std::filesystem::path& content,
                                                       ReadCache& cache);

// A mod folder of "Content" and the name its "mod.toml" gives.
struct InstalledMod {
    const ReadCache::Folder* folder;
    std::string name;
};

enum class CoreFolder { Include, Skip };

// The installed mods of content: its mod folders whose "mod.toml" gives a name that is set, in
// listing order, read through the action's cache (lines about unusable descriptors on ledger).
// With CoreFolder::Skip the core folder's descriptor is neither used nor rewritten. Throws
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
