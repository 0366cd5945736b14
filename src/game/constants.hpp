// Names of the game's and the mod loader's files and folders.
#pragma once

#include <array>
#include <string_view>

namespace tarno {

inline constexpr std::string_view GAME_EXE = "ORV.exe";
inline constexpr std::string_view MODS_FOLDER = "Content";
inline constexpr std::string_view MOD_DESCRIPTOR = "mod.toml";
// Compared without regard to letter case.
inline constexpr std::string_view CORE_FOLDER = "core";
inline constexpr std::string_view MANIFEST_FILE = "manifest.toml";

// The mod loader's executables, in order of preference.
inline constexpr std::array<std::string_view, 2> mod_loader_candidates = {"Skelder.exe",
                                                                          "Orvloader.exe"};
inline constexpr std::string_view SKELDER_CONFIG_FILE = "SkelderConfig.json";
inline constexpr std::string_view SKELDER_INSTALL_FOLDER = "Skelder";

} // namespace tarno
