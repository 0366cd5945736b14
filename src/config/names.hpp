// The program's version and the names of the files and folders beside the executable.
#pragma once

#include <string_view>

namespace tarno {

// The program's version: the project's version in CMake, given to the executable's build.
extern const std::string_view TARNO_VERSION;

// The companion file a mod author may put into a mod folder.
inline constexpr std::string_view TARNO_FILE = "tarno.toml";

// The files and folders beside the executable.
inline constexpr std::string_view CONFIG_FILE_NAME = "config.toml";
inline constexpr std::string_view MOD_SETUP_FOLDER_NAME = "ModSetup";
inline constexpr std::string_view CA_BUNDLE_FILE_NAME = "cacert.pem";
// The updater that a self-update hands the new build to, by this name on every platform.
inline constexpr std::string_view UPDATER_EXE = "UpdateHelper.exe";

} // namespace tarno
