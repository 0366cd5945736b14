/*
 * Builds zip archives in memory with libzip. The chained calls only queue entries; bytes() turns
 * the queue into an archive and write() puts those bytes into a file. The queue is left as it is,
 * so a builder can be extended and built again. Problems with an entry therefore show up in
 * bytes(), as a std::runtime_error, and not in the call that queued it.
 */
#include "support/zip_builder.hpp"

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace tarno::test {

namespace {

// Octal Unix modes, file type bits before the permissions. Zip keeps them in the upper 16 bits of
// the external attributes, hence the shifts in bytes().
constexpr zip_uint32_t UNIX_FOLDER = 0040755;
constexpr zip_uint32_t UNIX_FILE = 0100644;
constexpr zip_uint32_t UNIX_LINK = 0120777;

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

[[noreturn]] void fail(const std::string& what, zip_error_t* error)
{
    throw std::runtime_error("ZipBuilder: " + what + ": " + zip_error_strerror(error));
}

// Gives up the unfinished archive; its error text is taken before it goes.
[[noreturn]] void discard_and_fail(const std::string& what, zip_t* za)
{
    const std::string text = zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error("ZipBuilder: " + what + ": " + text);
}

} // namespace

ZipBuilder& ZipBuilder::file(std::string name, std::string content, Method method)
{
    m_entries.push_back({Kind::File, std::move(name), std::move(content), method, {}});
    return *this;
}

ZipBuilder& ZipBuilder::folder(std::string name)
{
    // The name is stored as given: bytes() adds folders through zip_file_add, which appends no
    // slash as zip_dir_add would.
    m_entries.push_back({Kind::Folder, std::move(name), {}, Method::Store, {}});
    return *this;
}

ZipBuilder& ZipBuilder::symlink(std::string name, std::string target)
{
    // The link's target is stored as the entry's content, the way Unix zip archives keep links.
    m_entries.push_back({Kind::Symlink, std::move(name), std::move(target), Method::Store, {}});
    return *this;
}

ZipBuilder& ZipBuilder::with_attributes(std::string name, std::string content, std::uint8_t opsys,
                                        std::uint32_t attributes)
{
    // These attributes reach the archive unshifted, so a Unix mode must already sit in the upper
    // half: 0120777 has to be passed as 0xA1FF0000.
    m_entries.push_back({Kind::Attributes,
                         std::move(name),
                         std::move(content),
                         Method::Store,
                         {},
                         opsys,
                         attributes});
    return *this;
}

ZipBuilder& ZipBuilder::encrypted_file(std::string name, std::string content, std::string password)
{
    m_entries.push_back({Kind::Encrypted, std::move(name), std::move(content), Method::Deflate,
                         std::move(password)});
    return *this;
}

bool ZipBuilder::encryption_supported()
{
    // The 1 asks about encrypting rather than decrypting. The answer depends on how libzip was
    // built; without support, bytes() throws for an encrypted entry.
    return zip_encryption_method_supported(ZIP_EM_AES_256, 1) != 0;
}

std::string ZipBuilder::bytes() const
{
    zip_error_t error;
    zip_error_init(&error);
    // Null data of size 0 makes an empty buffer, which libzip fills when the archive is closed.
    SourcePtr target(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!target) {
        fail("creating the buffer", &error);
    }
    // ZIP_TRUNCATE starts a new archive instead of reading the empty buffer as one. Success hands
    // the source to za while failure leaves it with target, so the extra reference is taken only
    // after the null check.
    zip_t* za = zip_open_from_source(target.get(), ZIP_TRUNCATE, &error);
    if (za == nullptr) {
        fail("opening the buffer", &error);
    }
    // zip_close frees the source it wrote to; the written bytes are read from it afterwards.
    zip_source_keep(target.get());

    for (const auto& entry : m_entries) {
        // The entry data stays in m_entries until zip_close has read it.
        zip_source_t* data = zip_source_buffer(za, entry.data.data(), entry.data.size(), 0);
        if (data == nullptr) {
            discard_and_fail("adding " + entry.name, za);
        }
        // Without ZIP_FL_OVERWRITE a name that is already in the archive makes this fail, so
        // duplicate entries end in an exception.
        const zip_int64_t index = zip_file_add(za, entry.name.c_str(), data, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            // Only a successful add passes the data source to the archive; discarding za would not
            // free it here.
            zip_source_free(data);
            discard_and_fail("adding " + entry.name, za);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        zip_uint8_t opsys = ZIP_OPSYS_UNIX;
        zip_uint32_t attributes = UNIX_FILE << 16;
        zip_int32_t method = entry.method == Method::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
        if (entry.kind == Kind::Folder) {
            attributes = UNIX_FOLDER << 16;
            method = ZIP_CM_STORE;
        } else if (entry.kind == Kind::Symlink) {
            attributes = UNIX_LINK << 16;
        } else if (entry.kind == Kind::Attributes) {
            opsys = entry.opsys;
            attributes = entry.attributes;
        }
        // The calls stop at the first failure, so the error text read from za belongs to the step
        // that failed.
        bool ok = zip_set_file_compression(za, i, method, 0) == 0 &&
                  zip_file_set_external_attributes(za, i, 0, opsys, attributes) == 0;
        if (ok && entry.kind == Kind::Encrypted) {
            ok = zip_file_set_encryption(za, i, ZIP_EM_AES_256, entry.password.c_str()) == 0;
        }
        if (!ok) {
            discard_and_fail("setting up " + entry.name, za);
        }
    }

    // A failed close leaves za open, so it still has to be discarded; after a successful one it
    // must not be touched.
    if (zip_close(za) != 0) {
        discard_and_fail("writing the archive", za);
    }

    if (zip_source_open(target.get()) != 0) {
        fail("reading the archive", zip_source_error(target.get()));
    }
    std::string result;
    char chunk[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_source_read(target.get(), chunk, sizeof chunk);
        if (n < 0) {
            zip_source_close(target.get());
            fail("reading the archive", zip_source_error(target.get()));
        }
        // A read of 0 bytes marks the end; shorter reads before it are simply appended.
        if (n == 0) {
            break;
        }
        result.append(chunk, static_cast<std::size_t>(n));
    }
    zip_source_close(target.get());
    return result;
}

void ZipBuilder::write(const std::filesystem::path& path) const
{
    // Built before the file is opened, so a failing build does not truncate an existing file.
    const std::string data = bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the last buffered bytes, so the check after it also catches a write that
    // fails only then.
    out.close();
    if (!out) {
        throw std::runtime_error("ZipBuilder: cannot write " + path.string());
    }
}

} // namespace tarno::test
