// profile save, use, list and delete: load orders kept in the program folder's "profiles".
#include "cli/commands.hpp"
#include "config/settings.hpp"
#include "console/ledger.hpp"
#include "mods/descriptor.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"
#include "platform/zip.hpp"

#include <algorithm>
#include <system_error>

namespace tarno {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view PROFILES_FOLDER = "profiles";
// Added when a profile's path is made and cut off again when profiles are listed.
constexpr std::string_view PROFILE_SUFFIX = ".toml";
// Counts the bytes of the name without the suffix.
constexpr std::size_t MAX_PROFILE_NAME = 64;

// Only saving creates this folder, so the other commands must cope with its absence.
fs::path profiles_folder()
{
    return SCRIPT_DIR / platform::path_from_utf8(std::string(PROFILES_FOLDER));
}

// Whether the name may become a file name on every system: letters, digits, blanks, "-" and
// "_", at most 64 of them, no blank at either end (Windows drops it), no device name.
bool valid_profile_name(const std::string& name)
{
    // The test for an empty name has to come first, since front() and back() of an empty string
    // are undefined.
    if (name.empty() || name.size() > MAX_PROFILE_NAME || name.front() == ' ' ||
        name.back() == ' ') {
        return false;
    }
    // Spelled-out ranges do not depend on the locale and refuse every byte of a non-ASCII letter.
    // Dots and slashes fail too, so a name cannot turn into a path with several parts.
    const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == ' ' || c == '-' || c == '_';
    });
    // The cleaning of archive entry names knows the device names: a name it changes is one.
    return allowed && platform::clean_entry_path(name) == name;
}

// The profile's file; absent after the error line when the name cannot be one.
std::optional<fs::path> profile_file(const std::string& name)
{
    if (!valid_profile_name(name)) {
        ledger.error("Invalid profile name '" + name +
                     "': use letters, digits, blanks, '-' and '_' (up to 64, no device name).");
        return std::nullopt;
    }
    // "Night run" becomes "Night run.toml" in the profiles folder.
    return profiles_folder() / platform::path_from_utf8(name + std::string(PROFILE_SUFFIX));
}

// The file of a profile that exists; absent after the error line when the name cannot be one or
// no profile has it.
std::optional<fs::path> existing_profile_file(const std::string& name)
{
    std::optional<fs::path> file = profile_file(name);
    if (!file) {
        return std::nullopt;
    }
    std::error_code ec;
    // A folder of that name, or an error while looking, counts as no profile, because the check
    // with an error code answers false instead of throwing.
    if (!fs::is_regular_file(*file, ec)) {
        ledger.error("No profile named " + name + ".");
        return std::nullopt;
    }
    return file;
}

// Throws on the first thing it cannot use, so the caller gets the complete list or none of it. The
// key "format" is not looked at.
std::vector<NamedEntry> read_profile(const fs::path& file)
{
    const std::string text = platform::read_file(file);
    const platform::TomlTable document = platform::parse_toml(text, platform::path_to_utf8(file));
    std::vector<NamedEntry> entries;
    const platform::TomlValue* mods = document.find("mods");
    if (mods == nullptr || mods->kind != platform::TomlKind::Array) {
        throw std::runtime_error("no `mods` array");
    }
    for (const platform::TomlValue& item : mods->array) {
        // An item that is no table gives a null id, so the test below covers it together with a
        // missing or non-text id.
        const platform::TomlValue* id =
            item.kind == platform::TomlKind::Table ? item.table.find("id") : nullptr;
        if (id == nullptr || id->kind != platform::TomlKind::String) {
            throw std::runtime_error("an entry of `mods` has no text `id`");
        }
        const platform::TomlValue* enabled = item.table.find("enabled");
        // Only a plain false disables a mod. A missing flag or one of another type, such as the
        // text "false", counts as enabled.
        entries.push_back({id->string, enabled == nullptr ||
                                           enabled->kind != platform::TomlKind::Boolean ||
                                           enabled->boolean});
    }
    return entries;
}

