#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarno::test {

// Builds a ZIP archive for a test, entry by entry in the order given. Names are stored exactly
// as passed ("../x", "C:\\x" and "/abs" included), so hostile archives can be made too.
class ZipBuilder {
  public:
    enum class Method { Store, Deflate };

    ZipBuilder& file(std::string name, std::string content, Method method = Method::Deflate);
    // A folder entry; the name keeps whatever ending the caller gives ("a/", "a\\").
    ZipBuilder& folder(std::string name);
    // A symbolic-link entry as UNIX zip tools write it: the data is the link's target.
    ZipBuilder& symlink(std::string name, std::string target);
    // An entry with the given external attributes ("made by" system and attribute bits), for
    // entries that only their attributes mark as folders or links.
    ZipBuilder& with_attributes(std::string name, std::string content, std::uint8_t opsys,
                                std::uint32_t attributes);
    // A file encrypted with AES-256; see encryption_supported().
    ZipBuilder& encrypted_file(std::string name, std::string content, std::string password);

    static bool encryption_supported();

    // The whole archive. Throws std::runtime_error with libzip's text.
    std::string bytes() const;
    void write(const std::filesystem::path& path) const;

  private:
    enum class Kind { File, Folder, Symlink, Encrypted, Attributes };
    struct Entry {
        Kind kind;
        std::string name;
        std::string data;
        Method method;
        std::string password;
        std::uint8_t opsys = 0;
        std::uint32_t attributes = 0;
    };
    std::vector<Entry> m_entries;
};

} // namespace tarno::test
