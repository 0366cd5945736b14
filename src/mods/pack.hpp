// Mod packs: one ZIP of installed mod folders with tarno-pack.toml, their load order and digests.
#pragma once

#include "mods/record.hpp"
#include "platform/zip.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarno {

// The pack's own file at the archive's root.
inline constexpr std::string_view PACK_FILE = "tarno-pack.toml";
inline constexpr long long PACK_FORMAT = 1;

struct PackMod {
    std::string id;
    std::string folder;
    bool enabled = true;
    // Each file of the folder: its path below the folder ("/"-joined) and its SHA-256.
    std::vector<std::pair<std::string, std::string>> files;
    // The SHA-256 of the archive that installed the folder, when a record of it holds one.
    std::optional<std::string> archive_sha256;
};

struct Pack {
    std::string tarno_version;
    std::vector<PackMod> mods; // in load order
};

// The text of tarno-pack.toml: `format`, the TARNO version and one [[mods]] table per mod with
// its `files` table.
std::string pack_document(const Pack& pack);

// tarno-pack.toml read back. Throws std::runtime_error saying what is wrong: not valid TOML,
// another format, a folder that is no plain folder name (or the core folder, or named twice), a
// file path that is not clean, a digest that is not 64 hexadecimal digits.
Pack parse_pack(std::string_view text);

// The index of tarno-pack.toml among the archive's entries; throws std::runtime_error when the
// archive has none.
std::size_t pack_file_index(const std::vector<platform::ZipEntry>& entries);

// Checks the archive's entries against the pack before anything is written: no links, no
// entry whose name is not its clean form (absolute, "..", backslashes, drive letters), every
// entry inside a listed folder and every file listed, every listed file present, and each
// file's SHA-256 the listed one. Throws std::runtime_error naming the first entry or file that
// fails.
void verify_pack(const platform::ZipArchive& archive,
                 const std::vector<platform::ZipEntry>& entries, const Pack& pack);

// The SHA-256 of the archive that installed a mod folder, when the install record holds it:
// absent without a record (content holds none), and for a folder that more than one archive
// wrote. The record is opened once by the caller, for every folder of a pack.
std::optional<std::string> recorded_archive_sha256(std::optional<InstallRecord>& record,
                                                   const std::string& folder);

} // namespace tarno
