// Load-order manifest: rebuilt from the mod folders of Content, keeping the player's order.
#pragma once

#include "platform/toml.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarno {

class ReadCache;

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
std::vector<ManifestEntry> merge_load_order(const std::vector<ManifestEntry>& earlier,
                                            const std::optional<std::string>& core,
                                            const std::vector<std::string>& installed,
                                            bool unreadable = false);

} // namespace tarno
