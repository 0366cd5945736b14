// Descriptor cleaning: any bytes in "mod.toml" are cleaned (or refused) without a crash, and a
// cleaned file is left in its normalised form, which a second cleaning keeps byte for byte.
#include "mods/descriptor.hpp"

#include "console/ledger.hpp"
#include "fuzz_support.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

using namespace tarno;

// Cleans the input, checks the result, cleans it again, and then reads the mod's name from the
// same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes = fuzz::input_text(data, size);
    const std::filesystem::path file = fuzz::scratch_folder() / "mod.toml";
    const std::string file_name = platform::path_to_utf8(file);
    Ledger quiet(fuzz::null_stream());

    platform::write_file(file, bytes);
    // Returns the cleaned text and may also rewrite the file, so the checks below look at both.
    const std::optional<std::string> text = strip_bom_and_get_text(file_name, quiet);
    if (text) {
        fuzz::check(!text->empty(), "cleaned text is empty");
        fuzz::check(platform::is_valid_utf8(*text), "cleaned text is not UTF-8");
        fuzz::check(text->find('\r') == std::string::npos, "cleaned text holds a CR");
        fuzz::check(text->find("\xEF\xBB\xBF") == std::string::npos, "cleaned text holds U+FEFF");
        fuzz::check(platform::strip_whitespace(*text) == *text,
                    "cleaned text has surrounding white space");

        const std::string normalised = platform::read_file(file);
        const std::optional<std::string> again = strip_bom_and_get_text(file_name, quiet);
        // Compares the optionals, so a second cleaning that refuses the file fails here as well.
        fuzz::check(again == text, "a second cleaning gives another text");
        fuzz::check(platform::read_file(file) == normalised,
                    "a second cleaning rewrites the normalised file");
    } else {
        // Refusal must leave the file's bytes alone, so the original content can be compared
        // directly.
        fuzz::check(platform::read_file(file) == bytes, "a refused file was rewritten");
    }

    // Puts the raw input back, because the cleaning above may have changed the file and
    // read_mod_name has to start from the same bytes.
    platform::write_file(file, bytes);
    const std::optional<std::string> name = read_mod_name(file_name, quiet);
    // Holds in one direction only: a file that cleans well may still have no name.
    fuzz::check(!name || text, "a name from a file that cleaning refuses");
    return 0;
}
