// Companion files (tarno.toml) of the mod folders and the dependencies they name.
#pragma once

#include "mods/descriptor.hpp"
#include "platform/toml.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarno {

inline constexpr std::string_view REQUIRED_KEY = "dependencies";
inline constexpr std::string_view OPTIONAL_KEY = "optional_dependencies";

// A folder directly inside "Content".
struct ModFolder {
    std::string name;
    ReadCache::File* companion = nullptr; // its companion file in the action's cache
};

// Lower-cased mod name (as "mod.toml" gives it, untrimmed) to the name of its folder.
using ModsIndex = std::unordered_map<std::string, std::string>;

struct ModLibrary {
    std::vector<ModFolder> folders; // in listing order
    ModsIndex index;
};

// The folders of content (links to folders count) in listing order, and the index of those whose
// "mod.toml" gives a non-empty name; a later folder with the same key replaces an earlier one.
// Descriptors are read (and normalised) through read_mod_name. Null, after an error line,
// when content cannot be listed. Read through the action's cache, which holds the companion files
// that the library points at: while the listing and the descriptors stand unchanged in it, and
// reading them reported nothing, the library built from them is given again.
std::shared_ptr<const ModLibrary> load_mod_library(const std::filesystem::path& content,
                                                   ReadCache& cache);

// The game's Content folder and its library, as an action on the mods' companion files begins
// with them.
struct ContentLibrary {
    std::filesystem::path content;
    std::shared_ptr<const ModLibrary> library;
};

// Absent after the error line "No Content folder found." when the game folder has none, or
// after load_mod_library's error line when it cannot be listed.
std::optional<ContentLibrary> load_content_library(const std::string& game_path, ReadCache& cache);

// Runs turn(folder, companion file path) for every folder of the library that has a companion
// file, in order; the cache looks for the files, so a turn that reads one through it takes no
// second look-up. Each turn is guarded: a failure is reported as "<context> <path>: <cause>" and
// the next folder follows.
void for_each_companion(
    const ModLibrary& library, std::string_view context, ReadCache& cache,
    const std::function<void(const ModFolder&, const std::string& tarno_toml)>& turn);

// Whether a dependency's trimmed name, lower-cased, names an installed mod.
bool is_installed(const ModsIndex& index, const std::string& dep_name);

// One item of a dependency array, both texts trimmed; a missing key reads as empty.
struct Dependency {
    std::string name;
    std::string link;
    // The archive's expected SHA-256 as written (trimmed); absent when the item has none, empty
    // when its value is no text. Whether it is 64 hexadecimal digits is the installer's test.
    std::optional<std::string> sha256;
};

// The items of the array under key in file order; none when the key is missing or no array.
const std::vector<platform::TomlValue>& dependency_items(const platform::TomlTable& document,
                                                         std::string_view key);

// The dependency an item of the array under key names; absent for an item that is no table or
// whose trimmed name is empty. Throws std::runtime_error when `name` or `link` is present but
// not a text; a `sha256` that is no text does not throw.
std::optional<Dependency> read_dependency(const platform::TomlValue& item, std::string_view key);

// The kind of a value as the metadata view names it: "str", "int", "float", "bool",
// "datetime", "date", "time", "list" or "table".
std::string_view kind_name(const platform::TomlValue& value);

} // namespace tarno
