// Writing ZIP archives through libzip, their files compressed in parallel with libdeflate.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarno::platform {

// An archive made from files on the disk and texts made in memory. Entries are added in the
// order they take in the archive; nothing is read before write.
class ZipWriter {
  public:
    ZipWriter();
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    ~ZipWriter();

    // A folder entry; name ends without "/".
    void add_folder(const std::string& name);

    // A file entry with the content of source as write reads it.
    void add_file(const std::string& name, const std::filesystem::path& source);

    // An entry whose content is made once every file added before it has been read: make gets
    // the SHA-256 (64 lower-case hexadecimal digits) of each entry added before it, in order,
    // empty for folders.
    using Generator = std::function<std::string(const std::vector<std::string>& digests)>;
    void add_generated(const std::string& name, Generator make);

    // Writes the archive as a new file at path (nothing may be there). The files are read and
    // deflated by worker threads (0: one for each usable core, 8 at most), a few entries ahead
    // of the writing; files of kinds that are compressed already (.png, .ogg, .zip and the
    // like) are stored. Throws std::runtime_error naming the entry or the file that failed; a
    // partly written file is then removed.
    void write(const std::filesystem::path& path, std::size_t workers = 0);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarno::platform
