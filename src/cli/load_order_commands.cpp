// list, enable, disable, move and remove: the installed mods and their load order.
#include "cli/commands.hpp"
#include "console/ledger.hpp"
#include "deps/metadata.hpp"
#include "mods/content.hpp"
#include "mods/descriptor.hpp"
#include "mods/removal.hpp"
#include "platform/console.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"

#include <algorithm>

namespace tarno {

namespace {

// The version and the author that a mod's companion file gives in its [metadata], as the
// metadata view shows them; absent where it gives none.
struct ModFacts {
    // Filled from the key "Version", or from "Mod Version" when the first is missing.
    std::optional<std::string> version;
    std::optional<std::string> author;
};

// Gathers what it can: a missing, unreadable or malformed companion file gives empty facts instead
// of an exception, so one bad mod stays in the list without its version and author.
ModFacts read_facts(const ReadCache::Folder& folder, ReadCache& cache)
{
    ModFacts facts;
    if (!cache.exists(*folder.companion)) {
        return facts;
    }
    const std::string tarno_toml = folder.companion->path;
    const std::optional<std::string> text = strip_bom_and_get_text(tarno_toml, ledger, cache);
    if (!text) {
        return facts;
    }
    platform::TomlTable document;
    try {
        document = platform::parse_toml(*text, tarno_toml);
    } catch (const std::exception& e) {
        ledger.error("TOML syntax error in " + tarno_toml + ": " + e.what());
        return facts;
    }
    const platform::TomlValue* metadata = document.find("metadata");
    if (metadata == nullptr || metadata->kind != platform::TomlKind::Table) {
        return facts;
    }
    // Kept apart until the loop is over, so that the result does not depend on the order of the
    // keys: with "Mod Version" 1.2 and "Version" 1.3 the version is 1.3, whichever comes first.
    std::optional<std::string> mod_version;
    for (const auto& [key, value] : metadata_entries(metadata->table)) {
        const std::string* text_value = std::get_if<std::string>(&value);
        // A value that is no string must hold the variant's second alternative, or std::get
        // throws; it is shown in its bracket form.
        const std::string shown = text_value ? *text_value : bracket_form(std::get<1>(value));
        if (key == "Version") {
            facts.version = shown;
        } else if (key == "Mod Version") {
            mod_version = shown;
        } else if (key == "Author") {
            facts.author = shown;
        }
    }
    if (!facts.version) {
        facts.version = mod_version;
    }
    return facts;
}

// The cell is built from a view of the caller's string, without a copy made here. The list command
// therefore keeps its facts alive until the document's text is taken. A default-built cell stands
// for a missing text.
platform::JsonRows::Cell text_or_null(const std::optional<std::string>& text)
{
    return text ? platform::JsonRows::Cell(std::string_view(*text)) : platform::JsonRows::Cell();
}

// Both output forms are made from the same rows and facts, with facts[i] belonging to rows[i].
int list_command(const platform::ParsedCommand& command)
{
    const bool json = command.flag("--json");
    // This comes before the load order is read, so that error lines from the loading go to
    // standard error too.
    if (json) {
        // Standard output holds the document alone; status lines go to standard error.
        ledger.redirect(platform::console_err());
    }
    ReadCache cache;
    const std::optional<CommandLoadOrder> loaded = load_command_load_order(cache);
    // After a failed load nothing is printed to standard output, not even an empty JSON document.
    if (!loaded) {
        return 0;
    }
    const std::vector<LoadOrderRow>& rows = loaded->rows;
    // Every companion file is read before anything is printed, so its lines come first.
    std::vector<ModFacts> facts;
    facts.reserve(rows.size());
    for (const LoadOrderRow& row : rows) {
        facts.push_back(read_facts(*row.folder, cache));
    }
    if (json) {
        // The column names and the cells added below must keep the same order.
        platform::JsonRows document({"position", "id", "folder", "enabled", "version", "author"},
                                    rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const LoadOrderRow& row = rows[i];
            // Positions count from 1, as in the plain list and in the argument of "move": rows[0]
            // is position 1.
            document.add({static_cast<long long>(i + 1), std::string_view(row.entry.id),
                          std::string_view(row.folder->name), row.entry.enabled,
                          text_or_null(facts[i].version), text_or_null(facts[i].author)});
        }
        // Thousands of mods make a text of megabytes: it is not copied on its way out.
        std::string text = document.take_text();
        text += '\n';
        // The text is built with "\n" and rewritten only where the platform's line end differs,
        // such as "\r\n" on Windows; elsewhere the second pass over a long text is spared.
        if (platform::native_line_end() != "\n") {
            text = platform::with_line_ends(text, platform::native_line_end());
        }
        platform::console_out() << text;
        return 0;
    }
    ledger.heading("Load order");
    BlockEntries entries;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LoadOrderRow& row = rows[i];
        // A full line reads: Rain (rain_folder) [disabled], version 1.2, by the author's name. The
        // parts for version and author are left out when the companion file gives none.
        std::string line =
            row.entry.id + " (" + row.folder->name + ")" + (row.entry.enabled ? "" : " [disabled]");
        if (facts[i].version) {
            line += ", version " + *facts[i].version;
        }
        if (facts[i].author) {
            line += ", by " + *facts[i].author;
        }
        entries.emplace_back(std::to_string(i + 1), line);
    }
    ledger.block(entries);
    return 0;
}

// The rows that the command's <mod> arguments name, each once; absent after the error lines
// when any names none or several.
std::optional<std::vector<const LoadOrderRow*>> chosen_mods(const std::vector<LoadOrderRow>& rows,
                                                            const std::vector<std::string>& names)
{
    // These point into the caller's rows, which must outlive the result and must not be resized
    // meanwhile. They follow the order of the arguments.
    std::vector<const LoadOrderRow*> chosen;
    bool all_found = true;
    // The loop goes on after a name that fails, so one run reports every bad name.
    for (const std::string& name : names) {
        const LoadOrderRow* row = find_mod(rows, name);
        if (row == nullptr) {
            all_found = false;
        } else if (std::find(chosen.begin(), chosen.end(), row) == chosen.end()) {
            // The same mod given twice, or once by name and once by folder, finds the same row and
            // so the same pointer; it is added once.
            chosen.push_back(row);
        }
    }
    if (!all_found) {
        return std::nullopt;
    }
    return chosen;
}

// Works on all named mods or on none: every name and the core rule are checked before the manifest
// is edited.
int set_enabled(const platform::ParsedCommand& command, bool enabled)
{
    ReadCache cache;
    const std::optional<CommandLoadOrder> loaded = load_command_load_order(cache);
    if (!loaded) {
        return 0;
    }
    const PathRecord& paths = loaded->paths;
    const std::vector<LoadOrderRow>& rows = loaded->rows;
    const auto chosen = chosen_mods(rows, command.values[0]);
    if (!chosen) {
        return 0;
    }
    // The edit works on a list of entries of its own, so the mods are carried over as keys and not
    // as indexes or pointers into these rows.
    std::vector<EntryKey> keys;
    for (const LoadOrderRow* row : *chosen) {
        // One core entry among the names ends the whole command before anything is written.
        // Enabling the core is let through.
        if (!enabled && row->folder->core) {
            ledger.error("The core entry cannot be disabled.");
            return 0;
        }
        keys.push_back(key_of(rows, *row));
    }
    const bool written = edit_manifest(paths.manifest_path, *paths.game_path, cache,
                                       [&](std::vector<ManifestEntry>& entries, bool core) {
                                           for (const EntryKey& key : keys) {
                                               entries[find_entry(entries, core, key)].enabled =
                                                   enabled;
                                           }
                                       });
    // The lines come only after the manifest was written, one for each mod, also for a mod that
    // already had this state.
    if (written) {
        for (const LoadOrderRow* row : *chosen) {
            ledger.success((enabled ? "Enabled " : "Disabled ") + row->entry.id);
        }
    }
    return 0;
}

int enable_command(const platform::ParsedCommand& command)
{
    return set_enabled(command, true);
}

int disable_command(const platform::ParsedCommand& command)
{
    return set_enabled(command, false);
}

// Checks the mod and the position against the loaded rows, then repeats the search inside the
// edit, where the entries may stand at other indexes.
int move_command(const platform::ParsedCommand& command)
{
    ReadCache cache;
    const std::optional<CommandLoadOrder> loaded = load_command_load_order(cache);
    if (!loaded) {
        return 0;
    }
    const PathRecord& paths = loaded->paths;
    const std::vector<LoadOrderRow>& rows = loaded->rows;
    const LoadOrderRow* row = find_mod(rows, command.values[0][0]);
    if (row == nullptr) {
        return 0;
    }
    const bool core = !rows.empty() && rows.front().folder->core;
    const std::string& position_text = command.values[1][0];
    // The number of rows is the upper limit handed to the parser, so the highest position is the
    // last row.
    const std::optional<unsigned long long> position =
        platform::parse_decimal(position_text, rows.size());
    // With a core entry the first place is taken: for five rows including the core, 2 to 5 are
    // accepted and 1 is refused. Without a core, 1 is accepted. Zero fails in both cases.
    const unsigned long long first = core ? 2 : 1;
    if (row->folder->core) {
        ledger.error("The core entry stays first.");
        return 0;
    }
    if (!position || *position < first) {
        ledger.error("Invalid position: " + position_text + " (" + std::to_string(first) + " to " +
                     std::to_string(rows.size()) + ")");
        return 0;
    }
    const EntryKey key = key_of(rows, *row);
    const bool written = edit_manifest(
        paths.manifest_path, *paths.game_path, cache,
        [&](std::vector<ManifestEntry>& entries, bool has_core) {
            // The target index is applied after the entry was taken out, which makes the position
            // the final one. Without a core, moving A of A B C D to position 3 gives from = 0, the
            // rest B C D, to = min(2, 3) = 2 and the result B C A D.
            const std::size_t from = find_entry(entries, has_core, key);
            ManifestEntry moved = std::move(entries[from]);
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(from));
            // The limit keeps the iterator valid: index entries.size() inserts at the end, and
            // anything beyond it would be undefined behaviour.
            const std::size_t to = std::min<std::size_t>(*position - 1, entries.size());
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
        });
    if (written) {
        ledger.success("Moved " + row->entry.id + " to position " + std::to_string(*position));
    }
    return 0;
}

