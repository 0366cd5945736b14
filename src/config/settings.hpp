// Settings fixed at start-up: program-folder locations, release endpoints, HTTPS trust.
#pragma once

#include "platform/http.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tarno {

// What the program reads from its folder and its environment at start-up, fixed from then on.
struct Settings {
    std::filesystem::path script_dir;
    std::filesystem::path config_file;
    std::filesystem::path mod_setup_folder;
    std::string github_releases_api;
    std::string quayhold_download;
    std::string skelder_download;
    platform::TlsContext ssl_context;
};

// The settings in force, read-only; the names below read the same values.
const Settings& settings();

// Locations fixed once at start-up from the program folder.
extern const std::filesystem::path& SCRIPT_DIR;
extern const std::filesystem::path& CONFIG_FILE;
extern const std::filesystem::path& MOD_SETUP_FOLDER;

// Release endpoints: built-in defaults, overridden by TARNO_<NAME> environment variables.
extern const std::string& GITHUB_RELEASES_API;
extern const std::string& QUAYHOLD_DOWNLOAD;
extern const std::string& SKELDER_DOWNLOAD;

// The trust configuration of every HTTPS request.
extern const platform::TlsContext& ssl_context;

// The program folder's three locations (SCRIPT_DIR, CONFIG_FILE, MOD_SETUP_FOLDER); the endpoints
// empty and the trust configuration as default-constructed.
Settings program_folder_settings(const std::filesystem::path& folder);

// Everything start-up reads: the program folder's locations, the endpoints from the built-in
// defaults and the environment, and the CA bundle beside the executable with the transfer limits.
// Throws std::runtime_error when the bundle cannot be used (see platform::load_tls_context).
Settings load_settings(const std::filesystem::path& folder);

// Puts settings in force. Start-up calls it once, before the banner; tests go through their
// fixture, which restores the earlier settings afterwards.
void set_settings(Settings value);

// The no-color.org convention: NO_COLOR set and not empty turns the colours off.
bool colour_wanted();

// The process's start, for the menu and the command line alike: the console set up, the
// ledger's colours chosen, and the settings of the program folder put in force. False after
// the error line when the settings cannot be loaded.
bool start_process();

// The limits of every transfer: 30 s to connect and 60 s of stall. For tests only, the
// environment variable TARNO_TEST_TRANSFER_LIMIT_SECONDS shortens both, so that a test against
// a silent server ends in seconds.
platform::TransferLimits transfer_limits();

// The shipped limits, each shortened to test_limit seconds when that is a whole number from 1
// up; a test limit never lengthens them, and any other text leaves them as shipped.
platform::TransferLimits transfer_limits(const std::optional<std::string>& test_limit);

} // namespace tarno
