// Load-order manifest: rebuilt from the mod folders of Content, keeping the player's order.
#pragma once

#include "mods/descriptor.hpp"
#include "platform/toml.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarno {

// Writes the game's manifest anew from the named mod folders in "Content", keeping what the
// player set in the manifest it replaces (see merge_load_order): the core entry first, the
// other entries in the player's order with their `enabled` values and other keys, mods new to
// the manifest after them in listing order, enabled; while a folder's descriptor cannot be read,
// no entry is dropped. Reports every failure itself.
//
// The earlier manifest counts only when it is valid TOML whose `mods`, if present, is an array
// of tables; a manifest that is missing, unreadable, not valid TOML or whose `mods` is anything
// else is replaced as if there had been none, atomically, so a failed write leaves it as it was.
//
// What is kept is written back by the TOML wrapper's writer: every value with its kind and
// value unchanged, every table's members in file order. An entry's other keys follow `id` and
// `enabled` inside the entry's one-line inline table, in file order, tables and arrays among
// them written inline. Top-level keys and tables other than `mods` follow the `mods` array:
// one-line keys first, then each table as a [section] in file order. Comments, blank lines and
// the source's notation (quoting, hexadecimal integers, a float's digits, dotted keys) are not
// kept. A manifest without such content is written exactly as before, `mods = []` for none.
//
// True when the manifest was written; false after the error line that says why not.
bool rebuild_manifest(const std::optional<std::string>& manifest_path,
                      const std::string& game_path);
// The same within a menu action, reading descriptors and the manifest through its cache.
bool rebuild_manifest(const std::optional<std::string>& manifest_path, const std::string& game_path,
                      ReadCache& cache);

// One entry of the manifest's `mods` array.
struct ManifestEntry {
    std::string id;
    bool enabled = true;
    platform::TomlTable other; // keys besides `id` and `enabled`, in file order
};

// The load order that a rebuild writes. earlier: the entries of the manifest being replaced
// that have a text `id`, in file order (an `enabled` that is missing or not a boolean counts as
// true); core: the core folder's mod name, if it has one;
// installed: the names of the other mod folders in listing order; unreadable: whether a mod
// folder's "mod.toml" could not be read this time (its author may be in the middle of editing
// it), so that its name is not known.
//
// The core entry comes first and takes the first earlier entry with its id (a rebuild always
// writes it first). Every other earlier entry whose id a mod folder still gives keeps its
// place, each folder taking one entry (the first ones with that id, in order); entries beyond
// the folders that give their id are dropped, and folders beyond the entries are appended in
// listing order, enabled, after everything kept. While a descriptor cannot be read, no earlier
// entry is dropped: any of those that no folder takes may be that folder's, and keeps its place,
// its `enabled` and its other keys until the descriptor reads again.
std::vector<ManifestEntry> merge_load_order(std::vector<ManifestEntry> earlier,
                                            const std::optional<std::string>& core,
                                            const std::vector<std::string>& installed,
                                            bool unreadable = false);

// A change that a rebuild makes to the load order it has merged, before it writes it: entries
// are what it would write, the core entry first when core is true. Throws std::runtime_error to
// write nothing (the rebuild reports it).
using LoadOrderEdit = std::function<void(std::vector<ManifestEntry>& entries, bool core)>;

// rebuild_manifest with an edit of the merged load order. Stricter about the manifest it
// replaces: one that exists but cannot be read, is not valid TOML or whose `mods` is no array of
// tables is reported and left as it is. True when the manifest was written.
bool edit_manifest(const std::optional<std::string>& manifest_path, const std::string& game_path,
                   ReadCache& cache, const LoadOrderEdit& edit);

// The entries of a manifest in the form a rebuild writes when no entry has other keys and there
// is nothing besides `mods`, read without the TOML parse: `mods = []`, or `mods = [`, then one
// `    { id = "text", enabled = true },` line per entry (a basic string without escapes, control
// characters or tabs; `true` or `false`), then `]`, each line ending in LF or CR LF, the last
// one's optional; valid UTF-8 throughout. Absent for any other text, which only the parse can
// read; otherwise exactly the entries the parse gives.
std::optional<std::vector<ManifestEntry>> quick_manifest_entries(std::string_view text);

// A mod of a load order given by name: a profile's or a mod pack's entry.
struct NamedEntry {
    std::string id;
    bool enabled = true;
};

// What order_like changed beyond the order: the ids of the entries that named leaves out (now
// disabled, after the named ones) and the names that no entry takes.
struct LoadOrderChange {
    std::vector<std::string> unnamed;
    std::vector<std::string> missing;
};

// Gives entries (the core entry first when core) the order and flags of named: each name takes
// the first entry of its id not yet taken, in the order of named, with its flag; the core entry
// stays first and takes the flag of the first name that is its id; the entries that no name
// takes follow, disabled, in the order they had.
LoadOrderChange order_like(std::vector<ManifestEntry>& entries, bool core,
                           const std::vector<NamedEntry>& named);

// One entry of the load order and the mod folder that gives it.
struct LoadOrderRow {
    ManifestEntry entry;
    const ReadCache::Folder* folder;
};

// The load order that a rebuild would write now, without writing it: the installed mods of
// content (read through the cache, lines about unusable descriptors on ledger) merged with the
// manifest as it stands. Throws std::runtime_error when the manifest exists but cannot be read,
// is not valid TOML or holds a `mods` that is no array of tables, or content cannot be listed.
std::vector<LoadOrderRow> current_load_order(const std::filesystem::path& manifest,
                                             const std::filesystem::path& content,
                                             ReadCache& cache);

} // namespace tarno
