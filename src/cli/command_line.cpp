/*
 * Turns the words of one scripted command into an exit status, and holds the steps that commands
 * share. run_command_line joins the groups' rows into one table, parses the arguments against it
 * and calls the chosen row's action. load_command_load_order gives an action its start: stored
 * paths checked, interrupted work in Content finished, then the rows read. find_mod, key_of and
 * find_entry carry a mod the user named from those rows to its entry in a later rebuild. Failures
 * go to the ledger, whose error count outranks the action's own status.
 */
#include "cli/command_line.hpp"

#include "cli/commands.hpp"
#include "config/config.hpp"
#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "console/prompt.hpp"
#include "mods/content.hpp"
#include "mods/install.hpp"
#include "mods/recorded_install.hpp"
#include "mods/replacement.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"
#include "platform/http.hpp"
#include "platform/interrupt.hpp"
#include "platform/text.hpp"
#include "platform/zip.hpp"
#include "updates/self_update.hpp"

#include <system_error>
#include <utility>

namespace tarno {

namespace {

constexpr std::string_view DESCRIPTION =
    "TARNO, the Orvandel mod manager. Without a command it shows its menu; `tarno --version` "
    "tells its version.";

std::vector<Command> command_table()
{
    std::vector<Command> table;
    for (auto group : {load_order_commands, install_commands, profile_commands, pack_commands}) {
        std::vector<Command> rows = group();
        table.insert(table.end(), rows.begin(), rows.end());
    }
    return table;
}

} // namespace

std::optional<PathRecord> load_command_paths(NeedsManifest manifest)
{
    PathRecord paths = load_paths();
    if (!is_set(paths.game_path)) {
        ledger.error("Game path not set.");
        return std::nullopt;
    }
    if (manifest == NeedsManifest::Yes && !is_set(paths.manifest_path)) {
        ledger.error("Manifest path not set.");
        return std::nullopt;
    }
    std::error_code ec;
    // With the error code a missing or unreadable Content counts as no folder: the recovery is
    // skipped and the paths are still returned, so a caller that needs Content has to check for
    // it, as read_load_order does.
    const std::filesystem::path content = content_folder(*paths.game_path);
    if (std::filesystem::is_directory(content, ec)) {
        // What an interrupted run left is made good before anything reads or changes Content.
        finish_interrupted_installs_in(content);
        recover_install_record(content);
        try {
            FolderReplacement::finish_interrupted(content);
        } catch (const std::exception& e) {
            // An import left half done withholds the paths, so that no command works on a mixed
            // Content.
            ledger.error(std::string("Could not finish an interrupted import: ") + e.what());
            return std::nullopt;
        }
    }
    return paths;
}

// Dereferences both the game path and the manifest path unchecked: paths must have passed
// load_command_paths with NeedsManifest::Yes.
std::optional<std::vector<LoadOrderRow>> read_load_order(const PathRecord& paths, ReadCache& cache)
{
    const std::optional<std::filesystem::path> content = existing_content_folder(*paths.game_path);
    if (!content) {
        return std::nullopt;
    }
    try {
        return current_load_order(platform::path_from_utf8(*paths.manifest_path), *content, cache);
    } catch (const std::exception& e) {
        ledger.error(std::string("Could not read the load order: ") + e.what());
        return std::nullopt;
    }
}

std::optional<CommandLoadOrder> load_command_load_order(ReadCache& cache)
{
    std::optional<PathRecord> paths = load_command_paths(NeedsManifest::Yes);
    if (!paths) {
        return std::nullopt;
    }
    std::optional<std::vector<LoadOrderRow>> rows = read_load_order(*paths, cache);
    if (!rows) {
        return std::nullopt;
    }
    return CommandLoadOrder{std::move(*paths), std::move(*rows)};
}

// The result points into rows, so it holds only while the caller keeps that vector alive and
// unchanged.
const LoadOrderRow* find_mod(const std::vector<LoadOrderRow>& rows, const std::string& query)
{
    const std::string wanted = platform::to_lower(query);
    std::vector<const LoadOrderRow*> found;
    for (const LoadOrderRow& row : rows) {
        // One test covers both names, so a mod whose id equals its folder's name is found once and
        // not taken for two candidates.
        if (platform::to_lower(row.entry.id) == wanted ||
            platform::to_lower(row.folder->name) == wanted) {
            found.push_back(&row);
        }
    }
    if (found.size() == 1) {
        return found.front();
    }
    if (found.empty()) {
        ledger.error("No installed mod is named '" + query + "'.");
        return nullptr;
    }
    std::string candidates;
    for (const LoadOrderRow* row : found) {
        candidates +=
            (candidates.empty() ? "" : ", ") + row->entry.id + " (" + row->folder->name + ")";
    }
    ledger.error("'" + query + "' names more than one mod: " + candidates +
                 ". Name the folder instead.");
    return nullptr;
}

// Finds row by its address, so it must be an element of rows itself; a copy would never match and
// the count would run to the end. With the non-core ids A, B, A the third row gets occurrence 1,
// which tells it from the first.
EntryKey key_of(const std::vector<LoadOrderRow>& rows, const LoadOrderRow& row)
{
    EntryKey key{row.folder->core, row.entry.id, 0};
    for (const LoadOrderRow& other : rows) {
        if (&other == &row) {
            break;
        }
        if (!other.folder->core && other.entry.id == row.entry.id) {
            ++key.occurrence;
        }
    }
    return key;
}

// Reverses key_of on the merged entries. A core entry stands at index 0, so the others are counted
// from 1 when there is one.
std::size_t find_entry(const std::vector<ManifestEntry>& entries, bool core, const EntryKey& key)
{
    if (key.core) {
        if (core) {
            return 0;
        }
    } else {
        std::size_t seen = 0;
        for (std::size_t i = core ? 1 : 0; i < entries.size(); ++i) {
            // seen grows only when the id matches, since && stops before it otherwise. For
            // occurrence 1 of A in core, A, B, A: index 1 compares 0 and fails, index 3 compares 1
            // and is returned.
            if (entries[i].id == key.id && seen++ == key.occurrence) {
                return i;
            }
        }
    }
    throw std::runtime_error(key.id + " is no longer installed");
}

bool apply_load_order(const PathRecord& paths, const std::vector<NamedEntry>& order)
{
    LoadOrderChange change;
    ReadCache cache;
    const bool written = edit_manifest(paths.manifest_path, *paths.game_path, cache,
                                       [&](std::vector<ManifestEntry>& entries, bool core) {
                                           // Runs inside the edit, on the entries being rebuilt;
                                           // change carries the names left over out to the
                                           // messages below, which are shown only once the
                                           // manifest is written.
                                           change = order_like(entries, core, order);
                                       });
    if (!written) {
        return false;
    }
    // The names may come from a stranger's pack: each is cut when it is long.
    const auto joined = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) {
            text += (text.empty() ? "" : ", ") + platform::shorten_name(name);
        }
        return text;
    };
    if (!change.unnamed.empty()) {
        ledger.info("Installed but not in the load order given, so disabled: " +
                    joined(change.unnamed));
    }
    if (!change.missing.empty()) {
        ledger.warning("Named in the load order given but not installed: " +
                       joined(change.missing));
    }
    return true;
}

