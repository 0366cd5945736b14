// Which file a path names, told by the file system rather than by the path's spelling: on
// Windows letter case and 8.3 aliases (CONFIG~1.TOM) name the same file as its long name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarno::platform {

// A file's volume and its number on that volume (Windows: the volume serial number and the
// file index; POSIX: st_dev and st_ino).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what path names, a link itself (never what it leads to); absent when nothing
// is there or it cannot be opened.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The path with each part that exists spelled as the file system records it (on Windows the
// long name for an 8.3 alias; GetLongPathNameW); elsewhere the path unchanged. The parts that
// do not exist stay as given.
std::filesystem::path long_name(const std::filesystem::path& path);

} // namespace tarno::platform
