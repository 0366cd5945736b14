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

} // namespace tarno