// Works from the folders found in Content and not from the load order, so the names are searched
// among the installed mods themselves.
int remove_command(const platform::ParsedCommand& command)
{
    const std::optional<PathRecord> paths = load_command_paths(NeedsManifest::No);
    if (!paths) {
        return 0;
    }
    const std::optional<std::filesystem::path> content = existing_content_folder(*paths->game_path);
    if (!content) {
        return 0;
    }
    // Holds its own copies of paths and names. The block below ends the life of the cache and the
    // rows before the first folder is deleted, so nothing read earlier is used during the removal.
    std::vector<std::pair<std::filesystem::path, std::string>> removals;
    {
        ReadCache cache;
        std::vector<LoadOrderRow> rows;
        try {
            for (InstalledMod& mod : installed_mods(*content, ledger, cache)) {
                // Rows are built from the folders so that chosen_mods can search them like a load
                // order. The flag is not read from a manifest.
                rows.push_back({ManifestEntry{mod.name, true, {}}, mod.folder});
            }
        } catch (const std::exception& e) {
            ledger.error(std::string("Could not list installed mods: ") + e.what());
            return 0;
        }
        const auto chosen = chosen_mods(rows, command.values[0]);
        if (!chosen) {
            return 0;
        }
        for (const LoadOrderRow* row : *chosen) {
            // Checked for every chosen mod before the first removal: naming the core together with
            // other mods removes none of them.
            if (row->folder->core) {
                ledger.error("The core folder cannot be removed.");
                return 0;
            }
            removals.emplace_back(row->folder->path(), row->entry.id);
        }
    }
    for (const auto& [folder, name] : removals) {
        remove_mod(paths->manifest_path, *paths->game_path, folder, name);
    }
    return 0;
}

} // namespace

std::vector<Command> load_order_commands()
{
    // Shared by the commands that take several mods and read them all from values[0]. "move" has
    // two single arguments instead, read from values[0][0] and values[1][0].
    const platform::ArgumentSpec mods{"mod", "a mod's name or folder (letter case ignored)", true};
    return {
        {{{"list"},
          "Show the installed mods in load order",
          {{"--json", "print one JSON document, for scripts"}},
          {}},
         list_command},
        {{{"enable"}, "Enable mods in the load order", {}, {mods}}, enable_command},
        {{{"disable"}, "Disable mods in the load order", {}, {mods}}, disable_command},
        {{{"move"},
          "Move a mod to a position of the load order (1 is the first; the core stays first)",
          {},
          {{"mod", "a mod's name or folder", false}, {"position", "the new position", false}}},
         move_command},
        {{{"remove"}, "Delete installed mods", {}, {mods}}, remove_command},
    };
}

} // namespace tarno
