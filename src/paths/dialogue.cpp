#include "paths/dialogue.hpp"

#include "config/config.hpp"
#include "console/ledger.hpp"
#include "console/prompt.hpp"
#include "game/constants.hpp"
#include "paths/detect.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

#include <filesystem>

namespace tarno {

namespace {

std::string join(const std::vector<std::string>& names, std::string_view separator)
{
    std::string result;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            result += separator;
        }
        result += names[i];
    }
    return result;
}

std::filesystem::path full_path(const std::filesystem::path& path)
{
    std::filesystem::path result = platform::absolute_path(path).lexically_normal();
    if (result.has_relative_path() && result.filename().empty()) {
        result = result.parent_path();
    }
    return result;
}

// No platform opens a path longer than 32,767 UTF-16 units (Windows' limit; POSIX stops at
// 4,096 bytes), and one UTF-16 unit takes at most three bytes of UTF-8.
constexpr std::size_t LONGEST_PATH_BYTES = 3 * 32767;

// Whether a typed text may name a file at all. A NUL would end the text for the operating
// system, which would test only the part before it; a text too long for any path is refused
// before it becomes one (a path's list of components costs dozens of bytes per byte of text).
bool can_name_a_path(const std::string& text)
{
    return !text.empty() && text.size() <= LONGEST_PATH_BYTES &&
           text.find('\0') == std::string::npos;
}

void enter_paths_manually()
{
    PathRecord record;
    if (auto folder = require_pindle_path("Enter path to manifest (or cancel):",
                                          {std::string(MANIFEST_FILE)})) {
        record.manifest_path =
            platform::path_to_utf8(platform::path_from_utf8(*folder) / std::string(MANIFEST_FILE));
    }
    record.game_path =
        require_pindle_path("Enter game directory (or cancel):", {std::string(GAME_EXE)});
    if (!record.game_path) {
        ledger.error("Game path required.");
        return;
    }
    if (ask_yes_no("Use mod loader? (y/n): ")) {
        record.mod_loader_path =
            require_pindle_path("Enter mod loader directory (or cancel):", loader_names());
    }
    save_paths(record);
}

void detect_paths()
{
    PathRecord found = find_paths();
    if (!is_set(found.game_path) || !is_set(found.manifest_path)) {
        ledger.error("Auto-detection failed for required paths. Please enter manually.");
        return;
    }
    if (is_set(found.mod_loader_path)) {
        ledger.info("Mod loader auto-detected.");
    } else {
        ledger.info("Mod loader not found (optional).");
    }
    found.allowlist.reset();
    save_paths(found);
}

} // namespace

std::vector<std::string> loader_names()
{
    return {mod_loader_candidates.begin(), mod_loader_candidates.end()};
}

std::optional<std::string> require_pindle_path(std::string_view prompt,
                                               const std::vector<std::string>& required_exes)
{
    while (true) {
        auto answer = ask(std::string(prompt) + " ");
        if (!answer || is_word(answer, "cancel")) {
            return std::nullopt;
        }
        if (!can_name_a_path(*answer)) {
            ledger.error("Path does not exist.");
            continue;
        }
        std::filesystem::path path = platform::path_from_utf8(*answer);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            ledger.error("Path does not exist.");
            continue;
        }
        bool holds_required = false;
        for (const auto& name : required_exes) {
            holds_required = holds_required || std::filesystem::is_regular_file(
                                                   path / platform::path_from_utf8(name), ec);
        }
        if (!holds_required) {
            ledger.error("Path missing required file(s): " + join(required_exes, ", "));
            continue;
        }
        return platform::path_to_utf8(full_path(path));
    }
}

void set_paths()
{
    ledger.heading("Path Setup");
    platform::console_out() << "1. Enter paths manually\n2. Auto-detect paths\n";
    auto choice = ask("Choose option: ");
    if (choice == "1") {
        enter_paths_manually();
    } else if (choice == "2") {
        detect_paths();
    } else {
        ledger.error("Invalid choice.");
    }
}

} // namespace tarno