// The name is checked before the load order is read, so a bad name fails early.
int save_command(const platform::ParsedCommand& command)
{
    const std::string& name = command.values[0][0];
    const std::optional<fs::path> file = profile_file(name);
    if (!file) {
        return 0;
    }
    ReadCache cache;
    const std::optional<CommandLoadOrder> loaded = load_command_load_order(cache);
    if (!loaded) {
        return 0;
    }
    const std::vector<LoadOrderRow>& rows = loaded->rows;
    // Written by hand as TOML, one line for each mod, such as { id = "Rain", enabled = false }.
    // The comma after the last one is allowed in a TOML array. Without rows the array is empty,
    // which read_profile accepts.
    std::string document = "format = 1\nmods = [\n";
    for (const LoadOrderRow& row : rows) {
        document += "    { id = " + platform::toml_string(row.entry.id) +
                    ", enabled = " + (row.entry.enabled ? "true" : "false") + " },\n";
    }
    document += "]\n";
    try {
        // The folder has to exist before the file is written into it. A profile that already has
        // this name is replaced without a question.
        platform::create_folders(profiles_folder());
        platform::write_file_atomic(*file, document);
    } catch (const std::exception& e) {
        ledger.error("Could not save profile " + name + ": " + e.what());
        return 0;
    }
    ledger.success("Profile " + name + " saved (" + std::to_string(rows.size()) + " mods).");
    return 0;
}

int use_command(const platform::ParsedCommand& command)
{
    const std::string& name = command.values[0][0];
    const std::optional<fs::path> file = existing_profile_file(name);
    if (!file) {
        return 0;
    }
    const std::optional<PathRecord> paths = load_command_paths(NeedsManifest::Yes);
    if (!paths) {
        return 0;
    }
    // The whole profile is read before the load order is touched, so a malformed file changes
    // nothing.
    std::vector<NamedEntry> entries;
    try {
        entries = read_profile(*file);
    } catch (const std::exception& e) {
        ledger.error("Could not read profile " + name + ": " + e.what());
        return 0;
    }
    // The success line depends on the result, so a load order that was not applied is not reported
    // as in use.
    if (apply_load_order(*paths, entries)) {
        ledger.success("Profile " + name + " in use.");
    }
    return 0;
}

int list_profiles_command(const platform::ParsedCommand&)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder is no error: nothing was saved yet, and the list is shown empty.
    if (fs::is_directory(profiles_folder(), ec)) {
        try {
            for (const std::string& file : platform::list_folder_names(profiles_folder())) {
                if (file.ends_with(PROFILE_SUFFIX)) {
                    // "Night.toml" has 10 characters, less 5 for the suffix, which leaves "Night".
                    // Files without the suffix are passed over.
                    names.push_back(file.substr(0, file.size() - PROFILE_SUFFIX.size()));
                }
            }
        } catch (const std::exception& e) {
            ledger.error(std::string("Could not list the profiles: ") + e.what());
            return 0;
        }
    }
    // Sorted by byte value, which puts upper case before lower case: "Zeta" comes before "alpha".
    // The numbers shown are only for reading; the other commands take the name.
    std::sort(names.begin(), names.end());
    ledger.heading("Profiles");
    BlockEntries rows;
    for (std::size_t i = 0; i < names.size(); ++i) {
        rows.emplace_back(std::to_string(i + 1), names[i]);
    }
    ledger.block(rows);
    return 0;
}

int delete_command(const platform::ParsedCommand& command)
{
    const std::string& name = command.values[0][0];
    const std::optional<fs::path> file = existing_profile_file(name);
    if (!file) {
        return 0;
    }
    try {
        // Given a single file here: existing_profile_file has just made sure that the path is a
        // regular file and no folder.
        platform::remove_tree(*file);
    } catch (const std::exception& e) {
        ledger.error("Could not delete profile " + name + ": " + e.what());
        return 0;
    }
    ledger.success("Profile " + name + " deleted.");
    return 0;
}

} // namespace

std::vector<Command> profile_commands()
{
    const platform::ArgumentSpec name{"name", "the profile's name", false};
    // The bare "profile" entry describes the group and carries no function; the work is done by
    // the two-word commands after it.
    return {
        {{{"profile"}, "Keep load orders under a name and use them again", {}, {}}, nullptr},
        {{{"profile", "save"}, "Save the load order and flags as a profile", {}, {name}},
         save_command},
        {{{"profile", "use"}, "Give the installed mods a profile's order and flags", {}, {name}},
         use_command},
        {{{"profile", "list"}, "Show the saved profiles", {}, {}}, list_profiles_command},
        {{{"profile", "delete"}, "Delete a profile", {}, {name}}, delete_command},
    };
}

} // namespace tarno
