#pragma once

#include "platform/http.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarno {

// The program's version: the project's version in CMake, given to the executable's build.
extern const std::string_view TARNO_VERSION;
// The companion file a mod author may put into a mod folder.
inline constexpr std::string_view TARNO_FILE = "tarno.toml";

// Locations fixed once at start-up from the program folder.
inline std::filesystem::path SCRIPT_DIR;
inline std::filesystem::path CONFIG_FILE;
inline std::filesystem::path MOD_SETUP_FOLDER;

// Release endpoints: built-in defaults, overridden by TARNO_<NAME> environment variables.
inline std::string GITHUB_RELEASES_API;
inline std::string QUAYHOLD_DOWNLOAD;
inline std::string SKELDER_DOWNLOAD;

// The trust configuration of every HTTPS request.
inline platform::TlsContext ssl_context;

// Sets SCRIPT_DIR, CONFIG_FILE and MOD_SETUP_FOLDER from the program folder.
void set_program_folder(const std::filesystem::path& folder);

// Sets the three endpoints from the built-in defaults and the environment.
void load_url_settings();

// The limits of every transfer: 30 s to connect and 60 s of stall. For tests only, the
// environment variable TARNO_TEST_TRANSFER_LIMIT_SECONDS shortens both, so that a test against
// a silent server ends in seconds.
platform::TransferLimits transfer_limits();

// The shipped limits, each shortened to test_limit seconds when that is a whole number from 1
// up; a test limit never lengthens them, and any other text leaves them as shipped.
platform::TransferLimits transfer_limits(const std::optional<std::string>& test_limit);

} // namespace tarno
