/*
 * Gives the fuzz targets helpers whose state outlives one input: the scratch folder and the
 * discarding stream are function statics, made at the first call and shared by every later input
 * of the process. A target therefore has to clear what an earlier input left in the folder.
 */
#include "fuzz_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <streambuf>

namespace tarno::fuzz {

namespace {

class NullBuffer : public std::streambuf {
  protected:
    // A returned eof() would tell the stream that the write failed, so an eof argument is answered
    // with 0.
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

std::filesystem::path make_scratch_folder()
{
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // names the created folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarno-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

} // namespace

const std::filesystem::path& scratch_folder()
{
    static const std::filesystem::path folder = make_scratch_folder();
    return folder;
}

std::ostream& null_stream()
{
    static NullBuffer buffer;
    static std::ostream stream(&buffer);
    return stream;
}

std::string input_text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

void check(bool holds, std::string_view what)
{
    if (!holds) {
        // A string_view need not end in a null byte, so the length goes along as the precision.
        std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
        std::abort();
    }
}

} // namespace tarno::fuzz
