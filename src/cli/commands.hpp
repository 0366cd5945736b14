// The command line's commands: their rows of the command table and what they share.
#pragma once

#include "config/config.hpp"
#include "mods/manifest.hpp"
#include "platform/arguments.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarno {

// What a command asks for beyond its lines: the exit status when it showed no error line.
using CommandAction = int (*)(const platform::ParsedCommand& command);

// One row of the command table: the words, flags and arguments, and what runs.
struct Command {
    platform::CommandSpec spec;
    CommandAction action;
};

// The rows of each group, in the order that the help shows them.
std::vector<Command> load_order_commands(); // list, enable, disable, move, remove
std::vector<Command> install_commands();    // install, launch, check
std::vector<Command> profile_commands();    // profile save, use, list, delete
std::vector<Command> pack_commands();       // export, import

// The stored paths of a command that needs the game folder (and with manifest, the manifest
// path too); absent after the guard's error line ("Game path not set.", "Manifest path not
// set.").
enum class NeedsManifest { No, Yes };
std::optional<PathRecord> load_command_paths(NeedsManifest manifest);

// The row of the load order that a command's <mod> names: the mod's name or its folder's name,
// letter case ignored. Absent after an error line naming the candidates when it names none or
// more than one.
const LoadOrderRow* find_mod(const std::vector<LoadOrderRow>& rows, const std::string& query);

// The load order of the stored paths, for a command that reads or changes it; absent after the
// error line when the manifest or Content cannot be used.
std::optional<std::vector<LoadOrderRow>> read_load_order(const PathRecord& paths, ReadCache& cache);

// The stored paths (the manifest path among them) and their load order read through cache: what
// a command that reads or changes the load order starts from. Absent after the error line of
// load_command_paths or read_load_order.
struct CommandLoadOrder {
    PathRecord paths;
    std::vector<LoadOrderRow> rows;
};
std::optional<CommandLoadOrder> load_command_load_order(ReadCache& cache);

// Where an entry of the load order stands among the entries of its id (after the core entry):
// the edit of a rebuild finds it again by it.
struct EntryKey {
    bool core = false;
    std::string id;
    std::size_t occurrence = 0;
};
EntryKey key_of(const std::vector<LoadOrderRow>& rows, const LoadOrderRow& row);

// The index of the entry in what a rebuild merged; throws std::runtime_error when it has gone.
std::size_t find_entry(const std::vector<ManifestEntry>& entries, bool core, const EntryKey& key);

// Gives the installed mods the order and flags of a profile's or a pack's entries (order_like),
// writes the manifest and names the mods left out and the entries of mods not installed (an
// info line, a warning line). False after an error line.
bool apply_load_order(const PathRecord& paths, const std::vector<NamedEntry>& order);

} // namespace tarno
