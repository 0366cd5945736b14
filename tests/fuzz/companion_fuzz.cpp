// The companion file's reading rules: any "tarno.toml" is shown or refused without a crash, and
// every dependency read from it has a trimmed, non-empty name and a trimmed link.
#include "deps/companion.hpp"

#include "console/ledger.hpp"
#include "deps/metadata.hpp"
#include "deps/scan.hpp"
#include "fuzz_support.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"

#include <stdexcept>

using namespace tarno;

namespace {

// Runs each reader of the companion file over one parsed document and checks what it returns. The
// results of is_installed and kind_name are dropped: those calls are made only to see that they
// survive the input.
void check_document(const platform::TomlTable& document)
{
    ModsIndex index{{"core", "Core"}};
    for (std::string_view key : {REQUIRED_KEY, OPTIONAL_KEY}) {
        for (const platform::TomlValue& item : dependency_items(document, key)) {
            std::optional<Dependency> dependency;
            try {
                dependency = read_dependency(item, key);
            } catch (const std::runtime_error&) {
                // Refusing an item this way is an allowed outcome; the items after it are still
                // checked. Any other kind of exception leaves the function.
                continue;
            }
            if (!dependency) {
                continue;
            }
            fuzz::check(!dependency->name.empty(), "a dependency without a name");
            fuzz::check(platform::strip_whitespace(dependency->name) == dependency->name,
                        "an untrimmed dependency name");
            fuzz::check(platform::strip_whitespace(dependency->link) == dependency->link,
                        "an untrimmed dependency link");
            is_installed(index, dependency->name);
        }
    }
    if (const platform::TomlValue* metadata = document.find("metadata")) {
        kind_name(*metadata);
        if (metadata->kind == platform::TomlKind::Table) {
            const BlockEntries entries = metadata_entries(metadata->table);
            // Rows come from the table's keys, so there may be fewer of them but not more.
            fuzz::check(entries.size() <= metadata->table.keys.size(),
                        "more metadata rows than keys");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes = fuzz::input_text(data, size);
    try {
        // Only a syntax error is an accepted refusal here; other exceptions escape to the fuzzer.
        check_document(platform::parse_toml(bytes, "tarno.toml"));
    } catch (const platform::TomlSyntaxError&) {
    }

    // The same file in a mod folder, through the metadata view of the whole Content folder.
    static const std::filesystem::path game = fuzz::scratch_folder() / "game";
    static const std::filesystem::path mod = game / "Content" / "Fuzzed";
    // A static initialiser runs once per process, so the folder and its valid mod.toml are made
    // for the first input and reused by later ones.
    static const bool made = [] {
        std::filesystem::create_directories(mod);
        platform::write_file(mod / "mod.toml", "name = \"Fuzzed\"\r\n");
        return true;
    }();
    (void)made;
    // Replaced for every input, including one the parser refused above, so the folder scan meets
    // broken files too.
    platform::write_file(mod / "tarno.toml", bytes);
    ledger.redirect(fuzz::null_stream());
    check_for_metadata(platform::path_to_utf8(game));
    return 0;
}