int run_command_line(const std::vector<std::string>& args)
{
    const std::vector<Command> table = command_table();
    std::vector<platform::CommandSpec> specs;
    specs.reserve(table.size());
    for (const Command& command : table) {
        specs.push_back(command.spec);
    }
    const platform::ParseOutcome outcome =
        platform::parse_arguments("tarno", DESCRIPTION, specs, args);
    // Help and usage errors return before start_process, so neither needs the set-up nor touches
    // the program folder.
    if (outcome.kind == platform::ParseOutcome::Kind::Help) {
        platform::console_out() << outcome.text;
        return 0;
    }
    if (outcome.kind == platform::ParseOutcome::Kind::Usage) {
        platform::console_err() << outcome.text;
        return 2;
    }
    // specs was filled row by row from table, so the parser's index fits both; leaving out a row
    // in that loop would run the wrong action.
    const Command& command = table[outcome.parsed.command];
    if (command.action == nullptr) {
        // A group's own row: the parser asks for one of its commands.
        return 2;
    }

    if (!start_process()) {
        return 1;
    }
    // A killed self-update is finished first, as at the menu's start, so that no command runs
    // beside a program folder that mixes two builds.
    finish_interrupted_update();
    // Scripts answer no question: each takes "no" unless the command says otherwise.
    answer_every_question(false);
    int status = 0;
    try {
        // The downloads of one command share their connections, as a menu action's do.
        platform::HttpSession session;
        status = command.action(outcome.parsed);
        // Ctrl+C came while a download was under way: its files are cleaned up by now.
        if (platform::interrupt_requested()) {
            // Thrown, not handled here, so that the session is destroyed first and both ways of
            // being interrupted end in the same handler.
            throw platform::Interrupted();
        }
    } catch (const platform::Interrupted&) {
        platform::end_interrupted();
    } catch (const std::exception& e) {
        ledger.error(std::string("Unexpected error: ") + e.what());
    }
    // An error line outranks the status: an action that returns 3 after showing one still exits
    // with 1, and so does one that threw while status was 0.
    return ledger.error_count() > 0 ? 1 : status;
}

} // namespace tarno
